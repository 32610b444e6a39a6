/*
 * Runs the labeling panel: it wires the controls to a drawing or flood-fill tool, shows the labels
 * over the image views and fills, clears, refines or exports label frames. Edits go to
 * `m_labelMap`, which points at the algorithm's label map or at a set the panel owns, and
 * `selectionChanged` keeps its focus in step with the image. One tool at a time lives in
 * `m_viewObject`; stopping takes it out of the views but keeps it for undo. `init` collects the
 * views, so it has to run before a tool can appear in one.
 */
#include "labeling/LabelingController.h"

#include <algorithm>
#include <cstring>

#include "host/core/log/Log.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "labeling/LabelingAlgorithm.h"
#include "labeling/LabelingManipulator.h"
#include "seg/tools/GlLabelRenderer.h"
#include "seg/tools/Utils.h"
#include "ui_LabelingWidget.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelingController";

/// Writes `value` into every 0 of a label frame's memory copy; with `onlyLabelled`, frames without
/// any label stay as they are.
void fillUnlabelled(SharedImage& frame, unsigned char value, bool onlyLabelled) {
    // The memory copy is edited and then flagged as newer. With value 7, a frame holding 0 0 3 0
    // becomes 7 7 3 7; a frame without a memory copy or of another pixel type is skipped.
    MemImage* memory = frame.mem();
    if (!memory || memory->pixelType() != UnsignedByte) return;
    auto* begin = static_cast<unsigned char*>(memory->data());
    auto* end = begin + memory->elementCount();
    if (onlyLabelled && std::all_of(begin, end, [](unsigned char v) { return v == 0; })) return;
    std::replace(begin, end, (unsigned char)0, value);
    frame.setDirtyMem();
}

}  // namespace

LabelingController::LabelingController(LabelingAlgorithm* algorithm)
    : AlgorithmController(algorithm),
      m_ui(std::make_unique<Ui_LabelingWidget>()),
      m_algorithm(algorithm),
      m_renderer(std::make_unique<GlLabelRenderer>(nullptr)) {
    m_ui->setupUi(this);
    Ui_LabelingWidget& ui = *m_ui;
    // Connected before the initial values are set further down, so that a `setValue` that changes
    // a slider also runs the slots and updates the number labels and the renderer.
    connect(ui.horizontalSliderTransparency, &QSlider::valueChanged, ui.labelTransparency,
            qOverload<int>(&QLabel::setNum));
    connect(ui.pushButtonStart, &QPushButton::clicked, this, &LabelingController::onStartLabeling);
    connect(ui.pushButtonStop, &QPushButton::clicked, this, &LabelingController::onStopLabeling);
    connect(ui.pushButtonClear, &QPushButton::clicked, this, &LabelingController::onClear);
    connect(ui.pushButtonUndo, &QPushButton::clicked, this, &LabelingController::onUndo);
    connect(ui.pushButtonCopy, &QPushButton::clicked, this, &LabelingController::onCopy);
    connect(ui.pushButtonRefine, &QPushButton::clicked, this, &LabelingController::onRefine);
    connect(ui.pushButtonFill, &QPushButton::clicked, this, &LabelingController::onFill);
    connect(ui.pushButtonFloodFill, &QPushButton::clicked, this, &LabelingController::onFloodFill);
    connect(ui.pushButtonStatistics, &QPushButton::clicked, this, &LabelingController::onStatistics);
    connect(ui.spinBoxLabel, qOverload<int>(&QSpinBox::valueChanged), this, &LabelingController::onSetLabel);
    connect(ui.spinBoxSize, qOverload<int>(&QSpinBox::valueChanged), this, &LabelingController::onSetSize);
    connect(ui.horizontalSliderTransparency, &QSlider::valueChanged, this,
            &LabelingController::onSetTransparency);
    connect(ui.horizontalSliderAdaptiveness, &QSlider::valueChanged, this,
            &LabelingController::onSetAdaptiveness);
    connect(ui.checkBoxAvoidOtherLabels, &QCheckBox::toggled, this,
            &LabelingController::onToggleAvoidOtherLabels);
    connect(ui.refineOptions_checkBox, &QCheckBox::toggled, this, &LabelingController::onShowRefineOptions);

    ui.horizontalSliderTransparency->setValue(50);
    ui.horizontalSliderAdaptiveness->setValue(50);
    ui.pushButtonStop->setEnabled(false);
    // Refining is offered only where a host shows these widgets.
    ui.pushButtonRefine->hide();
    ui.refineOptions_checkBox->hide();
    ui.refineOptionsWidget->hide();
    ui.pushButtonUndo->setEnabled(false);
    if (!m_algorithm) return;
    m_algorithm->image->selectionChangedSignal.connect(this, &LabelingController::selectionChanged);

    // A given label map is edited in place and stays the property of others; without one the panel
    // creates and owns a set that matches the image.
    if (m_algorithm->labels) {
        m_labelMap = m_algorithm->labels;
        // Marks the set as a class label map for the host.
        m_labelMap->properties().setParam("ClassData", 1);
        m_labelMap->properties().setParam("ClassLabels", 1);
    } else {
        m_ownLabelMap = Seg::createCompatibleLabelMap(*m_algorithm->image);
        m_labelMap = m_ownLabelMap.get();
    }
    // The signal reports later changes of focus; the current one has to be taken over by hand,
    // which also gives the renderer its first label frame.
    selectionChanged();
}

LabelingController::~LabelingController() {
    onStopLabeling();
    if (m_algorithm) {
        m_algorithm->image->selectionChangedSignal.disconnect(static_cast<SignalReceiver const*>(this));
        // The panel's own export is destroyed below, so the algorithm must not keep pointing at
        // it.
        if (m_unplacedExport && m_algorithm->labels == m_unplacedExport.get()) m_algorithm->labels = nullptr;
    }
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->removeObject(m_renderer.get());
    repaint();
    // Running fills write into the frames and end before anything is freed. The tool was built on
    // the label map and goes first, then the renderer that shows the current frame, then the frame
    // and the sets.
    finishToolFills();
    m_viewObject.reset();
    m_renderer.reset();
    m_currentLabelFrame.reset();
    m_unplacedExport.reset();
    m_ownLabelMap.reset();
}

void LabelingController::init() {
    if (!m_algorithm) return;
    m_views.clear();
    if (DisplayWidgetMulti* display = displayWidget()) {
        // A single-slice image, or a missing focused frame, leads to one 2D view; a volume gets
        // three slice views.
        SharedImage const* frame = m_algorithm->image->get(-1);
        if (!frame || frame->descriptor().slices < 2)
            m_views = {display->view2D(0)};
        else
            m_views = {display->viewSlice(0), display->viewSlice(1), display->viewSlice(2)};
        // Views the display does not provide are dropped, so the loops over `m_views` can use the
        // pointers unchecked.
        m_views.erase(std::remove(m_views.begin(), m_views.end(), nullptr), m_views.end());
    }
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->addObject(m_renderer.get());
    onAlgorithmOutputChanged();
    if (m_algorithm->labels && mainWindow()) mainWindow()->selectData(DataList({m_algorithm->image}));

    // The combo box replaces the spin box only if a name map really exists; its entries appear in
    // the map's key order.
    m_hasLabelNames = m_algorithm->hasLabelNames && m_algorithm->labelNames;
    m_ui->comboBoxLabel->setVisible(m_hasLabelNames);
    m_ui->spinBoxLabel->setVisible(!m_hasLabelNames);
    if (m_hasLabelNames)
        for (auto const& entry : *m_algorithm->labelNames)
            m_ui->comboBoxLabel->addItem(QString::fromStdString(entry.first));
    repaint();
}

void LabelingController::onAlgorithmParametersChanged() {
    repaint();
}

void LabelingController::onAlgorithmOutputChanged() {
    repaint();
}

void LabelingController::repaint() {
    if (DisplayWidgetMulti* display = displayWidget()) display->update();
}

void LabelingController::selectionChanged() {
    if (!m_algorithm || !m_labelMap) return;
    // Label frame i belongs to image frame i. The shared pointer keeps the frame alive while it is
    // shown, as the renderer is handed a plain pointer.
    m_labelMap->setFocus(m_algorithm->image->focusedIndex());
    m_currentLabelFrame = m_labelMap->getShared(-1);
    m_renderer->setLabelMap(m_currentLabelFrame.get());
}

int LabelingController::currentLabel() const {
    // The spin box answers when no names are in use or the chosen name is missing from the map.
    int const fallback = m_ui->spinBoxLabel->value();
    if (!m_hasLabelNames || !m_algorithm || !m_algorithm->labelNames) return fallback;
    // Names travel as UTF-8 both ways, so any name finds its entry.
    std::string const name = m_ui->comboBoxLabel->currentText().toStdString();
    auto const found = m_algorithm->labelNames->find(name);
    if (found != m_algorithm->labelNames->end()) return found->second;
    KALVENOR_LOG(Log::Warning, kCategory,
                 "No label is named \"" + name + "\"; label " + std::to_string(fallback) + " is used");
    return fallback;
}

void LabelingController::setLabelIndex(int value) {
    m_ui->spinBoxLabel->setValue(value);
    // `setValue` emits nothing for an unchanged value; the explicit signal makes `onSetLabel` run
    // in that case too. After a change it runs twice, to the same effect.
    emit m_ui->spinBoxLabel->valueChanged(value);
}

// Null until a tool is installed. The pointer belongs to `m_viewObject` and must not be kept past
// the next `installTool`.
LabelingManipulator* LabelingController::manipulator() const {
    return m_viewObject ? m_viewObject->handler() : nullptr;
}

GlCircle* LabelingController::indicator() const {
    return m_viewObject ? m_viewObject->object() : nullptr;
}

Eigen::Vector3d LabelingController::indicatorColor() const {
    // Label n takes colour n - 1, and labels beyond the table share its last colour: with 10
    // colours, label 3 uses index 2 and label 40 index 9. Labels of 0 or less and an empty table
    // give magenta.
    int const label = std::min(currentLabel(), 255);
    if (label <= 0) return Eigen::Vector3d(1, 0, 1);
    std::vector<Eigen::Vector3f> const& colors = m_renderer->colors();
    if (colors.empty()) return Eigen::Vector3d(1, 0, 1);
    return colors[std::min(std::size_t(label - 1), colors.size() - 1)].cast<double>();
}

void LabelingController::installTool(std::unique_ptr<ToolViewObject> tool) {
    if (m_viewObject) {
        // A fill of the old tool writes the frame's memory copy and marks it newer when it ends;
        // it ends here, before anything else can write the frame.
        finishToolFills();
        removeToolFromViews();
        // The old tool's snapshot goes with it.
        m_ui->pushButtonUndo->setEnabled(false);
    }
    // The assignment destroys the old tool, which is why it had to leave the views first.
    m_viewObject = std::move(tool);
    LabelingManipulator* handler = m_viewObject->handler();
    handler->undoAvailableChanged.connect(this, [this](bool available) {
        m_ui->pushButtonUndo->setEnabled(available);
        tellUndoChanged();
    });
}

void LabelingController::tellUndoChanged() {
    if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
}

void LabelingController::removeToolFromViews() {
    if (!m_viewObject) return;
    for (InteractiveView* view : m_views) view->removeViewObject(m_viewObject.get());
}

void LabelingController::onStartLabeling() {
    if (!m_algorithm || !m_labelMap) return;
    onStopLabeling();
    auto circle = std::make_unique<GlCircle>();
    circle->setEditable(false);
    circle->setLabelVisible(false);
    // The handler is given a raw pointer to the circle. Moving the `unique_ptr` below leaves the
    // circle at its address, so the pointer stays valid inside `ToolViewObject`.
    auto handler = std::make_unique<LabelingManipulator>(*m_algorithm->image, *m_labelMap, circle.get(),
                                                         LabelingManipulator::Draw);
    handler->painter.setAdaptiveness(float(m_ui->horizontalSliderAdaptiveness->value() / 100.0));
    bool const avoid = m_ui->checkBoxAvoidOtherLabels->isChecked();
    // The counter is an int because an `unsigned char` would wrap from 255 to 0 and loop forever.
    // Label 0 is left out, so the option does not cover unlabelled pixels.
    for (int value = 1; value <= 255; ++value) handler->painter.setPreserveLabel((unsigned char)value, avoid);
    // The wheel goes through the spin boxes instead of straight to the tool: they clamp to their
    // range, and their signals run `onSetSize` or `onSetLabel`. Modifiers are compared for
    // equality, so Ctrl and Alt held together leave the event unconsumed, as does a plain turn.
    handler->wheelHandler = [this](bool up, int modifiers) {
        int const step = up ? 1 : -1;
        if (modifiers == GUI::InputEvent::ControlModifier)
            m_ui->spinBoxSize->setValue(m_ui->spinBoxSize->value() + step);
        else if (modifiers == GUI::InputEvent::AltModifier)
            m_ui->spinBoxLabel->setValue(m_ui->spinBoxLabel->value() + step);
        else
            return GUI::EventResult();
        return GUI::EventResult::consumed();
    };
    installTool(std::make_unique<ToolViewObject>(std::move(circle), std::move(handler)));
    // Has to follow `installTool`, since `onSetLabel` returns early without a tool. The views
    // receive the tool last, with label, colour and size already set.
    onSetLabel(currentLabel());
    // The spin box holds a diameter: 9 gives a radius of 4.5 pixels.
    manipulator()->painter.setRadiusPixels(float(m_ui->spinBoxSize->value()) * 0.5f);
    for (InteractiveView* view : m_views) view->addViewObject(m_viewObject.get());
    m_ui->pushButtonStart->setEnabled(false);
    m_ui->pushButtonStop->setEnabled(true);
    tellUndoChanged();
    repaint();
}

void LabelingController::onFloodFill() {
    if (!m_algorithm || !m_labelMap) return;
    onStopLabeling();
    auto circle = std::make_unique<GlCircle>();
    circle->setLabelVisible(false);
    auto handler = std::make_unique<LabelingManipulator>(*m_algorithm->image, *m_labelMap, circle.get(),
                                                         LabelingManipulator::FloodFill);
    // Alt alone changes the label; Ctrl, which sizes the brush in the drawing tool, is passed on.
    handler->wheelHandler = [this](bool up, int modifiers) {
        if (modifiers != GUI::InputEvent::AltModifier) return GUI::EventResult();
        m_ui->spinBoxLabel->setValue(m_ui->spinBoxLabel->value() + (up ? 1 : -1));
        return GUI::EventResult::consumed();
    };
    // Independent of the size box until that box changes and `onSetSize` overwrites the radius.
    handler->painter.setRadiusPixels(2.5f);
    handler->setLabel(currentLabel());
    installTool(std::make_unique<ToolViewObject>(std::move(circle), std::move(handler)));
    for (InteractiveView* view : m_views) view->addViewObject(m_viewObject.get());
    // The handler already has its label; this call gives the circle its colour, which needs the
    // installed tool.
    onSetLabel(currentLabel());
    m_ui->pushButtonStart->setEnabled(true);
    m_ui->pushButtonFloodFill->setEnabled(false);
    m_ui->pushButtonStop->setEnabled(true);
    tellUndoChanged();
    repaint();
}

void LabelingController::onStopLabeling() {
    // The tool stays alive, so its undo snapshot can still be used.
    removeToolFromViews();
    // Both start buttons are enabled here; the slots that start a tool call this first and then
    // disable their own.
    m_ui->pushButtonStart->setEnabled(true);
    m_ui->pushButtonFloodFill->setEnabled(true);
    m_ui->pushButtonStop->setEnabled(false);
    tellUndoChanged();
    repaint();
}

void LabelingController::onSetLabel(int value) {
    if (!m_viewObject) return;
    if (LabelingManipulator* handler = manipulator()) handler->setLabel(value);
    if (GlCircle* circle = indicator()) circle->setColor(indicatorColor());
}

void LabelingController::onSetSize(int value) {
    LabelingManipulator* handler = manipulator();
    if (!handler) return;
    handler->painter.setRadiusPixels(float(value) * 0.5f);
    repaint();
}

void LabelingController::onSetTransparency(int value) {
    // The slider's percentage is used as opacity: 30 becomes 0.3, and a higher value shows the
    // labels more strongly.
    m_renderer->setOpacity(value / 100.0);
    repaint();
}

void LabelingController::onSetAdaptiveness(int value) {
    m_ui->labelAdaptiveness->setText(QString::number(value));
    // Without a tool there is nothing to adjust; `onStartLabeling` reads the slider when it builds
    // one.
    if (!m_viewObject) return;
    if (LabelingManipulator* handler = manipulator()) handler->painter.setAdaptiveness(float(value) / 100.0f);
    repaint();
}

void LabelingController::onToggleAvoidOtherLabels(bool checked) {
    if (LabelingManipulator* handler = manipulator())
        for (int value = 1; value <= 255; ++value)
            handler->painter.setPreserveLabel((unsigned char)value, checked);
    if (m_viewObject) repaint();
}

void LabelingController::onShowRefineOptions() {
    m_ui->refineOptionsWidget->setVisible(m_ui->refineOptions_checkBox->isChecked());
}

void LabelingController::onUndo() {
    LabelingManipulator* handler = manipulator();
    if (!handler) return;
    handler->undo();
    repaint();
}

void LabelingController::finishToolFills() {
    // Has to run before other code writes, tests or exports the frames, because a fill in progress
    // would still change their memory copies.
    if (LabelingManipulator* handler = manipulator()) handler->finishFloodFills();
}

void LabelingController::onClear() {
    if (!m_currentLabelFrame) return;
    finishToolFills();
    MemImage* memory = m_currentLabelFrame->mem();
    if (!memory) return;
    // Byte value 0 means unlabelled. The flag that follows marks the memory copy as the newest
    // one.
    std::memset(memory->data(), 0, std::size_t(memory->byteSize()));
    m_currentLabelFrame->setDirtyMem();
    repaint();
}

void LabelingController::onFill() {
    if (!m_currentLabelFrame || !m_labelMap) return;
    finishToolFills();
    // Labels are stored in 8 bits, so 256 would become 0.
    auto const value = (unsigned char)(currentLabel() & 0xff);
    // The cases are positions in the form's combo box: the current frame, the frames that already
    // hold a label, or the whole set. Reordering the entries there changes what is filled here.
    switch (m_ui->comboBoxFillAll->currentIndex()) {
        case 0:
            fillUnlabelled(*m_currentLabelFrame, value, false);
            break;
        case 1:
            for (int i = 0; i < m_labelMap->size(); ++i) fillUnlabelled(*m_labelMap->get(i), value, true);
            break;
        case 2:
            for (int i = 0; i < m_labelMap->size(); ++i) fillUnlabelled(*m_labelMap->get(i), value, false);
            break;
        default:
            break;
    }
    repaint();
}

void LabelingController::onCopy() {
    // Nothing is exported if the algorithm already has a label map, given or exported, so a second
    // click has no effect until `dataDeleted` clears the pointer.
    if (!m_algorithm || m_algorithm->labels || !m_labelMap) return;
    finishToolFills();
    // The data model reads the frames' memory copies: bring them up to the latest painting.
    for (int i = 0; i < m_labelMap->size(); ++i) m_labelMap->get(i)->sync();
    auto exported = std::make_unique<SharedImageSet>();
    exported->deletedSignal.connect(this, &LabelingController::dataDeleted);
    // Shared, not copied: later painting here changes the exported data too.
    for (int i = 0; i < m_algorithm->image->size() && i < m_labelMap->size(); ++i)
        exported->add(m_labelMap->getShared(i));
    exported->setModality(Data::LABEL);
    // The pointers are taken before ownership moves on below. The set stays at its address, so
    // they remain valid until `dataDeleted` reports its end.
    m_algorithm->labels = exported.get();
    m_exportedLabels = exported.get();
    m_algorithm->addInput(exported.get());
    // Without a main window the panel keeps the export alive itself.
    if (MainWindowBase* window = mainWindow())
        window->dataModel().add(std::move(exported), tr("Labels").toStdString());
    else
        m_unplacedExport = std::move(exported);
}

std::vector<SharedImageSet*> LabelingController::unsavedLabelMaps() {
    // Exported, the frames are shared with the data model's set, which the window asks about.
    if (!m_ownLabelMap || m_exportedLabels) return {};
    // A running fill may be what puts the first labels into the map, so it ends before the test.
    finishToolFills();
    if (!Seg::holdsLabels(*m_ownLabelMap)) return {};
    return {m_ownLabelMap.get()};
}

void LabelingController::dataDeleted(Data const* data) {
    // Compares addresses alone, as the object behind `data` is already being deleted.
    if (!data || data != m_exportedLabels) return;
    m_exportedLabels = nullptr;
    if (m_algorithm) {
        if (m_algorithm->labels == data) m_algorithm->labels = nullptr;
        m_algorithm->removeInput(data);
    }
    // This runs inside the deletion signal; the panel goes once that has returned.
    closeAlgorithm(false);
}

void LabelingController::onStatistics() {
    if (m_algorithm) m_algorithm->statistics(m_currentLabelFrame.get(), nullptr);
}

void LabelingController::onRefine() {
    if (!m_currentLabelFrame || !m_algorithm) return;
    finishToolFills();
    // The temporary set shares the current label frame, so that the in-place result lands in the
    // frame the panel shows.
    SharedImageSet frame(m_currentLabelFrame);
    frame.setModality(Data::LABEL);
    ImageMattingAlgorithm matting(m_algorithm->image, &frame);
    matting.inPlace.setValue(true);
    matting.setParameters(m_ui->spinBoxWorkingSize->value(), m_ui->spinBoxFilterSize->value(),
                          float(m_ui->spinBoxFilterLambda->value()), m_ui->spinBoxFilterIter->value());
    AlgorithmUtils::compute(matting);
    repaint();
}

void LabelingController::onSelectedDataChanged(DataList const& selection) {
    if (!m_algorithm) return;
    // The overlay is shown while at least one selected item is in the algorithm's input, so an
    // empty selection hides it. An exported label map counts, since `onCopy` adds it to that
    // input.
    bool visible = false;
    for (Data* data : selection) visible = visible || m_algorithm->input().contains(data);
    if (GlCircle* circle = indicator()) circle->setVisible(visible);
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView())
            visible ? glView->addObject(m_renderer.get()) : glView->removeObject(m_renderer.get());
    repaint();
}

}  // namespace Kalvenor
