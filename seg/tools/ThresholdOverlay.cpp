/*
 * Draws the live preview of a threshold tool over the plane of a slice view. Each draw reads the
 * targets, range, label, lock flags and mask through the tool reference, so a changed setting
 * needs only a repaint. The shader program and vertex buffer are built on demand and kept until
 * released, while corners, textures and arguments are set afresh for each draw. Drawing and
 * releasing need the GL context current.
 */
#include "seg/tools/ThresholdOverlay.h"

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/Sampler.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/SliceOverlay.h"
#include "seg/tools/ThresholdTool.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kFragmentShader = "KalvenorSeg/ThresholdToolPreview.frag";
constexpr char const* kMaskInclude = "mask";
constexpr int kNearest = 0x2600;
constexpr float kOpacity = 0.7f;

}  // namespace

ThresholdOverlay::ThresholdOverlay(ThresholdTool const& tool) : m_tool(tool) {}

ThresholdOverlay::~ThresholdOverlay() {
    m_vertices.reset();
    m_program.reset();
}

Geometry::AlignedBox ThresholdOverlay::bounds() const {
    return {};
}

void ThresholdOverlay::release() {
    m_vertices.reset();
    m_program.reset();
}

// The configured colour's own alpha is dropped in favour of the fixed opacity. The label map is
// non-const because a component may be added to it here, in the middle of a draw.
Eigen::Vector4f ThresholdOverlay::previewColor(SharedImageSet& labelMap, unsigned char label) {
    auto* component = labelMap.components().get<LabelDataComponent>();
    if (!component) component = labelMap.components().add(std::make_unique<LabelDataComponent>(labelMap));
    std::optional<LabelDataComponent::LabelConfig> const config = component->labelConfig(label);
    Eigen::Vector3f const rgb =
        config ? config->color.head<3>().cast<float>() : Eigen::Vector3f(1.0f, 0.0f, 0.0f);
    return {rgb.x(), rgb.y(), rgb.z(), kOpacity};
}

void ThresholdOverlay::draw(GlView const& view) {
    SharedImageSet const* image = m_tool.image();
    SharedImageSet* labelMap = m_tool.labelMap();
    // An equal pair counts as no range, so 5 to 5 previews nothing although the ends are otherwise
    // inclusive; `ThresholdTool::apply` makes the same test, which keeps preview and result in
    // step.
    if (!image || !labelMap || m_tool.low() == m_tool.high()) return;
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return;
    SharedImage* imageFrame = image->get(-1);
    // The label map follows its image: its frame of the image's focus, even while its own focus lags.
    SharedImage* labelFrame = labelMap->get(image->focusedIndex());
    if (!imageFrame || !labelFrame) return;

    // Declared before the `Blending` object, so it is destroyed after it and restores the blend
    // state last, on early returns too.
    GL::StateGuard const guard(GL::StateGuard::Blend);
    // The 2D or 3D define is fixed here from the current image frame; a switch to an image of the
    // other kind needs `release` first, which `ThresholdTool::disable` calls.
    if (!m_program) {
        m_program =
            GL::Program::createVertexFragment(SliceOverlay::kVertexShader, kFragmentShader,
                                              SliceOverlay::defines(*imageFrame), GL::Program::CompileNow);
        if (!m_program) return;
    }
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35044 /* GL_STATIC_DRAW */);

    std::shared_ptr<GL::AbstractInclude const> maskInclude;
    if (GlMask* mask = m_tool.maskOf(-1)) {
        maskInclude = mask->createMultiInclude(kMaskInclude);
        m_program->addAbstractIncludeDefinition(maskInclude, GL::Program::CompileAtFirstUse);
    } else {
        // The program outlives a draw, so the include of an earlier mask must be taken out once
        // the tool has none.
        m_program->removeAbstractIncludeDefinition(GlMask::multiIncludeDefine(kMaskInclude),
                                                   GL::Program::CompileAtFirstUse);
    }

    std::vector<Eigen::Vector3d> const corners = SliceOverlay::corners(*sliceView);
    m_vertices->setData(corners, corners, std::vector<float>());

    GL::Blending const blending(GL::Blending::AlphaBlending);
    std::shared_ptr<GlImage> const values = SliceOverlay::gpuCopy(*imageFrame);
    std::shared_ptr<GlImage> const labels = SliceOverlay::gpuCopy(*labelFrame);
    if (!values || !labels || !m_program->enable()) return;
    Eigen::Vector4f const color = previewColor(*labelMap, m_tool.activeLabel());
    if (maskInclude) maskInclude->setIncludeArguments(*m_program);
    auto const [low, high] = m_tool.normalizedRange(imageFrame->descriptor());

    // Labels are numbers, not quantities: interpolating between 1 and 3 would read as label 2.
    GL::Sampler nearest(kNearest, kNearest);
    m_program->setArgument("u_projectionMatrix", view.projectionMatrix());
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    m_program->setArgument("u_worldToTexture", imageFrame->worldToTextureMatrix());
    m_program->setArgument("u_tex", *values, nearest);
    m_program->setArgument("u_low", low);
    m_program->setArgument("u_high", high);
    m_program->setArgument("u_color", color);
    m_program->setArgument("u_labelMap", *labels, nearest);
    m_program->setArgument("u_preserveLabels", m_tool.labelLock().flags());
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor::Seg
