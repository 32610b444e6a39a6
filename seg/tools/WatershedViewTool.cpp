#include "seg/tools/WatershedViewTool.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <Qt>
#include <functional>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/gl/context/Context.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/services/WindowKeys.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/Brush.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/ToolUndoHistory.h"
#include "seg/tools/WatershedTool.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.WatershedViewTool";
/// The hints a computation stopped for want of seeds leaves; one that gets its seeds floods.
constexpr char const* kNoBackgroundSeeds = "The watershed needs background seeds (key B, then paint)";
constexpr char const* kNoForegroundSeeds = "The watershed needs seed labels besides the background";

/// The host's GL context, current on this thread; null when there is none.
GL::Context* currentContext() {
    GL::Context* context = GL::Context::global();
    return context && context->makeCurrent() ? context : nullptr;
}

/// What the status bar shows of the seed label the left button paints.
QString seedLabelText(int label) {
    return label == WatershedTool::kBackgroundSeed ? QObject::tr("Seed label: background")
                                                   : QObject::tr("Seed label: %1").arg(label);
}

}  // namespace

WatershedViewTool::WatershedViewTool() : m_heldBackground(WatershedTool::kBackgroundSeed) {}

WatershedViewTool::~WatershedViewTool() {
    deactivate();
}

bool WatershedViewTool::isCompatible(DataList const& data) const {
    return BrushTool::targetsOf(data).has_value();
}

bool WatershedViewTool::activate(DataList const& data, DisplayWidgetMulti& display) {
    if (isActive()) return false;
    std::optional<BrushTool::Targets> const targets = BrushTool::targetsOf(data);
    if (!targets) return false;
    if (!currentContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "The watershed tool needs OpenGL: " + GL::Context::lastError());
        return false;
    }
    auto painter = std::make_unique<LabelPainter>();
    if (!painter->setCurrent(targets->image, targets->labelMap)) return false;
    m_painter = std::move(painter);
    m_watershed = std::make_unique<WatershedTool>(*targets->image, *targets->labelMap,
                                                  DisplayWidgetMultiAdapter(&display));
    // A label 253 the map holds now is the map's own, not a seed of this tool's: it stays.
    m_labelMap = targets->labelMap;
    m_heldBackground.record(*m_labelMap);
    // The window shows the latest message in its status bar; a hint that no longer holds goes.
    QPointer<QStatusBar> const statusBar = display.window()->findChild<QStatusBar*>();
    m_watershed->computationStopped.connect(this, [statusBar](WatershedTool::StopReason reason) {
        // Emitted on the worker; the log takes lines from any thread.
        if (reason == WatershedTool::NoBackgroundSeeds)
            KALVENOR_LOG(Log::Info, kCategory, kNoBackgroundSeeds);
        else if (reason == WatershedTool::NoForegroundSeeds)
            KALVENOR_LOG(Log::Info, kCategory, kNoForegroundSeeds);
        else if (reason == WatershedTool::Finished)
            QtHelpers::runOnMainThread([statusBar] {
                QString const shown = statusBar ? statusBar->currentMessage() : QString();
                if (shown == kNoBackgroundSeeds || shown == kNoForegroundSeeds) statusBar->clearMessage();
            });
    });
    m_watershed->enable();
    m_history = std::make_unique<ToolUndoHistory>(*targets->labelMap, std::string());
    m_display = &display;

    m_awaitedResult = std::make_unique<QTimer>();
    // The flooding ends on its worker thread; while a Return waits for it, the event loop looks
    // for the end instead of being told, so no message from the worker can outlive the tool.
    m_awaitedResult->setInterval(20);
    QObject::connect(m_awaitedResult.get(), &QTimer::timeout, [this] { applyWhenFlooded(); });

    m_brush = std::make_unique<Brush>(*m_painter, DisplayWidgetMultiAdapter(&display));
    m_brush->setPaintIn2D(true);
    // New seeds make a Return given before them stale: its flooding is not applied.
    m_brush->strokeStarted.connect(this, [this] { m_awaitedResult->stop(); });
    // Each stroke changes the seeds: flood them again.
    m_brush->strokeFinished.connect(this, [this] {
        m_history->recordEdit("Seed stroke");
        m_watershed->startComputation();
    });
    m_brush->enable();

    m_keys = std::make_unique<GUI::WindowKeys>(&display, [this](int key) { return handleKey(key); });
    // The label the left button paints shows beside the other states of the window while the tool is on.
    if (statusBar) {
        m_seedLabel = new QLabel(seedLabelText(m_painter->label()), statusBar);
        m_seedLabel->setObjectName("watershedSeedLabel");
        m_seedLabel->setToolTip(
            QObject::tr("Watershed: keys 1 to 9 choose the seed label, B the background; "
                        "Return applies the result, Escape discards it"));
        statusBar->addPermanentWidget(m_seedLabel);
    }
    return true;
}

bool WatershedViewTool::handleKey(int key) {
    if (!isActive()) return false;
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        setSeedLabel(key - Qt::Key_0);
    } else if (key == Qt::Key_B) {
        setSeedLabel(WatershedTool::kBackgroundSeed);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        applyResult();
    } else if (key == Qt::Key_Escape) {
        m_awaitedResult->stop();
        m_watershed->abortComputation(true);
        m_watershed->discardResult();
    } else {
        return false;
    }
    return true;
}

void WatershedViewTool::setSeedLabel(int label) {
    m_brush->setLabel(label);
    if (m_seedLabel) m_seedLabel->setText(seedLabelText(label));
}

void WatershedViewTool::applyResult() {
    m_awaitedResult->stop();
    if (m_watershed->applyResult()) {
        m_history->recordEdit("Watershed result");
        return;
    }
    // The stroke just painted is still being flooded, and without its result the seeds would stay
    // in the label map (background seeds as their own label): the user asked for that result.
    if (m_watershed->isComputing()) m_awaitedResult->start();
}

void WatershedViewTool::applyWhenFlooded() {
    if (!isActive() || m_watershed->isComputing()) return;
    // A modal window is up: a panel's run on this thread lets the events through its progress
    // dialog, and may read or write the label map meanwhile; or a question waits for its answer.
    // The label map stays as it is until the user is back in the window.
    if (QApplication::activeModalWidget()) return;
    m_awaitedResult->stop();
    // The label map's GPU copy may be the newer one.
    if (!currentContext()) return;
    if (m_watershed->applyResult()) m_history->recordEdit("Watershed result");
}

void WatershedViewTool::deactivate() {
    if (!m_watershed && !m_brush && !m_painter) return;
    // The brush, the painter and the overlay release GL objects: the context is current.
    currentContext();
    m_brush.reset();
    m_keys.reset();
    delete m_seedLabel.data();
    m_awaitedResult.reset();
    if (m_watershed) {
        // The worker reads the image's frame: it stops before the tool lets go of the data.
        m_watershed->abortComputation(true);
        m_watershed->discardResult();
        m_watershed.reset();
    }
    m_painter.reset();
    // The background seeds painted meanwhile would stay as a label 253 of the map. The history ends
    // here, so taking them out is no step that an undo could reach.
    if (m_labelMap && removePaintedBackground(*m_labelMap) && m_display)
        DisplayWidgetMultiAdapter(m_display).update();
    m_labelMap = nullptr;
    m_heldBackground.clear();
    m_history.reset();
    m_display = nullptr;
}

bool WatershedViewTool::removePaintedBackground(SharedImageSet& labelMap) const {
    return m_heldBackground.removeOthers(labelMap);
}

std::unique_ptr<SharedImageSet> WatershedViewTool::copyToSave(SharedImageSet const& data) const {
    if (!isActive() || &data != m_labelMap) return nullptr;
    // The copy reads the pixels, whose GPU copy may be the newer one.
    currentContext();
    std::unique_ptr<SharedImageSet> copy = data.clone();
    removePaintedBackground(*copy);
    return copy;
}

bool WatershedViewTool::undo() {
    if (!m_history || !currentContext()) return false;
    // A flooding under way works from the seeds being taken back: its result goes, and is not
    // applied by a Return that waits for it.
    m_awaitedResult->stop();
    m_watershed->abortComputation(true);
    m_watershed->discardResult();
    if (!m_history->undo()) return false;
    DisplayWidgetMultiAdapter(m_display).update();
    return true;
}

bool WatershedViewTool::canUndo() const {
    return m_history && m_history->canUndo();
}

}  // namespace Kalvenor::Seg
