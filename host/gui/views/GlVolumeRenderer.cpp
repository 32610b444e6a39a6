#include "host/gui/views/GlVolumeRenderer.h"

#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/program/Program.h"
#include "host/gl/program/ShaderSource.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceRendererImage.h"
#include "host/gui/views/GlView.h"

#include <array>
#include <vector>

namespace Kalvenor {

namespace {

constexpr char const* kVertexShader = "KalvenorGL/FixedFunctionPipeline.vert";
constexpr int kSamplesPerRay = 256;

// Drawn as a quad over the whole viewport (positions in normalised device coordinates); each
// fragment casts its ray through the image's texture box and keeps the largest value.
constexpr char const* kFragmentShader = R"GLSL(
in vec3 v_position;
uniform mat4 u_ndcToWorld;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_image;
#else
uniform sampler2D u_image;
#endif
uniform float u_window;
uniform float u_level;
uniform float u_alpha;
uniform int u_samples;
out vec4 fragColor;

vec3 toTexture(vec4 ndc) {
    vec4 world = u_ndcToWorld * ndc;
    vec4 texture4 = u_worldToTexture * vec4(world.xyz / world.w, 1.0);
    return texture4.xyz / texture4.w;
}

void main() {
    vec3 nearPoint = toTexture(vec4(v_position.xy, -1.0, 1.0));
    vec3 farPoint = toTexture(vec4(v_position.xy, 1.0, 1.0));
    vec3 direction = farPoint - nearPoint;
    // Keep the slab test finite for rays parallel to a face.
    vec3 safe = mix(direction, vec3(1e-9), lessThan(abs(direction), vec3(1e-9)));
    vec3 t0 = (vec3(0.0) - nearPoint) / safe;
    vec3 t1 = (vec3(1.0) - nearPoint) / safe;
    vec3 lows = min(t0, t1);
    vec3 highs = max(t0, t1);
    float enter = max(max(max(lows.x, lows.y), lows.z), 0.0);
    float leave = min(min(min(highs.x, highs.y), highs.z), 1.0);
    if (leave <= enter) discard;
    float largest = 0.0;
    for (int i = 0; i < u_samples; ++i) {
        vec3 p = nearPoint + mix(enter, leave, (float(i) + 0.5) / float(u_samples)) * direction;
#ifdef SLICE3D
        largest = max(largest, texture(u_image, p).r);
#else
        largest = max(largest, texture(u_image, p.xy).r);
#endif
    }
    float window = max(u_window, 1e-12);
    float grey = clamp((largest - (u_level - 0.5 * window)) / window, 0.0, 1.0);
    fragColor = vec4(vec3(grey), u_alpha);
}
)GLSL";

}  // namespace

GlVolumeRenderer::GlVolumeRenderer(SharedImageSet* image) : m_image(image), m_sampler(0x2601, 0x2601) {}

GlVolumeRenderer::~GlVolumeRenderer() = default;

Geometry::AlignedBox GlVolumeRenderer::bounds() const {
    if (!m_image || !m_image->get(-1)) return {};
    Eigen::Vector3d const half = 0.5 * m_image->img(-1)->descriptor().extent();
    return Geometry::AlignedBox(-half, half).transformed(m_image->get(-1)->matrixToWorld());
}

void GlVolumeRenderer::draw(GlView const& view) {
    if (!m_image || !visible()) return;
    SharedImage* frame = m_image->get(-1);
    if (!frame) return;
    auto const texture = std::dynamic_pointer_cast<GlImage>(frame->gl());
    if (!texture || !texture->isValid()) return;
    ImageDescriptor const descriptor = frame->descriptor();

    GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Depth | GL::StateGuard::Program);
    std::string const defines = descriptor.slices > 1 ? "#define SLICE3D\n" : "";
    if (!m_program) {
        auto vertex = GL::ShaderSource::load(kVertexShader);
        if (!vertex) return;
        m_program = GL::Program::createFromSources(*vertex, kFragmentShader, defines, GL::Program::CompileNow);
        if (!m_program) return;
    } else if (m_program->defines() != defines) {
        m_program->setDefines(defines, GL::Program::CompileNow);
    }
    if (!m_vertices) {
        m_vertices = std::make_unique<GL::VertexBuffer>();
        std::array<Eigen::Vector3f, 4> const quad = {Eigen::Vector3f(-1.f, -1.f, 0.f), Eigen::Vector3f(1.f, -1.f, 0.f),
                                                     Eigen::Vector3f(1.f, 1.f, 0.f), Eigen::Vector3f(-1.f, 1.f, 0.f)};
        m_vertices->setData(quad, quad, std::vector<float>());
    }

    DisplayOptions2d const& options = GlSliceRendererImage::displayOptions(*m_image);
    auto const [window, level] = GlUtils::windowLevelOriginalToNormalized(descriptor, options.window(), options.level());
    DisplayOptions3d const* options3d = m_image->components().get<DisplayOptions3d>();
    double const alpha = options3d ? options3d->alpha() : 1.0;

    GL::Blending blending(GL::Blending::AlphaBlending);
    if (!m_program->enable()) return;
    m_program->setArgument("u_projectionMatrix", Eigen::Matrix4d::Identity().eval());
    m_program->setArgument("u_viewMatrix", Eigen::Matrix4d::Identity().eval());
    m_program->setArgument("u_useModelMatrix", false);
    m_program->setArgument("u_ndcToWorld", view.viewState().ndcToWorldMatrix());
    m_program->setArgument("u_worldToTexture", frame->worldToTextureMatrix());
    m_program->setArgument("u_image", *texture, m_sampler);
    m_program->setArgument("u_window", window);
    m_program->setArgument("u_level", level);
    m_program->setArgument("u_alpha", alpha);
    m_program->setArgument("u_samples", kSamplesPerRay);
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor
