/*
 * Draws label outlines by covering the plane of a slice view with one polygon and leaving the
 * search for borders to the fragment shader. The processor side supplies the label texture, a
 * colour table indexed by label, and the texture-coordinate step of one screen pixel, which keeps
 * the band equally wide at every zoom. Colours go straight into a texture when a GL context is
 * current, otherwise they wait in m_pendingColors until draw uploads them. The program is made by
 * the first draw that needs it, and setLabelMap adapts it to later label maps.
 */
#include "seg/tools/GlIsolineRenderer.h"

#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceView.h"
#include "seg/tools/GlLabelRenderer.h"
#include "seg/tools/SliceOverlay.h"

namespace Kalvenor {

namespace {

namespace SliceOverlay = Seg::SliceOverlay;

constexpr char const* kCategory = "GlIsolineRenderer";
constexpr char const* kFragmentShader = "KalvenorSeg/GlIsolineRenderer.frag";
constexpr int kNearest = 0x2600;
constexpr int kLinear = 0x2601;

// Adds an opaque alpha to the RGB table. The entry for label 0 is missing here, since setColors
// puts it in front.
std::vector<Eigen::Vector4f> defaultColors() {
    std::vector<Eigen::Vector4f> colors;
    for (Eigen::Vector3f const& color : GlLabelRenderer::defaultColors())
        colors.emplace_back(color.x(), color.y(), color.z(), 1.0f);
    return colors;
}

}  // namespace

GlIsolineRenderer::GlIsolineRenderer(SharedImage const* labelMap)
    : m_vertices(std::make_unique<GL::VertexBuffer>(35044 /* GL_STATIC_DRAW */)),
      m_linearSampler(kLinear, kLinear),
      m_nearestSampler(kNearest, kNearest) {
    // Going through the setters applies the pixel-type and context checks at construction too.
    // With no program yet, setLabelMap merely stores the pointer.
    setLabelMap(labelMap);
    setColors(defaultColors());
}

// The GL classes are only forward-declared in the header, so the destructor has to be defined
// here, where their types are complete.
GlIsolineRenderer::~GlIsolineRenderer() {
    m_colorTexture.reset();
    m_vertices.reset();
    m_program.reset();
}

void GlIsolineRenderer::setLabelMap(SharedImage const* labelMap) {
    if (labelMap && labelMap->img()->descriptor().pixelType != UnsignedByte) {
        KALVENOR_LOG(Log::Error, kCategory, "This class only supports label images of type unsigned byte.");
        // A refused image also drops the previous one, so draw() shows nothing rather than an
        // outdated label map.
        labelMap = nullptr;
    }
    m_labelMap = labelMap;
    // The shader's defines depend on the label map. Without a program nothing is lost, because
    // draw() passes the defines when it makes one.
    if (m_program && m_labelMap)
        m_program->setDefines(SliceOverlay::defines(*m_labelMap), GL::Program::CompileAtFirstUse);
}

void GlIsolineRenderer::setColors(std::vector<Eigen::Vector4f> colors) {
    // Shifts the colours so that the index equals the label: {red, green} becomes {transparent,
    // red, green}, and label 1 finds red at entry 1.
    colors.insert(colors.begin(), Eigen::Vector4f::Zero());
    // Without a current context (a display-only algorithm made by the command line, which makes no
    // context for a run that draws nothing) the table waits for the first draw, which has one.
    if (!GL::Context::currentQContext()) {
        m_colorTexture.reset();
        m_pendingColors = std::move(colors);
        return;
    }
    // A table left waiting here would replace the newer texture at the next draw, and colors()
    // would report the old one.
    m_pendingColors.clear();
    makeColorTexture(colors);
}

void GlIsolineRenderer::makeColorTexture(std::vector<Eigen::Vector4f> const& colors) {
    // One row with a texel of four floats per entry, so 3 entries make a 3 x 1 texture from 12
    // floats.
    ImageDescriptor descriptor(Float, int(colors.size()), 1, 1, 4);
    std::vector<float> texels;
    texels.reserve(4 * colors.size());
    for (Eigen::Vector4f const& color : colors) texels.insert(texels.end(), color.data(), color.data() + 4);
    m_colorTexture = std::make_unique<GlImage>(descriptor, 0, texels.data());
}

std::vector<Eigen::Vector4f> GlIsolineRenderer::colors() const {
    if (!m_pendingColors.empty()) return m_pendingColors;
    std::vector<Eigen::Vector4f> colors;
    auto const downloaded = m_colorTexture ? m_colorTexture->download() : nullptr;
    auto const* texels = dynamic_cast<TypedImage<float> const*>(downloaded.get());
    // The cast of a null pointer is null as well, so a missing texture and a download of another
    // type both end in an empty table.
    if (!texels) return colors;
    for (int i = 0; i < texels->width(); ++i)
        colors.emplace_back(texels->value(i, 0, 0, 0), texels->value(i, 0, 0, 1), texels->value(i, 0, 0, 2),
                            texels->value(i, 0, 0, 3));
    return colors;
}

Geometry::AlignedBox GlIsolineRenderer::bounds() const {
    return {};
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> GlIsolineRenderer::texCoordsPerFragment(
    Eigen::Matrix4d const& worldToTexture, Eigen::Matrix4d const& ndcToWorld, int width, int height) {
    // One screen pixel is 2 / size in normalised device coordinates; directions carry no
    // translation, so the first two columns of T·A map them into texture coordinates.
    Eigen::Matrix4d const m = worldToTexture * ndcToWorld;
    // With a width of 800 and a first column of (0.5, 0, 0), the step is 0.0025 * 0.5 = 0.00125,
    // so 800 pixels span the whole texture once. draw() discards the result when a side is not
    // positive.
    return {(2.0 / width) * m.block<3, 1>(0, 0), (2.0 / height) * m.block<3, 1>(0, 1)};
}

void GlIsolineRenderer::draw(GlView const& view) {
    if (!m_labelMap || !visible()) return;
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return;

    // Declared before the blending object and therefore destroyed after it, so the saved state is
    // restored last.
    GL::StateGuard const guard(GL::StateGuard::Blend);
    // Has to happen before the colour texture is picked below, or the first draw would find none.
    if (!m_pendingColors.empty()) {
        makeColorTexture(m_pendingColors);
        m_pendingColors.clear();
    }
    if (!m_program) {
        m_program = GL::Program::createVertexFragment(SliceOverlay::kVertexShader, kFragmentShader,
                                                      SliceOverlay::defines(*m_labelMap),
                                                      GL::Program::CompileAtFirstUse);
        if (!m_program) return;
    }

    std::vector<Eigen::Vector3f> corners;
    for (Eigen::Vector3d const& corner : SliceOverlay::corners(*sliceView))
        corners.push_back(corner.cast<float>());
    Eigen::Matrix4d const worldToTexture =
        m_ignoreMatrix ? m_labelMap->imageToTextureMatrix() : m_labelMap->worldToTextureMatrix();
    // Filled at every draw, because the corners follow the view's current slice.
    m_vertices->setData(corners, corners, std::vector<float>());

    GL::Blending const blending(GL::Blending::AlphaBlending);
    GL::ViewState const state = view.viewState();
    auto const [stepX, stepY] =
        texCoordsPerFragment(worldToTexture, state.ndcToWorldMatrix(), state.width(), state.height());

    // These shared pointers keep the textures alive until the draw call is done, as colors below
    // is a plain pointer.
    std::shared_ptr<GlImage> const labels = SliceOverlay::gpuCopy(*m_labelMap);
    std::shared_ptr<GlImage> const colormap = SliceOverlay::componentColors(m_labelDataComponent);
    GlImage const* colors = m_labelDataComponent ? colormap.get() : m_colorTexture.get();
    // enable() is tested last, so a return for one of the other reasons leaves no program switched
    // on.
    if (!labels || !colors || state.width() <= 0 || state.height() <= 0 || !m_program->enable()) return;
    ImageDescriptor const& descriptor = m_labelMap->img()->descriptor();
    m_program->setArgument("u_projectionMatrix", view.projectionMatrix());
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    // One texture is bound with two samplers. Linear sampling gives smooth transitions but no
    // valid labels: halfway between labels 0 and 4 it reads 2. The nearest sampler delivers the
    // true label.
    m_program->setArgument("u_labels", *labels, m_linearSampler);
    m_program->setArgument("u_labelsNearest", *labels, m_nearestSampler);
    m_program->setArgument("u_labelsTexSize", descriptor.dimensions().cast<float>().eval());
    m_program->setArgument("u_worldToTexture", worldToTexture);
    // Nearest sampling keeps the colours of neighbouring labels from mixing.
    m_program->setArgument("u_colormap", *colors, m_nearestSampler);
    m_program->setArgument("u_texCoordsPerFragmentX", stepX);
    m_program->setArgument("u_texCoordsPerFragmentY", stepY);
    m_program->setArgument("u_widthPx", m_thickness);
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor
