/*
 * Connects the threshold tool to the application's view-tool interface. `activate` picks the image
 * and label map from the selection, creates the threshold tool and its undo history, and builds a
 * small Qt panel whose signals drive the tool; `deactivate` tears this down, panel first. A
 * non-null `m_threshold` means the tool is on, and the history and display pointer are set and
 * cleared along with it. Applying and undoing first make the global GL context current.
 */
#include "seg/tools/ThresholdViewTool.h"

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <limits>

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/ThresholdTool.h"
#include "seg/tools/ToolUndoHistory.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.ThresholdViewTool";

bool makeContextCurrent() {
    GL::Context* context = GL::Context::global();
    return context && context->makeCurrent();
}

QDoubleSpinBox* intensityBox(QWidget* parent, char const* objectName) {
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(objectName);
    box->setDecimals(2);
    // QDoubleSpinBox defaults to 0 to 99.99 and clamps, so an intensity such as -500 could not be
    // entered without this.
    box->setRange(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    box->setValue(0.0);
    return box;
}

}  // namespace

ThresholdViewTool::ThresholdViewTool() = default;

ThresholdViewTool::~ThresholdViewTool() {
    deactivate();
}

bool ThresholdViewTool::isCompatible(DataList const& data) const {
    return BrushTool::targetsOf(data).has_value();
}

QWidget* ThresholdViewTool::panel() const {
    return m_panel.data();
}

bool ThresholdViewTool::activate(DataList const& data, DisplayWidgetMulti& display) {
    if (isActive()) return false;
    std::optional<BrushTool::Targets> const targets = BrushTool::targetsOf(data);
    if (!targets) return false;
    if (!makeContextCurrent()) {
        KALVENOR_LOG(Log::Error, kCategory, "The threshold tool needs OpenGL: " + GL::Context::lastError());
        return false;
    }
    m_threshold = std::make_unique<ThresholdTool>(DisplayWidgetMultiAdapter(&display));
    m_threshold->setTargetLabelMap(targets->image, targets->labelMap);
    m_threshold->enable();
    // The constructor records the label map as it is now, the level that undoing the first edit
    // returns to, so it must run before any edit and with the context current.
    m_history = std::make_unique<ToolUndoHistory>(*targets->labelMap, std::string());
    m_display = &display;

    auto* panel = new QWidget;
    panel->setObjectName("thresholdPanel");
    auto* layout = new QFormLayout(panel);
    QDoubleSpinBox* low = intensityBox(panel, "thresholdLow");
    QDoubleSpinBox* high = intensityBox(panel, "thresholdHigh");
    auto* label = new QSpinBox(panel);
    label->setObjectName("thresholdLabel");
    // Keeps the later cast to `unsigned char` lossless and leaves 0 out of the choices.
    label->setRange(1, 255);
    label->setValue(m_threshold->activeLabel());
    auto* apply = new QPushButton(QObject::tr("Apply"), panel);
    apply->setObjectName("thresholdApply");
    layout->addRow(QObject::tr("Low"), low);
    layout->addRow(QObject::tr("High"), high);
    layout->addRow(QObject::tr("Label"), label);
    layout->addRow(apply);
    // Both boxes are read on either change. Going from 0 to 0 towards 100 to 200 passes through
    // 100 to 0 if Low is set first, a reversed range that selects nothing.
    auto const setRange = [this, low, high] { m_threshold->setRangeOriginal(low->value(), high->value()); };
    // With `panel` as context object the connections end with the panel, so no lambda runs once
    // the tool is switched off.
    QObject::connect(low, qOverload<double>(&QDoubleSpinBox::valueChanged), panel, setRange);
    QObject::connect(high, qOverload<double>(&QDoubleSpinBox::valueChanged), panel, setRange);
    QObject::connect(label, qOverload<int>(&QSpinBox::valueChanged), panel,
                     [this](int value) { m_threshold->setActiveLabel(static_cast<unsigned char>(value)); });
    QObject::connect(apply, &QPushButton::clicked, panel, [this] { this->apply(); });

    m_panel = panel;
    if (auto* mainWindow = qobject_cast<QMainWindow*>(display.window())) {
        auto* dock = new QDockWidget(QObject::tr("Threshold"), mainWindow);
        dock->setObjectName("thresholdDock");
        dock->setWidget(panel);
        // Closing the dock would leave the tool on without its controls.
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        mainWindow->addDockWidget(Qt::RightDockWidgetArea, dock);
        m_window = dock;
    } else {
        panel->setParent(&display, Qt::Tool);
        m_window = panel;
    }
    m_window->show();
    return true;
}

void ThresholdViewTool::apply() {
    if (!m_threshold) return;
    if (!makeContextCurrent()) {
        KALVENOR_LOG(Log::Error, kCategory, "The threshold cannot be applied without OpenGL");
        return;
    }
    m_threshold->apply(-1);
    m_history->recordEdit("Threshold");
}

bool ThresholdViewTool::undo() {
    // The order matters: the context must be current before the history restores the label map.
    if (!m_history || !makeContextCurrent() || !m_history->undo()) return false;
    DisplayWidgetMultiAdapter(m_display).update();
    return true;
}

bool ThresholdViewTool::canUndo() const {
    return m_history && m_history->canUndo();
}

void ThresholdViewTool::deactivate() {
    if (!m_threshold) return;
    // Null if Qt has already destroyed the window, and deleting null does nothing. The panel goes
    // with it, as its child or as the window itself, before the tool its lambdas use.
    delete m_window.data();
    m_window.clear();
    m_panel.clear();
    // The overlay's program and buffer go with the context current.
    makeContextCurrent();
    m_threshold.reset();
    m_history.reset();
    m_display = nullptr;
}

}  // namespace Kalvenor::Seg
