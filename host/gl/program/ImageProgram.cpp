/*
 * Fills a texture by drawing a quad with the program's fragment shader, once per layer, with a
 * scissor limiting the writes to the texels a box overlaps. A run checks the context, program and
 * target, clears the target if asked, works out the texel range, and only then changes GL state
 * and draws. It renders through the caller's framebuffer if one is set, otherwise through its own.
 * Uniforms and textures have to be set beforehand.
 */
#include "host/gl/program/ImageProgram.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/program/ShaderSource.h"
#include "host/gl/state/StateGuard.h"
#include "host/gl/texture/Texture.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";

// A full-viewport quad from the vertex index alone (no vertex buffer); the viewport spans the whole
// target, so the interpolated coordinate at a fragment is the centre of its texel.
constexpr char const* kVertexSource = R"GLSL(
uniform float u_imageProgramSliceCoord;
out vec3 v_texCoord;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    v_texCoord = vec3(corner, u_imageProgramSliceCoord);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// Texel index range [lo, hi) per axis that a pixel-space box overlaps, clamped to the texture.
void texelRange(Eigen::AlignedBox3d const& box, Eigen::Vector3i const& size, bool threeD, Eigen::Vector3i& lo,
                Eigen::Vector3i& hi) {
    // The full range is the starting point: an empty box keeps it on each axis, and a 2D target
    // keeps it for z whatever the box says.
    lo.setZero();
    hi = size;
    if (box.isEmpty()) return;
    int const axes = threeD ? 3 : 2;
    for (int axis = 0; axis < axes; ++axis) {
        double const from = std::floor(box.min()[axis]);
        double const to = std::ceil(box.max()[axis]);
        // On an axis of 10 texels, a box from 2.3 to 5.1 gives [2, 6), and one from 12 to 15 gives
        // [10, 10), which has nothing to draw. Clamping before the cast keeps huge bounds within
        // the range of int.
        lo[axis] = int(std::clamp(from, 0.0, double(size[axis])));
        hi[axis] = int(std::clamp(to, 0.0, double(size[axis])));
    }
}

}  // namespace

ImageProgram::ImageProgram(std::string const& fragmentPath, std::string const& defines, bool /*flag*/,
                           int texcoordMode, int compileMode)
    : ImageProgram(ShaderSource::load(fragmentPath), fragmentPath, defines, texcoordMode, compileMode) {}

ImageProgram::ImageProgram(std::optional<std::string> fragmentSource, std::string const& name,
                           std::string const& defines, int texcoordMode, int compileMode)
    : Program(kVertexSource, fragmentSource.value_or(""), defines, name) {
    if (texcoordMode != 0)
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Texture-coordinate mode " + std::to_string(texcoordMode) + " of " + name +
                         " is not supported; texel centres are used");
    if (!fragmentSource) markUnavailable();
    else changed(compileMode);
}

std::unique_ptr<ImageProgram> ImageProgram::fromSource(std::string fragmentSource, std::string const& defines,
                                                       int compileMode) {
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<ImageProgram> program(
        new ImageProgram(std::move(fragmentSource), "generated", defines, 0, compileMode));
    // With deferred compiling the program is returned unchecked, and a faulty source shows up when
    // `compute` compiles it.
    if (compileMode == CompileNow && !program->isValid()) return nullptr;
    return program;
}

ImageProgram::~ImageProgram() = default;

void ImageProgram::setClearOutputEnabled(bool enabled, Eigen::Vector4f const& value) {
    m_clearOutput = enabled;
    m_clearValue = value;
}

std::string ImageProgram::genericSamplerDefine(bool threeD) {
    return threeD ? "#define GENERIC_SAMPLER sampler3D\n#define GENERIC_TEXCOORD(tc) (tc).xyz\n"
                  : "#define GENERIC_SAMPLER sampler2D\n#define GENERIC_TEXCOORD(tc) (tc).xy\n";
}

Eigen::AlignedBox3d ImageProgram::pixelBox(Geometry::AlignedBox const& box) {
    return box.isEmpty() ? Eigen::AlignedBox3d() : Eigen::AlignedBox3d(box.min(), box.max());
}

bool ImageProgram::compute(Texture& target, Eigen::AlignedBox3d const& box) {
    if (!Context::currentQContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "ImageProgram::compute() without a current GL context");
        return false;
    }
    if (!compile()) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot run the invalid program " + name());
        return false;
    }
    if (target.id() == 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot run " + name() + " into a texture that does not exist");
        return false;
    }
    // Clearing comes before the range test, so a box outside the texture still leaves the whole
    // target cleared.
    if (m_clearOutput && !target.clear<float>(m_clearValue)) return false;
    Eigen::Vector3i const size = target.textureSize();
    Eigen::Vector3i lo, hi;
    texelRange(box, size, target.is3D(), lo, hi);
    if ((hi.array() <= lo.array()).any()) return true;  // the box lies outside the texture

    Functions* f = Context::functions();
    // Made before the state changes below, so that its destructor runs on each return after them.
    StateGuard guard(StateGuard::Viewport | StateGuard::Framebuffer | StateGuard::Blend | StateGuard::Depth |
                     StateGuard::Program | StateGuard::Raster);
    Framebuffer& framebuffer = m_framebuffer ? *m_framebuffer : m_ownFramebuffer;
    if (!framebuffer.bind()) return false;
    f->glDisable(GL_BLEND);
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_CULL_FACE);
    f->glDisable(GL_DITHER);  // exact values in normalised targets
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The viewport spans the texture even for a small box, because the coordinate is interpolated
    // across it: texel 1 of 4 gets 1.5 / 4 = 0.375 for any box. Only the scissor follows the box.
    f->glViewport(0, 0, size.x(), size.y());
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(lo.x(), lo.y(), hi.x() - lo.x(), hi.y() - lo.y());
    f->glUseProgram(id());
    // Core profiles refuse to draw without a bound vertex array, even when no attributes are read.
    f->glBindVertexArray(m_vertexArray.get());
    int const sliceCoord = location("u_imageProgramSliceCoord");
    bool rendered = true;
    for (int z = lo.z(); z < hi.z(); ++z) {
        if (!framebuffer.attachColor(target, z)) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Program " + name() + " cannot render into a texture of internal format " +
                             std::to_string(target.internalFormat()));
            rendered = false;
            break;
        }
        // Slice 3 of 8 gets 3.5 / 8 = 0.4375. The location is -1 when the linker dropped the
        // uniform because the shader does not use it.
        if (sliceCoord >= 0) f->glUniform1f(sliceCoord, float((z + 0.5) / size.z()));
        // Vertex indices 0 to 3 give the corners (0, 0), (1, 0), (0, 1) and (1, 1), the order a
        // strip needs to cover the quad.
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Also reached after a failed slice, so the target does not stay attached; slices drawn before
    // the failure keep their new content.
    framebuffer.detachColor();
    return rendered;
}

}  // namespace Kalvenor::GL
