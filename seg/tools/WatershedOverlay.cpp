/*
 * Paints the watershed tool's result over a slice view, one textured quad per repaint. A draw
 * takes the result from the tool, adapts the shader program to that result and to the mask,
 * refills the quad from the view, and only then fetches the textures and binds them. The program,
 * its define text and the mask flag persist between draws, so the define text is set again only
 * when it differs.
 */
#include "seg/tools/WatershedOverlay.h"

#include <vector>

#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/Sampler.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlSliceView.h"
#include "seg/tools/SliceOverlay.h"
#include "seg/tools/WatershedTool.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "WatershedOverlay";
constexpr char const* kFragmentShader = "KalvenorSeg/WatershedToolPreview.frag";
constexpr char const* kMaskInclude = "mask";
constexpr int kNearest = 0x2600;

}  // namespace

WatershedOverlay::WatershedOverlay(WatershedTool& tool) : m_tool(&tool) {}

// Defined here because the header only forward-declares the two GL classes, and deleting them
// through `unique_ptr` needs their full types.
WatershedOverlay::~WatershedOverlay() {
    m_program.reset();
    m_vertices.reset();
}

Geometry::AlignedBox WatershedOverlay::bounds() const {
    return {};
}

void WatershedOverlay::draw(GlView const& view) {
    m_tool->moveTempToResult();
    // Asked for after the takeover above, so a result that was pending is already visible in this
    // draw.
    std::shared_ptr<SharedImage> const result = m_tool->shownResult();
    if (!result) return;
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return;

    // Stays null without a mask or without its GL side; the program then drops an include left
    // from an earlier draw.
    std::shared_ptr<GL::MultiAbstractInclude<GlMask>> maskInclude;
    if (ExplicitMask* mask = m_tool->mask())
        if (GlMask* glMask = mask->glMask()) maskInclude = glMask->createMultiInclude(kMaskInclude);

    // Restores the blend state on every way out, including the early returns below.
    GL::StateGuard const guard(GL::StateGuard::Blend);
    // The samplers follow the result shown now: a 3D result after a 2D one needs 3D samplers.
    std::string const defines = SliceOverlay::defines(*result);
    if (!m_program) {
        m_program = GL::Program::createVertexFragment(SliceOverlay::kVertexShader, kFragmentShader, defines,
                                                      GL::Program::CompileNow);
        if (!m_program) {
            // A failed build is tried again at each draw, but logged once.
            if (!m_programFailureLogged)
                KALVENOR_LOG(Log::Error, kCategory,
                             std::string("Cannot build the preview program from ") + kFragmentShader);
            m_programFailureLogged = true;
            return;
        }
        m_defines = defines;
    } else if (defines != m_defines) {
        m_program->setDefines(defines, GL::Program::CompileAtFirstUse);
        m_defines = defines;
    }
    if (maskInclude) {
        m_program->addAbstractIncludeDefinition(maskInclude, GL::Program::CompileAtFirstUse);
        m_maskIncluded = true;
    } else if (m_maskIncluded) {
        // No include object is left at this point, so the definition is removed by the name
        // derived from the same constant.
        m_program->removeAbstractIncludeDefinition(GlMask::multiIncludeDefine(kMaskInclude),
                                                   GL::Program::CompileAtFirstUse);
        m_maskIncluded = false;
    }
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35044 /* GL_STATIC_DRAW */);
    std::vector<Eigen::Vector3d> const quad = SliceOverlay::corners(*sliceView);
    m_vertices->setData(quad, quad, std::vector<float>());

    SharedImage* imageFrame = m_tool->image().get(-1);
    SharedImage* labelFrame = m_tool->labelMap().get(-1);
    std::shared_ptr<GlImage> const labels = labelFrame ? SliceOverlay::gpuCopy(*labelFrame) : nullptr;
    std::shared_ptr<GlImage> const preview = SliceOverlay::gpuCopy(*result);
    std::shared_ptr<GlImage> const colors = SliceOverlay::componentColors(&m_tool->previewColors());
    // Checked before the program is enabled, so this return leaves no program bound.
    if (!imageFrame || !labels || !preview || !colors) return;

    // Label values are identifiers: linear filtering between labels 1 and 3 could yield 2, a
    // different label.
    GL::Sampler sampler(kNearest, kNearest);
    GL::Blending const blending(GL::Blending::AlphaBlending);
    if (!m_program->enable()) return;
    if (maskInclude) maskInclude->setIncludeArguments(*m_program);
    m_program->setArgument("u_projectionMatrix", view.projectionMatrix());
    m_program->setArgument("u_viewMatrix", view.viewMatrix());
    m_program->setArgument("u_worldToTexture", imageFrame->worldToTextureMatrix());
    m_program->setArgument("u_colors", *colors);
    m_program->setArgument("u_opacity", m_tool->previewOpacity());
    m_program->setArgument("u_labels", *labels, sampler);
    m_program->setArgument("u_preview", *preview, sampler);
    m_vertices->draw(GL::Primitive::TriangleFan);
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor::Seg
