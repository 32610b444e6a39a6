/*
 * Draws an image by laying a textured mesh where the view wants it and letting the fragment shader
 * look up the image at each fragment's world position. Each vertex carries two positions: one the
 * camera projects and one that addresses the image. In a slice view the two are equal, while a
 * curved view supplies flat positions for the camera and curved ones for the lookup. Other kinds
 * of view leave the mesh empty and nothing is drawn.
 */
#include "host/gui/views/GlSliceRendererImage.h"

#include <vector>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceView.h"

namespace Kalvenor {

namespace {

// The world position of each fragment is mapped into the texture; outside [0, 1] nothing is drawn.
constexpr char const* kFragmentShader = R"GLSL(
in vec3 v_worldPosition;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_image;
#else
uniform sampler2D u_image;
#endif
uniform float u_window;
uniform float u_level;
uniform int u_channels;
out vec4 fragColor;

void main() {
    vec4 texture4 = u_worldToTexture * vec4(v_worldPosition, 1.0);
    vec3 coordinates = texture4.xyz / texture4.w;
    if (any(lessThan(coordinates, vec3(0.0))) || any(greaterThan(coordinates, vec3(1.0)))) discard;
#ifdef SLICE3D
    vec4 value = texture(u_image, coordinates);
#else
    vec4 value = texture(u_image, coordinates.xy);
#endif
    vec3 rgb = u_channels >= 3 ? value.rgb : vec3(value.r);
    float window = max(u_window, 1e-12);
    fragColor = vec4(clamp((rgb - (u_level - 0.5 * window)) / window, 0.0, 1.0), 1.0);
}
)GLSL";

}  // namespace

// The shader maps the window linearly to 0 to 1: with window 400 and level 40, a sampled value of
// -160 gives 0, 40 gives 0.5 and 240 gives 1. Its lower limit on the window keeps a zero window
// from dividing by zero.
GlSliceRendererImage::GlSliceRendererImage(SharedImageSet* image)
    : m_image(image), m_drawing(kFragmentShader) {}

GlSliceRendererImage::~GlSliceRendererImage() = default;

void GlSliceRendererImage::draw(GlView const& view) {
    if (!m_image || !visible()) return;
    // Positions where the camera looks (attribute 0) and the world points they show (attribute 1).
    std::vector<Eigen::Vector3d> positions, worldPositions;
    // A fan over four corners fills the rectangle only if they go round its edge in order.
    GL::Primitive primitive = GL::Primitive::TriangleFan;
    if (auto const* sliceView = dynamic_cast<GlSliceView const*>(&view)) {
        // The plane as shown: on the centre of the slice of voxels the tools edit through this view.
        Slice const slice = sliceView->glSlice().shownSlice();
        for (int i = 0; i < 4; ++i) positions.push_back(slice.corner(i));
        worldPositions = positions;
    } else if (auto const* curvedView = dynamic_cast<GlCurvedView const*>(&view)) {
        curvedView->surface(positions, worldPositions);
        // Three curve points give six vertices and so four triangles.
        primitive = GL::Primitive::TriangleStrip;
    }
    // An empty curve gives no vertices and a curve of one point gives two, too few for a triangle.
    if (positions.size() < 3) return;
    // Declared before begin so that its scope covers the whole drawing, including the early return
    // without a frame.
    GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Depth | GL::StateGuard::Program);
    SharedImage const* frame = m_drawing.begin(*m_image, view.projectionMatrix(), view.viewMatrix());
    if (!frame) return;
    m_drawing.vertices().setData(positions, worldPositions, std::vector<float>());
    // With the matrix ignored, world positions are read as image coordinates. GlSlice::voxelSlice
    // makes the same choice with an identity matrix; if the two differed, the slice drawn would
    // not be the one reported.
    m_drawing.program().setArgument(
        "u_worldToTexture", m_ignoreMatrix ? frame->imageToTextureMatrix() : frame->worldToTextureMatrix());
    m_drawing.program().setArgument("u_channels", frame->descriptor().channels);
    m_drawing.vertices().draw(primitive);
    m_drawing.end();
}

}  // namespace Kalvenor
