/*
 * Draws small quads into a 4x4 float image and reads single texels back, so a wrong attribute
 * layout, matrix or shader input shows up as a wrong number. A test constructs a RenderTarget,
 * fills a VertexBuffer, enables a pipeline or program, draws, disables it and then asks for
 * texels. Further tests set OpenGL state by hand and check that Blending, StateGuard and
 * Framebuffer put it back when their scope ends. They share the current context's state, so they
 * set known values before they look at a restore.
 */
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/FixedFunctionPipeline.h"
#include "host/gl/program/ShaderSource.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/Framebuffer.h"
#include "host/gl/state/StateGuard.h"
#include "host/testing/GlTest.h"

#include <QOpenGLFunctions_3_3_Core>

#include <array>

using namespace Kalvenor;

namespace {

// Renders into an RGBA float image of 4x4 texels through a framebuffer for the test's lifetime.
class RenderTarget {
public:
    // The float type keeps values outside 0 to 1, such as the world height 5 that one test writes
    // as a colour. The guard is initialised from the framebuffer, which works because members are
    // built in declaration order.
    RenderTarget() : image(ImageDescriptor(Float, 4, 4, 1, 4)), guard(framebuffer.guardedBind()) {
        framebuffer.attachColor(image, 0);
        GL::Functions* f = GL::Context::functions();
        f->glViewport(0, 0, 4, 4);
        f->glClearColor(0, 0, 0, 0);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
    // Detaches the image before the download, so drawing has to be finished by the first call;
    // further calls just read again. Texels are stored row by row with four channels: texel (3, 2)
    // begins at element (2 * 4 + 3) * 4 = 44.
    Eigen::Vector4f texel(int x, int y) {
        framebuffer.detachColor();
        auto result = image.download();
        std::size_t i = (std::size_t(y) * 4 + x) * 4;
        return Eigen::Vector4f(float(result->element(i)), float(result->element(i + 1)), float(result->element(i + 2)),
                               float(result->element(i + 3)));
    }

    GlImage image;
    GL::Framebuffer framebuffer;
    // Must stay the last member: destruction runs in reverse, so the previous binding comes back
    // while the framebuffer and its image still exist.
    GL::StateGuard guard;
};

// The four corners of the viewport in normalised device coordinates, as a slice overlay gives them.
std::vector<Eigen::Vector3d> quadCorners() {
    return {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
}

}  // namespace

using DrawingTest = GlTest;

TEST_F(DrawingTest, SetDataLaysOutTheAttributesOneAfterTheOther) {
    GL::VertexBuffer buffer;
    std::vector<Eigen::Vector3d> corners = quadCorners();
    std::vector<float> none;
    // Three doubles take 24 bytes, so four corners fill 96. The second attribute therefore starts
    // at 96 and the buffer ends at 192, because the empty value list adds no bytes and leaves its
    // attribute disabled.
    ASSERT_TRUE(buffer.setData(corners, corners, none));
    ASSERT_EQ(buffer.attributes().size(), 3u);
    auto const& a = buffer.attributes();
    EXPECT_EQ(a[0].count, 4u);
    EXPECT_EQ(a[0].components, 3);
    EXPECT_EQ(a[0].type, unsigned(GL_DOUBLE));
    EXPECT_EQ(a[0].elementSize, 24);
    EXPECT_TRUE(a[0].enabled);
    EXPECT_EQ(a[1].offset, 96u);
    EXPECT_EQ(a[2].type, unsigned(GL_FLOAT));
    EXPECT_EQ(a[2].components, 1);
    EXPECT_FALSE(a[2].enabled);
    EXPECT_EQ(buffer.size(), 192u);

    std::vector<Eigen::Vector3f> floatCorners(4, Eigen::Vector3f::Zero());
    std::vector<float> values = {1, 2, 3, 4};
    ASSERT_TRUE(buffer.setData(floatCorners, floatCorners, values));
    EXPECT_EQ(buffer.attributes()[0].elementSize, 12);
    EXPECT_EQ(buffer.attributes()[0].type, unsigned(GL_FLOAT));
    EXPECT_TRUE(buffer.attributes()[2].enabled);
    // Two attributes of four 12-byte vectors give 96 bytes and four float values another 16,
    // together 112. Filling the same buffer again must replace the double layout, not add to it.
    EXPECT_EQ(buffer.size(), 12u * 8 + 16);
}

TEST_F(DrawingTest, FixedFunctionPipelineDrawsATriangleFanInOneColour) {
    RenderTarget target;
    GL::VertexBuffer buffer;
    std::vector<Eigen::Vector3f> corners = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    ASSERT_TRUE(buffer.setData(corners, std::vector<Eigen::Vector3f>{}, std::vector<float>{}));
    GL::FixedFunctionPipeline pipeline;
    ASSERT_TRUE(pipeline.enable(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(), 1, false));
    pipeline.setDefaultColor(Eigen::Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
    pipeline.setLineWidth(2.0f);
    ASSERT_TRUE(buffer.draw(GL::Primitive::TriangleFan));
    pipeline.disable();
    // Exact comparison works because 0.25, 0.5 and 0.75 have exact binary forms. Texel (0, 0) has
    // its centre on the diagonal that the fan's two triangles share, while (3, 2) lies inside the
    // first triangle.
    EXPECT_EQ(target.texel(0, 0), Eigen::Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(target.texel(3, 2), Eigen::Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
}

TEST_F(DrawingTest, ModelMatrixMovesTheGeometry) {
    RenderTarget target;
    GL::VertexBuffer buffer;
    // The left half of the viewport, moved right by one half.
    std::vector<Eigen::Vector3d> corners = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
    buffer.setData(corners, std::vector<Eigen::Vector3d>{}, std::vector<float>{});
    GL::FixedFunctionPipeline pipeline;
    Eigen::Matrix4d model = Eigen::Matrix4d::Identity();
    // Moves x from the range -1 to 0 into 0 to 1, which is pixel columns 2 and 3. Column 0 then
    // keeps the clear colour and column 3 is painted. Matrix and colour are set before enable()
    // here, whereas the previous test sets the colour after it.
    model(0, 3) = 1.0;
    pipeline.setModelMatrix(model);
    pipeline.setDefaultColor(Eigen::Vector4f::Ones());
    ASSERT_TRUE(pipeline.enable(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity()));
    buffer.draw(6);
    pipeline.disable();
    EXPECT_EQ(target.texel(0, 1), Eigen::Vector4f::Zero());
    EXPECT_EQ(target.texel(3, 1), Eigen::Vector4f::Ones());
}

TEST_F(DrawingTest, SliceOverlaysGetTheWorldPositionOfAttributeOne) {
    RenderTarget target;
    auto vertex = GL::ShaderSource::load("KalvenorGL/FixedFunctionPipeline.vert");
    ASSERT_TRUE(vertex.has_value());
    auto program = GL::Program::createFromSources(*vertex, R"GLSL(
in vec3 v_worldPosition;
out vec4 fragColor;
void main() { fragColor = vec4(v_worldPosition, 1.0); }
)GLSL");
    ASSERT_NE(program, nullptr);
    std::vector<Eigen::Vector3d> corners = quadCorners();
    // Listed in the same order as the corners, since vertex i takes entry i of both lists. Four
    // world units across four pixels make one unit per pixel.
    std::vector<Eigen::Vector3d> world = {{0, 0, 5}, {4, 0, 5}, {4, 4, 5}, {0, 4, 5}};
    GL::VertexBuffer buffer;
    buffer.setData(corners, world, std::vector<float>{});
    ASSERT_TRUE(program->enable());
    program->setArgument("u_projectionMatrix", Eigen::Matrix4d::Identity());
    program->setArgument("u_viewMatrix", Eigen::Matrix4d::Identity());
    buffer.draw(GL::Primitive::TriangleFan);
    program->disable();
    // Pixel (1, 2) has its centre at world (1.5, 2.5).
    EXPECT_TRUE(target.texel(1, 2).isApprox(Eigen::Vector4f(1.5f, 2.5f, 5.0f, 1.0f), 1e-5f)) << target.texel(1, 2);
}

TEST_F(DrawingTest, BlendingPresetOneBlendsOverAndRestoresTheState) {
    GL::Functions* f = GL::Context::functions();
    f->glDisable(GL_BLEND);
    // A source factor of GL_ONE differs from the GL_SRC_ALPHA of the preset, so the check after
    // the scope can tell a restored factor from a leftover one.
    f->glBlendFunc(GL_ONE, GL_ZERO);
    {
        GL::Blending blending(1);
        EXPECT_TRUE(f->glIsEnabled(GL_BLEND));
        GLint source = 0, destination = 0;
        f->glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        f->glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        EXPECT_EQ(source, GL_SRC_ALPHA);
        EXPECT_EQ(destination, GL_ONE_MINUS_SRC_ALPHA);
    }
    EXPECT_FALSE(f->glIsEnabled(GL_BLEND));
    GLint source = 0;
    f->glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    EXPECT_EQ(source, GL_ONE);
}

TEST_F(DrawingTest, StateGuardRestoresWhatItsFlagsName) {
    GL::Functions* f = GL::Context::functions();
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glDepthFunc(GL_LESS);
    {
        // Flag 4 covers blending alone, as the second guard below shows; with 12 the depth test
        // and the depth function come back as well.
        GL::StateGuard guard(12);
        f->glEnable(GL_BLEND);
        f->glEnable(GL_DEPTH_TEST);
        f->glDepthFunc(GL_ALWAYS);
    }
    EXPECT_FALSE(f->glIsEnabled(GL_BLEND));
    EXPECT_FALSE(f->glIsEnabled(GL_DEPTH_TEST));
    GLint depthFunc = 0;
    f->glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LESS);
    {
        GL::StateGuard guard(4);  // blend only
        f->glEnable(GL_DEPTH_TEST);
    }
    EXPECT_TRUE(f->glIsEnabled(GL_DEPTH_TEST));
    // The second guard did not cover the depth test, so it is still on and has to be switched off
    // by hand.
    f->glDisable(GL_DEPTH_TEST);
}

TEST_F(DrawingTest, FramebufferBindAndUnbindRestoreThePreviousBinding) {
    GL::Framebuffer outer, inner;
    ASSERT_TRUE(outer.bind());
    EXPECT_TRUE(outer.isBound());
    {
        // With outer already bound, the end of this scope must lead back to outer and not to the
        // default framebuffer. The bind and unbind pair below has to do the same without a guard.
        GL::StateGuard guard = inner.guardedBind();
        EXPECT_TRUE(inner.isBound());
        EXPECT_FALSE(outer.isBound());
    }
    EXPECT_TRUE(outer.isBound());
    inner.bind();
    inner.unbind();
    EXPECT_TRUE(outer.isBound());
    outer.unbind();
    EXPECT_FALSE(outer.isBound());
}
