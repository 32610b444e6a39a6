/*
 * Erases the labels under a drawn outline. Activation picks the image and label map, then builds
 * the undo history and the selector, whose cutFinished signal runs the cut. The cut zeroes labels
 * in processor memory, marks that copy as changed, records the edit and redraws the views. The
 * selector's existence marks the tool as active; the label map and display are borrowed pointers,
 * set only while it is.
 */
#include "seg/tools/LassoViewTool.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/FreeformSelector.h"
#include "seg/tools/ToolUndoHistory.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.LassoViewTool";

bool makeContextCurrent() {
    GL::Context* context = GL::Context::global();
    return context && context->makeCurrent();
}

}  // namespace

LassoViewTool::LassoViewTool() = default;

LassoViewTool::~LassoViewTool() {
    deactivate();
}

bool LassoViewTool::isCompatible(DataList const& data) const {
    return BrushTool::targetsOf(data).has_value();
}

bool LassoViewTool::activate(DataList const& data, DisplayWidgetMulti& display) {
    if (isActive()) return false;
    std::optional<BrushTool::Targets> const targets = BrushTool::targetsOf(data);
    if (!targets) return false;
    if (!makeContextCurrent()) {
        KALVENOR_LOG(Log::Error, kCategory, "The lasso needs OpenGL: " + GL::Context::lastError());
        return false;
    }
    m_labelMap = targets->labelMap;
    m_display = &display;
    // Created before the selector is connected and enabled, so the history exists by the time the
    // first cut records its edit.
    m_history = std::make_unique<ToolUndoHistory>(*m_labelMap, std::string());
    m_selector = std::make_unique<FreeformSelector>(DisplayWidgetMultiAdapter(&display));
    m_selector->setImageToBeSelected(targets->image);
    // The selector and its signal go before this tool.
    m_selector->cutFinished.connect(nullptr, [this] { cut(); });
    m_selector->enable();
    return true;
}

void LassoViewTool::cut() {
    SharedImageSet const* selection = m_selector->selectedVolume();
    if (!selection) return;
    auto const* kept = dynamic_cast<TypedImage<unsigned char> const*>(selection->mem(0));
    // The processor copy of the labels, downloaded when the GPU copy was painted last.
    makeContextCurrent();
    auto* labels = dynamic_cast<TypedImage<unsigned char>*>(m_labelMap->mem(-1));
    // Either cast gives null when the pixels are not unsigned char. Equal element counts keep the
    // shared index of the loop below inside both buffers.
    if (!kept || !labels || kept->elementCount() != labels->elementCount()) {
        KALVENOR_LOG(Log::Error, kCategory, "The outline does not fit the label map; nothing was cut");
        m_selector->clearSelectedVolume();
        return;
    }
    // The selection holds 0 inside the outline and 255 outside it.
    unsigned char const* keep = kept->pointer();
    unsigned char* label = labels->pointer();
    std::uint64_t const count = labels->elementCount();
    // With keep values 0, 255, 0 and labels 3, 3, 5, the labels become 0, 3, 0: every label value
    // inside the outline is cleared.
    for (std::uint64_t i = 0; i < count; ++i)
        if (keep[i] == 0) label[i] = 0;
    m_labelMap->get(-1)->setDirtyMem();
    m_history->recordEdit("Lasso cut");
    m_selector->clearSelectedVolume();
    DisplayWidgetMultiAdapter(m_display).update();
}

void LassoViewTool::deactivate() {
    // Makes a repeated call harmless, such as the destructor's after an explicit switch-off. The
    // selector is destroyed first, so no cut can arrive once the history and label map are gone.
    if (!m_selector) return;
    makeContextCurrent();
    m_selector.reset();
    m_history.reset();
    m_labelMap = nullptr;
    m_display = nullptr;
}

bool LassoViewTool::undo() {
    // The order matters: the context is made current before the history restores anything, and the
    // views are redrawn only after a successful step.
    if (!m_history || !makeContextCurrent() || !m_history->undo()) return false;
    DisplayWidgetMultiAdapter(m_display).update();
    return true;
}

bool LassoViewTool::canUndo() const {
    return m_history && m_history->canUndo();
}

}  // namespace Kalvenor::Seg
