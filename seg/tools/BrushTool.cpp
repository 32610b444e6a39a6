#include "seg/tools/BrushTool.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/gl/context/Context.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/Brush.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/UndoRecorder.h"
#include "seg/tools/Utils.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.BrushTool";
/// Compressed bytes the strokes' history may hold; the oldest strokes go first beyond it.
constexpr unsigned long kUndoBudget = 256ul << 20;

/// The host's GL context, current on this thread; null when there is none.
GL::Context* currentContext() {
    GL::Context* context = GL::Context::global();
    return context && context->makeCurrent() ? context : nullptr;
}

}  // namespace

BrushTool::BrushTool(std::function<std::string()> undoFolder) : m_undoFolder(std::move(undoFolder)) {}

BrushTool::~BrushTool() {
    deactivate();
}

std::optional<BrushTool::Targets> BrushTool::targetsOf(DataList const& data) {
    std::vector<SharedImageSet*> const images = data.getImages();
    if (data.size() != 2 || images.size() != 2) return std::nullopt;
    bool const firstIsLabelMap = images[0]->modality() == Data::LABEL;
    Targets targets{images[firstIsLabelMap ? 1 : 0], images[firstIsLabelMap ? 0 : 1]};
    if (targets.image->modality() == Data::LABEL) return std::nullopt;
    if (isCompatibleLabelMap(*targets.image, *targets.labelMap, false) != 0) return std::nullopt;
    return targets;
}

bool BrushTool::isCompatible(DataList const& data) const {
    return targetsOf(data).has_value();
}

bool BrushTool::activate(DataList const& data, DisplayWidgetMulti& display) {
    if (isActive()) return false;
    std::optional<Targets> const targets = targetsOf(data);
    if (!targets) return false;
    if (!currentContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "The brush needs OpenGL: " + GL::Context::lastError());
        return false;
    }
    auto painter = std::make_unique<LabelPainter>();
    if (!painter->setCurrent(targets->image, targets->labelMap)) return false;
    m_painter = std::move(painter);
    m_brush = std::make_unique<Brush>(*m_painter, DisplayWidgetMultiAdapter(&display));
    // A stroke in a slice view changes the slice the user looks at, not a ball of slices around it.
    m_brush->setPaintIn2D(true);
    m_display = &display;

    m_undo = std::make_unique<UndoRecorder>(*targets->labelMap, kUndoBudget, std::vector<std::string>());
    std::string const folder = m_undoFolder ? m_undoFolder() : std::string();
    if (!folder.empty()) m_undo->setupSerializer(folder + "/brush");
    m_undo->recordUndoLevel("Before the brush", m_nextUndoId++);
    // Called from the views' event handling, with the context current for reading the GPU copy.
    m_brush->strokeFinished.connect(nullptr, [this] {
        int const frame = m_painter->labelMap()->focusedIndex();
        if (frame >= 0)
            m_undo->recordUndoLevel("Brush stroke", m_nextUndoId++, {static_cast<unsigned long>(frame)});
    });
    m_brush->enable();
    return true;
}

bool BrushTool::undo() {
    if (!m_undo || m_undo->numLevels() < 2) return false;
    if (!currentContext()) return false;
    unsigned long const previous = static_cast<unsigned long>(m_undo->numLevels() - 2);
    if (m_undo->restoreUndoLevel(previous) < 0) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The label map could not be restored to the level before the stroke");
        return false;
    }
    m_undo->deleteLevelsAfter(previous);
    DisplayWidgetMultiAdapter(m_display).update();
    return true;
}

bool BrushTool::canUndo() const {
    return m_undo && m_undo->numLevels() >= 2;
}

void BrushTool::deactivate() {
    if (!m_brush && !m_painter) return;
    // The painter's textures and programs go with the context current.
    currentContext();
    m_brush.reset();
    m_painter.reset();
    m_display = nullptr;
    if (m_undo) {
        // The history ends here, and its files with it.
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < m_undo->numLevels(); ++i)
            ids.push_back(std::to_string(m_undo->level(i).id));
        m_undo->setWaitDeletingDone(true);
        m_undo->deleteUndoFilesAsync(std::move(ids));
        m_undo.reset();
    }
}

}  // namespace Kalvenor::Seg
