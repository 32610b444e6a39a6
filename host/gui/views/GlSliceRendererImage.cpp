#include "host/gui/views/GlSliceRendererImage.h"

#include "host/core/log/Log.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/program/Program.h"
#include "host/gl/program/ShaderSource.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceView.h"

#include <array>
#include <vector>

namespace Kalvenor {

namespace {

constexpr char const* kVertexShader = "KalvenorGL/FixedFunctionPipeline.vert";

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

std::string definesFor(ImageDescriptor const& descriptor) { return descriptor.slices > 1 ? "#define SLICE3D\n" : ""; }

}  // namespace

GlSliceRendererImage::GlSliceRendererImage(SharedImageSet* image) : m_image(image), m_sampler(0x2601, 0x2601) {}

GlSliceRendererImage::~GlSliceRendererImage() = default;

DisplayOptions2d& GlSliceRendererImage::displayOptions(SharedImageSet& image) {
    if (auto* existing = image.components().get<DisplayOptions2d>()) return *existing;
    return *image.components().add(std::make_unique<DisplayOptions2d>(&image));
}

void GlSliceRendererImage::draw(GlView const& view) {
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView || !m_image || !visible()) return;
    SharedImage* frame = m_image->get(-1);
    if (!frame) return;
    auto const texture = std::dynamic_pointer_cast<GlImage>(frame->gl());
    if (!texture || !texture->isValid()) return;
    ImageDescriptor const descriptor = frame->descriptor();

    GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Depth | GL::StateGuard::Program);
    std::string const defines = definesFor(descriptor);
    if (!m_program) {
        auto vertex = GL::ShaderSource::load(kVertexShader);
        if (!vertex) return;
        m_program = GL::Program::createFromSources(*vertex, kFragmentShader, defines, GL::Program::CompileNow);
        if (!m_program) return;
    } else if (m_program->defines() != defines) {
        m_program->setDefines(defines, GL::Program::CompileNow);
    }
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>();

    Slice const slice = sliceView->glSlice().slice();
    std::array<Eigen::Vector3d, 4> corners;
    for (int i = 0; i < 4; ++i) corners[std::size_t(i)] = slice.corner(i);
    m_vertices->setData(corners, corners, std::vector<float>());

    DisplayOptions2d const& options = displayOptions(*m_image);
    auto const [window, level] = GlUtils::windowLevelOriginalToNormalized(descriptor, options.window(), options.level());

    if (!m_program->enable()) return;
    m_program->setArgument("u_projectionMatrix", view.projectionMatrix());
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    m_program->setArgument("u_useModelMatrix", false);
    m_program->setArgument("u_worldToTexture",
                           m_ignoreMatrix ? frame->imageToTextureMatrix() : frame->worldToTextureMatrix());
    m_program->setArgument("u_image", *texture, m_sampler);
    m_program->setArgument("u_window", window);
    m_program->setArgument("u_level", level);
    m_program->setArgument("u_channels", descriptor.channels);
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor
