/*
 * Fills the plane of a slice view with label colours by drawing one polygon whose fragments look
 * up a label and then its colour. The colours come from the renderer's own table or from a label
 * data component. Setters only store values, mark the table as changed or update the defines of an
 * existing program, while draw creates the GL objects and uploads the table when needed. The
 * colour texture has an extra first texel, so that a label serves directly as its index.
 */
#include "seg/tools/GlLabelRenderer.h"

#include <QOpenGLFunctions_3_3_Core>

#include "host/core/log/Log.h"
#include "host/core/util/MathUtils.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceView.h"
#include "seg/tools/SliceOverlay.h"

namespace Kalvenor {

namespace {

namespace SliceOverlay = Seg::SliceOverlay;

constexpr char const* kCategory = "GlLabelRenderer";
constexpr char const* kFragmentShader = "KalvenorSeg/GlLabelRenderer.frag";
constexpr int kNearest = 0x2600;
constexpr int kRgb32f = 0x8815;  // GL_RGB32F

}  // namespace

// The table is filled from the start and setColors refuses an empty one, so the lookup has a last
// colour to fall back on.
GlLabelRenderer::GlLabelRenderer(SharedImage const* labelMap)
    : m_labelMap(labelMap), m_sampler(kNearest, kNearest), m_colors(defaultColors()) {}

GlLabelRenderer::~GlLabelRenderer() {
    m_colorTexture.reset();
    m_vertices.reset();
    m_program.reset();
}

std::vector<Eigen::Vector3f> GlLabelRenderer::defaultColors() {
    std::vector<Eigen::Vector3d> generated = Math::generateUniqueColors(255, true);
    // The last of the 255 entries has index 254 and belongs to label 255.
    generated.back() = Eigen::Vector3d(1.0, 1.0, 0.0);
    std::vector<Eigen::Vector3f> colors;
    colors.reserve(generated.size());
    for (Eigen::Vector3d const& color : generated) colors.push_back(color.cast<float>());
    return colors;
}

void GlLabelRenderer::setLabelMap(SharedImage const* labelMap) {
    m_labelMap = labelMap;
    // A null map leaves the program with its old defines, and the next real map replaces them.
    if (m_program && labelMap)
        m_program->setDefines(SliceOverlay::defines(*labelMap), GL::Program::CompileAtFirstUse);
}

void GlLabelRenderer::setColors(std::vector<Eigen::Vector3f> const& colors) {
    if (colors.empty()) {
        KALVENOR_LOG(Log::Error, kCategory, "Can not assign empty color map.");
        return;
    }
    m_colors = colors;
    // Only marks the texture, so no GL context is needed here and several changes between two
    // draws cost one upload.
    m_colorTextureDirty = true;
}

void GlLabelRenderer::updateColorTexture() {
    ImageDescriptor descriptor(Float, int(m_colors.size()) + 1, 1, 1, 3);
    // Three zeros form the black texel of label 0. With 255 colours the texture has 256 texels
    // from 768 floats, and label 1 starts at float 3.
    std::vector<float> texels(3, 0.0f);
    texels.reserve(3 * (m_colors.size() + 1));
    for (Eigen::Vector3f const& color : m_colors) texels.insert(texels.end(), color.data(), color.data() + 3);
    m_colorTexture = std::make_unique<GlImage>(descriptor, kRgb32f, texels.data());
    m_colorTextureDirty = false;
}

Geometry::AlignedBox GlLabelRenderer::bounds() const {
    return {};
}

void GlLabelRenderer::draw(GlView const& view) {
    if (!m_labelMap || !visible()) return;
    // While a component supplies the colours the mark stays set, so a changed table is uploaded
    // once the component is removed.
    if (!m_labelDataComponent && m_colorTextureDirty) updateColorTexture();
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return;

    GL::StateGuard const guard(GL::StateGuard::Blend | GL::StateGuard::Depth);
    if (!m_program) {
        m_program = GL::Program::createVertexFragment(SliceOverlay::kVertexShader, kFragmentShader,
                                                      SliceOverlay::defines(*m_labelMap),
                                                      GL::Program::CompileAtFirstUse);
        // m_program stays null after a failure, so the next draw tries again.
        if (!m_program) return;
    }
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35044 /* GL_STATIC_DRAW */);

    std::vector<Eigen::Vector3d> const corners = SliceOverlay::corners(*sliceView);
    m_vertices->setData(corners, corners, std::vector<float>());

    GL::Functions* f = GL::Context::functions();
    f->glEnable(GL_BLEND);
    // The fill is weighted by its alpha and the picture below by the rest: at opacity 0.25, yellow
    // over a grey of 0.4 gives red 0.25 + 0.75 * 0.4 = 0.55 and blue 0.3.
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    std::shared_ptr<GlImage> const labels = SliceOverlay::gpuCopy(*m_labelMap);
    std::shared_ptr<GlImage> const colormap = SliceOverlay::componentColors(m_labelDataComponent);
    // A component without a colour map does not fall back to the own table, and nothing is drawn.
    GlImage const* colors = m_labelDataComponent ? colormap.get() : m_colorTexture.get();
    if (!labels || !colors || !m_program->enable()) return;
    m_program->setArgument("u_projectionMatrix", view.projectionMatrix());
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    // Nearest sampling is required, since interpolating between two label numbers would yield a
    // third, unrelated label.
    m_program->setArgument("u_labels", *labels, m_sampler);
    m_program->setArgument("u_worldToTexture", m_labelMap->worldToTextureMatrix());
    m_program->setArgument("u_colors", *colors);
    m_program->setArgument("u_opacity", m_opacity);
    // The fan starts from the first corner, so the corners must come in order around the border.
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor
