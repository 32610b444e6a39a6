/*
 * Ties the paint, draw, refine and predict tools of a panel to the segmentation algorithm: seeds
 * go into the focused frame of a label map, a run turns them into a result, and accepting burns
 * that result back in as labels. The map belongs to the host, to the algorithm or, after the
 * host's was deleted, to the panel. m_seedFrame follows the image's focus and feeds renderer,
 * statistics and seed writers. m_labelsModified gates the statistics and the question before an
 * accept. stopDrawing comes before a run or an accept, because it collects what the brush changed.
 */
#include "labeling/InteractiveSegmentationController.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabBar>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/FrameUndo.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlPolyLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/Menu.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/services/WindowKeys.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/SectionWidget.h"
#include "host/gui/window/MainWindowBase.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "labeling/LabelingManipulator.h"
#include "seg/tools/GlLabelRenderer.h"
#include "seg/tools/Utils.h"
#include "segmentation/randomwalker/RunContourMarker.h"
#include "ui_InteractiveSegmentationController.h"

namespace Kalvenor {

namespace {

char const* const kTitle = "Interactive Segmentation";

void logMessage(Log::Level level, std::string const& text) {
    KALVENOR_LOG(level, "", text);
}

/// The label values above 0 present in a label frame, ascending: the order of the statistics rows.
std::vector<int> presentLabels(SharedImage* frame) {
    MemImage* memory = frame ? frame->mem() : nullptr;
    if (!memory || memory->pixelType() != UnsignedByte) return {};
    // One flag per possible byte value makes a single pass over the pixels enough and yields the
    // labels already sorted: a frame holding 0, 2, 2 and 1 gives {1, 2}.
    bool seen[256] = {};
    auto const* values = static_cast<unsigned char const*>(memory->data());
    for (std::uint64_t i = 0, n = memory->elementCount(); i < n; ++i) seen[values[i]] = true;
    std::vector<int> labels;
    for (int value = 1; value < 256; ++value)
        if (seen[value]) labels.push_back(value);
    return labels;
}

// Names the class as the translation context, so that free functions and methods look their texts
// up in the same place.
QString translate(char const* text) {
    return QCoreApplication::translate("InteractiveSegmentationController", text);
}

/// Whether the algorithm works on a label map of the host: its input holds the image and the label
/// map, where an algorithm that made its own label map holds the image alone.
bool labelMapFromHost(InteractiveSegmentationAlgorithm const& algorithm) {
    return algorithm.input().size() == 2;
}

/// Whether `data` is one of the algorithm's input data.
bool isInput(InteractiveSegmentationAlgorithm const& algorithm, Data const* data) {
    return algorithm.input().contains(data);
}

/// Turns the contour marker 255 of a run's result, which is no label, into 0 in a copy of a label
/// frame that leaves the panel (exported or saved).
void clearContourMarker(SharedImage& frame) {
    MemImage* memory = frame.mem();
    if (!memory || memory->pixelType() != UnsignedByte) return;
    auto* values = static_cast<unsigned char*>(memory->data());
    std::replace(values, values + memory->elementCount(), RunContourMarker::value, (unsigned char)0);
    // The pixels were changed through a raw pointer, which the frame cannot notice by itself.
    frame.setDirtyMem();
}

}  // namespace

// Without an algorithm or image the constructor stops after the widgets are set up, so later
// methods have to test for both. Otherwise it settles who owns the label map before it connects
// the deletion signal, which concerns a map of the host.
InteractiveSegmentationController::InteractiveSegmentationController(
    InteractiveSegmentationAlgorithm* algorithm)
    : AlgorithmController(algorithm),
      m_ui(std::make_unique<Ui_InteractiveSegmentationController>()),
      m_algorithm(algorithm),
      m_renderer(std::make_unique<GlLabelRenderer>(nullptr)) {
    m_ui->setupUi(this);
    m_acceptUndo = std::make_unique<FrameUndo>();
    // The space key swaps the paint modes wherever the focus is in the window.
    m_keys = std::make_unique<GUI::WindowKeys>(this, [this](int key) { return handleKey(key); });
    // Switched on later by the brush's undoAvailableChanged signal, which startDrawing connects.
    m_ui->pushButtonUndo->setEnabled(false);
    if (!m_algorithm || !m_algorithm->image()) return;
    m_algorithm->image()->selectionChangedSignal.connect(
        this, &InteractiveSegmentationController::selectionChanged);

    if (SharedImageSet* labels = m_algorithm->labels()) {
        m_labelMap = labels;
        m_algorithm->image()->properties().setParam("ClassData", 1);
        m_labelMap->properties().setParam("ClassLabels", 1);
    } else {
        // Has to be set before createLabelMap, which reads it to decide who will own the new map.
        m_algorithmOwnsLabelMaps = true;
        createLabelMap();
    }
    // Needs m_labelMap, which both branches above have set; this call fetches the first seed frame
    // and gives it to the renderer.
    selectionChanged();
    m_labelMapGiven = labelMapFromHost(*m_algorithm);
    // A label map of the host may be deleted while the panel lives; the panel starts over then.
    if (m_labelMapGiven)
        m_labelMap->deletedSignal.connect(this, &InteractiveSegmentationController::dataDeleted);
    // A label map of the host is the user's: what the runs' contour covers in it comes back.
    m_algorithm->keepWhatTheContourCovers(m_labelMapGiven);
}

// The order follows who still points at whom: first the key handler and the image's signal, so
// that no event reaches a half-destroyed panel, then the objects that the views know by raw
// pointer, and after that the objects themselves.
InteractiveSegmentationController::~InteractiveSegmentationController() {
    m_keys.reset();
    if (m_algorithm && m_algorithm->image())
        m_algorithm->image()->selectionChangedSignal.disconnect(static_cast<SignalReceiver const*>(this));
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->removeObject(m_renderer.get());
    removeAnnotation(m_diagonal);
    removeAnnotation(m_contour);
    if (m_brush)
        for (InteractiveView* view : m_views) view->removeViewObject(m_brush.get());
    // Goes before m_ui, because the brush's undo signal and its wheel handler reach into the
    // panel's widgets.
    m_brush.reset();
    m_ui.reset();
    if (m_algorithm && !labelMapFromHost(*m_algorithm)) cleanLabels();
    // A label map of the host stays in the data list: the contour of the runs is no label of it,
    // and once the panel is gone nothing would take it out again. What it covers comes back.
    if (RunContourMarker const* marker = m_algorithm ? m_algorithm->contourMarker() : nullptr;
        marker && m_labelMapGiven && m_labelMap)
        marker->removeFrom(*m_labelMap);
    if (m_algorithm) m_algorithm->keepWhatTheContourCovers(false);
    repaint();
    // The renderer was given the seed frame as a raw pointer, so it is destroyed before the panel
    // lets go of that frame.
    m_renderer.reset();
    m_seedFrame.reset();
    // The algorithm must not keep a label map that goes with the panel.
    if (m_replacementLabelMap && m_algorithm && m_algorithm->labels() == m_replacementLabelMap.get())
        m_algorithm->setLabels(nullptr);
    m_replacementLabelMap.reset();
}

// Replaces the current label map by a new one that fits the image. The undo entries and the
// remembered accept refer to the former map and are dropped with it. The caller still has to run
// selectionChanged, since m_seedFrame and the renderer are not updated here.
void InteractiveSegmentationController::createLabelMap() {
    SharedImageSet& image = *m_algorithm->image();
    std::unique_ptr<SharedImageSet> labels = Seg::createCompatibleLabelMap(image);
    labels->setModality(Data::LABEL);
    // A negative index, from an image set without a focused frame, is raised to the first frame.
    labels->setFocus(std::max(0, image.focusedIndex()));
    m_labelMap = labels.get();
    m_acceptUndo->clear();
    m_acceptedStep.reset();
    if (m_algorithmOwnsLabelMaps) {
        m_algorithm->setLabels(labels.release());
    } else {
        // The algorithm switches to the new map first; the assignment below then destroys an
        // earlier replacement, which by that time nobody uses as the algorithm's label set.
        m_algorithm->setLabels(labels.get());
        m_replacementLabelMap = std::move(labels);
    }
}

// Builds the tabs, connects the widgets, puts the renderer into the views and sets the start
// values last. That order matters: a value set after the connections also runs its slot, which
// fills the text beside the slider and passes the setting on.
void InteractiveSegmentationController::init() {
    if (!m_algorithm || !m_algorithm->image()) return;
    Ui_InteractiveSegmentationController& ui = *m_ui;
    MainWindowBase* window = mainWindow();
    if (window) m_algorithm->setProgress(window->progress());
    // The model is asked with what a prediction hands it (the image alone, never the label map),
    // so that the tab is offered exactly when "Initialize from Prediction" can make a model.
    std::unique_ptr<Algorithm> model = FactoryRegistry::get().instantiateAlgorithm(
        "ML.MachineLearningModel", DataList({m_algorithm->image()}));

    m_tabBar = new QTabBar;
    m_tabBar->setDocumentMode(true);
    std::vector<std::pair<QString, QWidget*>> tabs = {{translate("Paint"), ui.widget_paint},
                                                      {translate("Draw"), ui.widget_draw},
                                                      {translate("Refine"), ui.widget_refine}};
    // Remembered because configure selects the "Predict" tab by its index 3, which exists just
    // when this tab was appended after the three fixed ones.
    m_predictTabShown = m_algorithm->isPredictionAvailable() && model;
    if (m_predictTabShown)
        tabs.emplace_back(translate("Predict"), ui.widget_predict);
    else
        ui.widget_predict->hide();
    QWidget* tabWidget = QtHelpers::makeTabWidget(m_tabBar, tabs);
    m_sections = new SectionWidget;
    m_sections->setWorkflowMode(true);
    m_sections->addSection(QString(), tabWidget, false);
    m_sections->addSection(translate("Processing"), ui.widget_Analysis, false);
    m_sections->addSection(translate("Export"), ui.widget_Export, false);
    ui.mainLayout->insertWidget(0, m_sections);

    connect(ui.horizontalSliderAdaptiveness, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onAdaptivenessChange);
    connect(ui.horizontalSliderSmoothness, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onSmoothnessChange);
    connect(ui.sliderResolution, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onMemoryEstimationChange);
    connect(ui.horizontalSliderSuperpixels, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onSuperpixelsChange);
    connect(ui.horizontalSliderResolution, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onResolutionChange);
    connect(ui.pushButtonDrawIn, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawIn);
    connect(ui.pushButtonDrawOut, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawOut);
    connect(ui.pushButtonErase, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawErase);
    connect(ui.pushButtonClear, &QPushButton::clicked, this, &InteractiveSegmentationController::onClear);
    connect(ui.pushButtonUndo, &QPushButton::clicked, this, &InteractiveSegmentationController::onUndo);
    connect(ui.spinBoxSize, qOverload<int>(&QSpinBox::valueChanged), this,
            &InteractiveSegmentationController::onSetSize);
    connect(ui.horizontalSliderTransparency, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onSetTransparency);
    connect(ui.horizontalSliderBrushAdaptiveness, &QSlider::valueChanged, this,
            &InteractiveSegmentationController::onSetBrushAdaptiveness);
    connect(ui.checkBoxAvoidOtherLabels, &QCheckBox::toggled, this,
            &InteractiveSegmentationController::onToggleAvoidOtherLabels);
    // A lambda and not the method itself: clicked carries a checked flag, which would otherwise
    // arrive as the bool parameter and switch off `stopDraw` here, or `convertLabels` in the
    // accept below.
    connect(ui.pushButtonRunSeg, &QPushButton::clicked, this, [this] { onRunSeg(); });
    connect(ui.pushButtonAccept, &QPushButton::clicked, this, [this] { onAcceptSeg(); });
    connect(ui.pushButtonAcceptContinue, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onAcceptSegAndContinue);
    connect(ui.pushButtonContour, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onDrawContour);
    connect(ui.pushButtonRemoveContour, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onRemoveContour);
    connect(ui.pushButtonConvertContour, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onConvertContour);
    connect(ui.pushButtonExportLabelMap, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onExportLabelMap);
    connect(ui.pushButtonExportAnnotation, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onExportAnnotation);
    connect(ui.comboBox_stats, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &InteractiveSegmentationController::onChangeStats);
    connect(ui.toolButtonRandomForest, &QToolButton::clicked, this,
            &InteractiveSegmentationController::onRandomForestSelect);
    connect(ui.pushButtonPredict, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onInitFromPrediction);
    connect(ui.pushButtonRefine, &QPushButton::clicked, this,
            &InteractiveSegmentationController::onInitFromSegmentation);
    // Slider and spin box drive each other. The loop ends by itself, since Qt sends valueChanged
    // only when the value really changes.
    connect(ui.horizontalSliderAdaptiveness, &QSlider::valueChanged, ui.spinBoxAdaptiveness,
            &QSpinBox::setValue);
    connect(ui.spinBoxAdaptiveness, qOverload<int>(&QSpinBox::valueChanged), ui.horizontalSliderAdaptiveness,
            &QSlider::setValue);

    // A volume is worked on in three slice views, a flat image in one 2D view. Missing views are
    // erased from the list, so the loops over m_views elsewhere can use their entries without a
    // test.
    m_views.clear();
    if (DisplayWidgetMulti* display = displayWidget()) {
        if (isVolume())
            m_views = {display->viewSlice(0), display->viewSlice(1), display->viewSlice(2)};
        else
            m_views = {static_cast<InteractiveView*>(display->view2D(0))};
        m_views.erase(std::remove(m_views.begin(), m_views.end(), nullptr), m_views.end());
    }
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->addObject(m_renderer.get());
    if (window) {
        if (m_algorithm->labels()) window->selectData(DataList({m_algorithm->image()}));
        // An annotation the user deletes must not stay behind here.
        window->annotationModel().annotationRemovedSignal.connect(this, [this](InteractiveObject* removed) {
            if (removed == m_contour) m_contour = nullptr;
            if (removed == m_diagonal) m_diagonal = nullptr;
        });
    }

    setAcceptButtonsVisible(false);
    ui.horizontalSliderTransparency->setValue(50);
    ui.horizontalSliderBrushAdaptiveness->setValue(50);
    QtHelpers::makeExpandable(ui.groupBoxShowStatistics);
    ui.groupBoxShowStatistics->setChecked(false);
    SharedImage const* frame = m_algorithm->image()->get(-1);
    ui.horizontalSliderSmoothness->setValue(20);
    ui.horizontalSliderResolution->setValue(frame && frame->descriptor().dimension() == 2 ? 80 : 20);
    ui.sliderResolution->setValue(3);
    if (frame) {
        Eigen::Vector3d const spacing = frame->descriptor().spacing;
        // Fifteen times the mean spacing: a spacing of 1, 1 and 3 sums to 5 and gives a band of
        // 25.
        ui.doubleSpinBoxNarrowBand->setValue(spacing.sum() * 15.0 / 3.0);
    }
    ui.horizontalSliderAdaptiveness->setValue(75);
    // Called directly as well, since setValue sends no signal when the slider already stands at
    // 75, and the algorithm would then keep its own value.
    onAdaptivenessChange(ui.horizontalSliderAdaptiveness->value());
    ui.horizontalSliderSuperpixels->setValue(0);
    ui.horizontalSliderSuperpixels->hide();
    ui.labelFormSuperpixels->hide();
    ui.labelSuperpixels->hide();
    ui.pushButtonRemoveContour->setEnabled(false);
    ui.pushButtonConvertContour->setEnabled(false);
    setIcons();
    ui.pushButtonRemoveContour->hide();
    ui.labelSurfaceName->setText(frame && frame->descriptor().dimension() == 3 ? translate("Volume")
                                                                               : translate("Area"));
    if (dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(m_algorithm))
        ui.SegmentationParametersWidget->hide();
    repaint();
}

void InteractiveSegmentationController::onAlgorithmParametersChanged() {
    repaint();
}

void InteractiveSegmentationController::onAlgorithmOutputChanged() {
    repaint();
}

void InteractiveSegmentationController::repaint() {
    if (DisplayWidgetMulti* display = displayWidget()) display->update();
}

// Judged by the slice count of the focused image frame; without algorithm, image or frame the
// answer is false and the panel behaves as for a flat image.
bool InteractiveSegmentationController::isVolume() const {
    SharedImage const* frame = m_algorithm && m_algorithm->image() ? m_algorithm->image()->get(-1) : nullptr;
    return frame && frame->descriptor().slices > 1;
}

// The algorithm keeps one object label per frame, and 1 stands in while there is no algorithm or
// map. The rest of the panel takes this label as inside and the next higher one as outside.
int InteractiveSegmentationController::objectLabel() const {
    if (!m_algorithm || !m_labelMap) return 1;
    return m_algorithm->currentObjectLabel(m_labelMap->focusedIndex());
}

// The outside label is one higher, so it reaches 253 with the watershed variant and 254 otherwise.
// Both stay below the contour marker 255.
int InteractiveSegmentationController::maxObjectLabel() const {
    return dynamic_cast<InteractiveSegmentationWatershedAlgorithm const*>(m_algorithm) ? 252 : 253;
}

// Null until the first startDrawing. The brush is kept when drawing stops, so a handler that is
// not null does not mean that a paint mode is on; m_drawMode tells that.
LabelingManipulator* InteractiveSegmentationController::manipulator() const {
    return m_brush ? m_brush->handler() : nullptr;
}

GlCircle* InteractiveSegmentationController::indicator() const {
    return m_brush ? m_brush->object() : nullptr;
}

// Moves the label map to the frame the image now shows and takes a share in that frame, which
// keeps it alive while the renderer points at it. A result waiting for acceptance belonged to the
// situation before, so its buttons are hidden.
void InteractiveSegmentationController::selectionChanged() {
    if (!m_algorithm || !m_labelMap || !m_algorithm->image()) return;
    m_labelMap->setFocus(m_algorithm->image()->focusedIndex());
    m_seedFrame = m_labelMap->getShared(-1);
    // updateStats does nothing while this flag is down, and the labels of the frame just focused
    // have not been counted yet.
    m_labelsModified = true;
    updateStats();
    m_renderer->setLabelMap(m_seedFrame.get());
    setAcceptButtonsVisible(false);
}

// One input of the algorithm in the selection is enough to keep brush circle and labels visible.
// Otherwise both disappear from the views, though the brush itself and its paint mode stay as they
// are.
void InteractiveSegmentationController::onSelectedDataChanged(DataList const& selection) {
    if (!m_algorithm) return;
    bool visible = false;
    for (Data* data : selection) visible = visible || isInput(*m_algorithm, data);
    if (GlCircle* circle = indicator()) circle->setVisible(visible);
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView())
            visible ? glView->addObject(m_renderer.get()) : glView->removeObject(m_renderer.get());
    repaint();
}

// The state of the accept button doubles as a record that a result waits: the exports and
// burnInTheResult ask it through isHidden, which reads the widget's own flag and so does not
// depend on the panel being on screen.
void InteractiveSegmentationController::setAcceptButtonsVisible(bool visible) {
    m_ui->pushButtonAccept->setVisible(visible);
    m_ui->pushButtonAcceptContinue->setVisible(visible && m_allowMultipleLabels);
    updateContinueButton();
}

// Moving on needs room for one more object label. From object 252 the step to 253 is allowed with
// a limit of 253 and refused with the watershed variant's limit of 252.
void InteractiveSegmentationController::updateContinueButton() {
    m_ui->pushButtonAcceptContinue->setEnabled(objectLabel() + 1 <= maxObjectLabel());
}

// Takes effect with the next setAcceptButtonsVisible; a button already on screen is not changed.
void InteractiveSegmentationController::setAllowMultipleLabels(bool allow) {
    m_allowMultipleLabels = allow;
}

// Gives up the panel's share of the seed frame; no pixel is touched.
void InteractiveSegmentationController::cleanLabels() {
    m_seedFrame.reset();
}

// ---------------------------------------------------------------------------------------------
// Running and accepting

void InteractiveSegmentationController::onRunSeg(bool stopDraw) {
    if (busy()) return;
    if (stopDraw) stopDrawing(true, true);
    repaint();
    if (!m_algorithm || !m_algorithm->labels() || !m_algorithm->labels()->mem(-1)) return;
    MemImage* memory = m_algorithm->labels()->mem(-1);
    if (memory->pixelType() != UnsignedByte) return;
    int const object = objectLabel();
    // The mask keeps the outside label within a byte: object 1 gives 2, and 255 would wrap to 0.
    int const outside = (object + 1) & 0xff;
    auto const* values = static_cast<unsigned char const*>(memory->data());
    bool seenInside = false;
    bool seenOutside = false;
    // The scan ends as soon as both kinds of seed have been met, so a frame seeded near its start
    // is not read to the end.
    for (std::uint64_t i = 0, n = memory->elementCount(); i < n && !(seenInside && seenOutside); ++i) {
        seenInside = seenInside || values[i] == object;
        seenOutside = seenOutside || values[i] == outside;
    }
    if (!seenInside || !seenOutside) {
        logMessage(Log::Warning,
                   "You must define both inside and outside labels before refining the segmentation.");
        // The contour marker is drawn over the seeds it meets; in a thin crop (seeds in one or two
        // slices) it covers every inside seed, and the user sees a result but no seed.
        if (!seenInside && holdsTheLastRunsContour(values, memory->elementCount()))
            logMessage(Log::Warning,
                       "The last run's contour covers the inside seeds: accept the result, or paint inside "
                       "seeds again.");
        return;
    }
    // The slider runs against the pyramid level: with four levels, position 3 gives level 4 - 3 +
    // 1 = 2, and position 4 gives level 1.
    m_algorithm->minLevel = m_algorithm->numLevels - m_ui->sliderResolution->value() + 1;
    // Needed even after stopDrawing has prepared, because `stopDraw` may be false, and the painted
    // seeds have to be in the memory copy before compute reads them.
    m_algorithm->prepareForComputation();
    AlgorithmUtils::compute(*m_algorithm);
    // Raised so that updateStats counts anew, and lowered again because seeds and result now
    // agree. The brush's own flag is lowered with it; otherwise the next stopDrawing would copy it
    // back and the accept would ask for another run.
    m_labelsModified = true;
    updateStats();
    m_labelsModified = false;
    if (LabelingManipulator* handler = manipulator()) handler->labelsModified = false;
    // A failed run leaves nothing to accept; a frame without free pixel (status 1) still shows
    // the buttons, whose accept then does nothing.
    int const status = m_algorithm->status();
    if (status == 0 || status == 1) setAcceptButtonsVisible(true);
    repaint();
}

void InteractiveSegmentationController::onAcceptSeg(bool convertLabels) {
    if (busy()) return;
    acceptSegmentation(convertLabels);
}

// Rules out the cases without a contour first: no result, or a result that belongs to another
// frame. After that a single marker pixel decides. With a record of the drawn pixels it must be
// listed there; without one the value alone counts.
bool InteractiveSegmentationController::holdsTheLastRunsContour(unsigned char const* values,
                                                                std::uint64_t count) const {
    if (!m_algorithm || !m_labelMap || !m_algorithm->probabilitySet()) return false;
    int const frame = m_labelMap->focusedIndex();
    if (m_algorithm->resultFrame() != frame) return false;
    // On a given map a 255 may be the map's own; the record tells the runs' marker from it.
    RunContourMarker const* marker = m_algorithm->contourMarker();
    for (std::uint64_t i = 0; i < count; ++i)
        if (values[i] == RunContourMarker::value && (!marker || marker->marked(frame, i))) return true;
    return false;
}

// With `convertLabels` false nothing is burned in: drawing still ends and the question about
// changed seeds is still asked, which is what the annotation export uses it for. The return value
// is false when there was nothing to accept, when a new run was chosen or when the burn-in was
// refused.
bool InteractiveSegmentationController::acceptSegmentation(bool convertLabels, bool nextObject) {
    stopDrawing(true, true);
    if (!m_algorithm) return false;
    // A frame without free pixel has no result of a run; a run that failed or was cancelled since the
    // last result leaves that result, which the views still show, and it is what is accepted.
    if (m_algorithm->foundNoFreePixel()) return false;
    // stopDrawing has just set this flag from the brush, so the question concerns strokes painted
    // since the last run or since the current paint mode began.
    if (m_labelsModified) {
        int const answer = GUI::Dialogs::instance().message(
            GUI::Dialogs::Question, this, kTitle,
            translate("Labels have been modified since the last algorithm run. Do you want to run it again ?")
                .toStdString(),
            {translate("Yes").toStdString(), translate("No").toStdString()});
        // Yes starts the run and ends the accept, so that the user sees the new result before
        // deciding on it. Another answer goes on with the result at hand.
        if (answer == 0) {
            onRunSeg(true);
            return false;
        }
    }
    bool accepted = true;
    if (convertLabels) {
        accepted = burnInTheResult(nextObject);
        setAcceptButtonsVisible(false);
        // A burn-in changes the pixel counts, so updateStats has to work; a refused one left the
        // frame as it was, and the figures still hold.
        m_labelsModified = accepted;
    }
    updateStats();
    m_labelsModified = false;
    repaint();
    return accepted;
}

// Wraps the algorithm's burn-in into one undoable step. State and pixels are recorded first,
// because the burn-in overwrites them, and the record is kept or thrown away depending on whether
// it succeeded. Returns false with the frame unchanged when there was no result.
bool InteractiveSegmentationController::burnInTheResult(bool nextObject) {
    int const frame = m_labelMap ? m_labelMap->focusedIndex() : -1;
    // Holds what the pixels alone cannot bring back: the frame's object label, whether the accept
    // button was showing, and the label snapshot. The snapshot is cloned, so later changes to the
    // algorithm's own copy do not reach it.
    AcceptedStep step{frame, objectLabel(), !m_ui->pushButtonAccept->isHidden(), nullptr};
    if (SharedImageSet const* snapshot = m_algorithm->labelSnapshot()) step.snapshot = snapshot->clone();
    // Opens an undo entry that one of the two paths below has to close, with discardKept or with
    // keepChanged.
    if (m_labelMap) m_acceptUndo->keep(*m_labelMap, frame);
    // Without a result the burn-in says so and changes nothing: the step taken back before, and the
    // brush's, stay as they are.
    if (!m_algorithm->acceptSegmentation()) {
        m_acceptUndo->discardKept();
        return false;
    }
    // The brush's snapshot is older than the accept: restoring it would take the accepted result
    // back with the stroke. Undo takes back the accept alone.
    if (LabelingManipulator* handler = manipulator()) handler->clearUndo();
    // Moving on to the next object belongs to the same step: the frame is kept after it, so that
    // Undo takes back the accept, the freed background seeds and the object label at once.
    if (nextObject) moveToTheNextObject();
    m_acceptUndo->keepChanged();
    m_acceptedStep = std::move(step);
    if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
    return true;
}

void InteractiveSegmentationController::onAcceptSegAndContinue() {
    if (busy()) return;
    acceptSegmentation(true, true);
}

// Starts the next object in the same frame. The number that was the background label becomes the
// new object's label, so the old background seeds have to be cleared first. Accepted pixels of
// earlier objects remain.
void InteractiveSegmentationController::moveToTheNextObject() {
    if (!m_seedFrame || !m_algorithm || !m_labelMap) return;
    int const object = objectLabel();
    // The same limit that disables the button; at the limit neither seeds nor label change.
    if (object + 1 > maxObjectLabel()) return;
    if (MemImage* memory = m_seedFrame->mem(); memory && memory->pixelType() == UnsignedByte) {
        auto* values = static_cast<unsigned char*>(memory->data());
        // After object 1 the background seeds hold 2. They turn into 0 here, because label 2 now
        // means inside, and left in place they would count as inside seeds of the new object.
        std::replace(values, values + memory->elementCount(), (unsigned char)(object + 1), (unsigned char)0);
    }
    m_algorithm->setCurrentObjectLabel(object + 1, m_labelMap->focusedIndex());
    m_seedFrame->setDirtyMem();
    updateContinueButton();
}

void InteractiveSegmentationController::onClear() {
    if (busy()) return;
    int const answer =
        GUI::Dialogs::instance().message(GUI::Dialogs::Question, this, kTitle,
                                         translate("Do you really want to clear the labels ?").toStdString(),
                                         {translate("Yes").toStdString(), translate("No").toStdString()});
    // Closing the question counts as No.
    if (answer != 0) return;
    // Takes the brush out of the views before the pixels are wiped underneath it.
    stopDrawing(true, true);
    if (m_seedFrame)
        if (MemImage* memory = m_seedFrame->mem()) {
            // Frees the whole focused frame, accepted objects included, not just the seeds of the
            // current object. Other frames of the map keep their labels.
            std::memset(memory->data(), 0, std::size_t(memory->byteSize()));
            m_seedFrame->setDirtyMem();
        }
    setAcceptButtonsVisible(false);
    repaint();
}

// Starts over when the map the algorithm works on is deleted by the host; a signal about other
// data is ignored. Pointers to the deleted map are dropped before createLabelMap runs. For a map
// of the host m_algorithmOwnsLabelMaps is false, so the new map is kept by the panel as the
// replacement.
void InteractiveSegmentationController::dataDeleted(Data const* data) {
    if (!data || !m_algorithm || data != m_algorithm->labels()) return;
    logMessage(Log::Warning, "Labels Deleted ! Restarting from scratch...");
    // From here on the map counts as the panel's own work: it can be exported as a label map and
    // is reported by unsavedLabelMaps.
    m_labelMapGiven = false;
    m_algorithm->keepWhatTheContourCovers(false);
    m_algorithm->setLabels(nullptr);
    m_labelMap = nullptr;
    m_acceptUndo->clear();
    m_acceptedStep.reset();
    m_seedFrame.reset();
    m_renderer->setLabelMap(nullptr);
    createLabelMap();
    selectionChanged();
}

// ---------------------------------------------------------------------------------------------
// Settings

void InteractiveSegmentationController::configure(Properties const* properties) {
    // A key that is missing leaves its widget alone. The widgets are set and not the algorithm, so
    // the connected slots carry a changed value further, as if the user had moved the slider.
    if (!properties) return;
    Ui_InteractiveSegmentationController& ui = *m_ui;
    int value = 0;
    if (properties->param("adaptiveness", value)) ui.horizontalSliderAdaptiveness->setValue(value);
    // Reverses the formula of configuration: with four levels a stored 2 puts the slider at 4 - 2
    // + 1 = 3, and slider 3 is stored as 2 again.
    if (properties->param("pyramidMinLevel", value) && m_algorithm)
        ui.sliderResolution->setValue(m_algorithm->numLevels - value + 1);
    std::string model;
    if (properties->param("predictionModel", model)) {
        ui.lineEditPredictionConfig->setText(QString::fromStdString(model));
        // The key fills the "Predict" tab, which comes forward when it is there.
        if (m_tabBar && m_predictTabShown) m_tabBar->setCurrentIndex(3);
    }
    if (properties->param("predictionInMargin", value)) ui.spinBoxInMargin->setValue(value);
    if (properties->param("predictionOutMargin", value)) ui.spinBoxOutMargin->setValue(value);
}

void InteractiveSegmentationController::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("adaptiveness", m_ui->horizontalSliderAdaptiveness->value());
    // Four levels are assumed when there is no algorithm to ask, so that the slider position can
    // still be written.
    int const levels = m_algorithm ? m_algorithm->numLevels : 4;
    properties->setParam("pyramidMinLevel", levels - m_ui->sliderResolution->value() + 1);
}

void InteractiveSegmentationController::setIcons() {
    Ui_InteractiveSegmentationController& ui = *m_ui;
    // A QIcon made from a missing file reports no error, so a small pixmap is requested as the
    // test. When it is empty the widget keeps the look it has from the form.
    auto const setResourceIcon = [](auto* widget, char const* path) {
        QIcon const icon(path);
        if (!icon.pixmap(16, 16).isNull()) widget->setIcon(icon);
    };
    // In a volume the same button draws a diagonal instead of a contour, so both its icon and its
    // text change. The contour icon serves as the test for both cases.
    if (!QIcon(":/ButtonDrawContour.png").pixmap(16, 16).isNull()) {
        if (isVolume()) {
            ui.pushButtonContour->setIcon(QIcon(":/AnnotLine.png"));
            ui.pushButtonContour->setText(translate("Draw Largest Diagonal"));
        } else {
            ui.pushButtonContour->setIcon(QIcon(":/ButtonDrawContour.png"));
        }
    }
    setResourceIcon(ui.pushButtonRemoveContour, ":/ButtonRemoveContour.png");
    setResourceIcon(ui.pushButtonConvertContour, ":/IconLabel.png");
    ui.pushButtonDrawIn->setIcon(QtHelpers::generateMultiSizeIcon("ButtonBrush.png"));
    ui.pushButtonDrawOut->setIcon(QtHelpers::generateMultiSizeIcon("ButtonBrush.png"));
    ui.pushButtonErase->setIcon(QtHelpers::generateMultiSizeIcon("ButtonErase.png"));
    ui.pushButtonClear->setIcon(QtHelpers::generateMultiSizeIcon("ButtonClear.png"));
    ui.pushButtonRunSeg->setIcon(QtHelpers::generateMultiSizeIcon("ButtonCompute.png"));
    ui.pushButtonExportLabelMap->setIcon(QtHelpers::generateMultiSizeIcon("ButtonExportLabel.png"));
    ui.pushButtonExportAnnotation->setIcon(QtHelpers::generateMultiSizeIcon("ButtonExport.png"));
    if (QIcon const in(":/IconLabelIn.png"); !in.pixmap(16, 16).isNull())
        ui.comboBox_stats->setItemIcon(0, in);
    if (QIcon const out(":/IconLabelOut.png"); !out.pixmap(16, 16).isNull())
        ui.comboBox_stats->setItemIcon(1, out);
    setResourceIcon(ui.pushButtonAccept, ":/IconOK.png");
    setResourceIcon(ui.pushButtonAcceptContinue, ":/PlusIcon.png");
}

// ---------------------------------------------------------------------------------------------
// Seed brush

void InteractiveSegmentationController::startDrawing(int mode) {
    // Mode 1 paints inside seeds, 2 outside seeds and 0 erases; -1 in m_drawMode means that no
    // mode is on.
    if (!m_algorithm || !m_labelMap || !m_algorithm->image()) return;
    // toggleDrawMode has already stopped the former mode; this covers a direct call, so that the
    // brush is taken out of the views before it is added again.
    if (m_drawMode >= 0) stopDrawing(true, true);
    m_drawMode = mode;
    // Built on first use and kept for later modes. Label, colour and radius are set anew below for
    // the mode, while the protected labels and the adaptiveness stay in the painter between modes.
    if (!m_brush) {
        auto circle = std::make_unique<GlCircle>();
        circle->setEditable(false);
        circle->setLabelVisible(false);
        auto handler = std::make_unique<LabelingManipulator>(*m_algorithm->image(), *m_labelMap, circle.get(),
                                                             LabelingManipulator::Draw);
        handler->painter.setAdaptiveness(float(m_ui->horizontalSliderBrushAdaptiveness->value()) / 100.0f);
        bool const avoid = m_ui->checkBoxAvoidOtherLabels->isChecked();
        // Starts at 1 because 0 marks free pixels, which the brush must be able to paint with the
        // option switched on.
        for (int value = 1; value <= 255; ++value)
            handler->painter.setPreserveLabel((unsigned char)value, avoid);
        handler->undoAvailableChanged.connect(this, [this](bool available) {
            m_ui->pushButtonUndo->setEnabled(available);
            if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
        });
        // Control alone with the wheel changes the brush size. It goes through the spin box, whose
        // range limits the value and whose slot passes it to the painter. With other modifiers, or
        // none, the event is handed back unconsumed.
        handler->wheelHandler = [this](bool up, int modifiers) {
            if (modifiers != GUI::InputEvent::ControlModifier) return GUI::EventResult();
            m_ui->spinBoxSize->setValue(m_ui->spinBoxSize->value() + (up ? 1 : -1));
            return GUI::EventResult::consumed();
        };
        // The handler already holds the circle's raw pointer. Moving the unique pointers hands
        // over ownership but leaves both objects where they are, so that pointer stays valid.
        m_brush = std::make_unique<BrushViewObject>(std::move(circle), std::move(handler));
    }
    LabelingManipulator* handler = manipulator();
    // Cleared so that stopDrawing reports the strokes made from here on.
    handler->labelsModified = false;
    int const object = objectLabel();
    std::vector<Eigen::Vector3f> const& colors = m_renderer->colors();
    // Entry i of the colour table is label i + 1; labels past the table take its last entry.
    auto const colorOf = [&colors](int label) {
        if (colors.empty() || label < 1) return Eigen::Vector3d(1, 1, 0);
        // With three colours in the table label 2 takes entry 1, while label 9 is cut to the last
        // one, entry 2. The final eval turns Eigen's cast expression into a plain vector, so that
        // both returns of the lambda have the same type.
        return colors[std::min(std::size_t(label - 1), colors.size() - 1)].cast<double>().eval();
    };
    if (mode == 1) {
        indicator()->setColor(colorOf(object));
        handler->setLabel(object);
    } else if (mode == 2) {
        indicator()->setColor(colorOf(object + 1));
        handler->setLabel(object + 1);
    } else {
        indicator()->setColor(mode == 0 ? Eigen::Vector3d(1, 1, 1) : Eigen::Vector3d(1, 1, 0));
        // Erasing is painting with 0, the value of a free pixel.
        handler->setLabel(0);
    }
    // The spin box holds a diameter: size 10 becomes a radius of 5 pixels.
    handler->painter.setRadiusPixels(float(m_ui->spinBoxSize->value()) * 0.5f);
    for (InteractiveView* view : m_views) view->addViewObject(m_brush.get());
    // The first stroke would make the figures stale, so they are blanked until stopDrawing or a
    // run counts again.
    resetStats();
    // Edit > Undo reaches the brush's last stroke while it is in the views.
    if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
    repaint();
}

// The common end of a paint mode and the gate before a run, an accept or a clear. It resets the
// buttons, takes the brush out of the views, moves the brush's modified flag into
// m_labelsModified, and then prepares the algorithm and refreshes the statistics as asked. It does
// the same work when no mode was on. Without a brush the flag ends up false.
void InteractiveSegmentationController::stopDrawing(bool updateStatistics, bool prepare) {
    m_drawMode = -1;
    m_ui->pushButtonDrawIn->setChecked(false);
    m_ui->pushButtonDrawOut->setChecked(false);
    m_ui->pushButtonErase->setChecked(false);
    m_labelsModified = false;
    if (m_brush) {
        // While strokes are painted the handler alone knows about them; from here the panel's own
        // flag tells updateStats and the accept.
        m_labelsModified = manipulator()->labelsModified;
        for (InteractiveView* view : m_views) view->removeViewObject(m_brush.get());
        if (MainWindowBase* window = mainWindow()) window->undoHistoryChanged();
    }
    QProgressDialog* dialog =
        QtHelpers::createProgressDialog(translate("Updating..."), translate(kTitle), this);
    // Qt holds a progress dialog back for a few seconds by default; zero lets it appear at once.
    dialog->setMinimumDuration(0);
    dialog->show();
    // Lets the dialog appear; clicks that arrive meanwhile find the panel busy and are dropped.
    m_busy = true;
    QCoreApplication::processEvents();
    m_busy = false;
    // The size estimate follows the preparation, since new seeds can change the crop that a run
    // works on.
    if (prepare && m_algorithm) {
        m_algorithm->prepareForComputation();
        onMemoryEstimationChange();
    }
    if (m_labelsModified && updateStatistics) updateStats();
    dialog->hide();
    // Deleted from the event loop and not at once, because events for the dialog may still be
    // queued.
    dialog->deleteLater();
    repaint();
}

// Makes the three buttons behave like a group that can also be switched off. Pressing "in" while
// it is active stops drawing and prepares the algorithm. Pressing "out" at that moment stops the
// inside brush without preparing and starts the outside one.
void InteractiveSegmentationController::toggleDrawMode(int mode, QPushButton* button) {
    if (busy()) return;
    // Another mode's button goes through "off" without preparing; the own button prepares.
    int const previous = m_drawMode;
    stopDrawing(previous != -1, previous == mode);
    if (previous == mode) return;
    // stopDrawing has unchecked the three buttons, the one just clicked among them, so it is
    // checked again here.
    button->setChecked(true);
    startDrawing(mode);
}

void InteractiveSegmentationController::onDrawIn() {
    toggleDrawMode(1, m_ui->pushButtonDrawIn);
}

void InteractiveSegmentationController::onDrawOut() {
    toggleDrawMode(2, m_ui->pushButtonDrawOut);
}

void InteractiveSegmentationController::onDrawErase() {
    toggleDrawMode(0, m_ui->pushButtonErase);
}

// Returns whether the key was used. The swap goes through the slot of the other button, so
// buttons, colour and label change together. While erasing, or with no mode on, the space key is
// left to the widget that has the focus.
bool InteractiveSegmentationController::handleKey(int key) {
    // Only this panel's active paint brush takes the key.
    if (key != Qt::Key_Space || (m_drawMode != 1 && m_drawMode != 2) || busy()) return false;
    if (m_drawMode == 1)
        onDrawOut();
    else
        onDrawIn();
    return true;
}

// Without a brush nothing is lost: startDrawing reads the spin box when a mode begins.
void InteractiveSegmentationController::onSetSize(int size) {
    if (LabelingManipulator* handler = manipulator()) handler->painter.setRadiusPixels(float(size) * 0.5f);
}

void InteractiveSegmentationController::onSetTransparency(int val) {
    m_ui->labelTransparency->setText(QString::number(val));
    // The slider counts in percent: 50 becomes an opacity of 0.5.
    m_renderer->setOpacity(val / 100.0);
    repaint();
}

// The painter takes a fraction, so 50 is handed on as 0.5. A change made before the brush exists
// is picked up from the slider when startDrawing builds it.
void InteractiveSegmentationController::onSetBrushAdaptiveness(int val) {
    m_ui->labelAdaptiveness->setText(QString::number(val));
    if (LabelingManipulator* handler = manipulator()) handler->painter.setAdaptiveness(float(val) / 100.0f);
    repaint();
}

// Updates an existing brush over the same label range as startDrawing; without a brush the check
// box is read there later.
void InteractiveSegmentationController::onToggleAvoidOtherLabels(bool flag) {
    if (LabelingManipulator* handler = manipulator())
        for (int value = 1; value <= 255; ++value)
            handler->painter.setPreserveLabel((unsigned char)value, flag);
    repaint();
}

// Two things can be taken back, a brush stroke and an accept, and either one is enough. While
// stopDrawing lets events through neither is offered, since the frame is about to be prepared.
bool InteractiveSegmentationController::canUndo() const {
    if (m_busy) return false;
    LabelingManipulator const* handler = manipulator();
    return (handler && handler->undoAvailable()) || (m_acceptUndo && m_acceptUndo->canUndo());
}

bool InteractiveSegmentationController::undo() {
    if (!canUndo()) return false;
    // The brush's last stroke, as the panel's Undo takes it back; else the last accept.
    if (LabelingManipulator* handler = manipulator(); handler && handler->undoAvailable()) {
        onUndo();
        return true;
    }
    // Emptied before the pixels are restored, so the step is used up even when the frame undo
    // fails, and a later undo cannot apply it to pixels it does not belong to.
    std::optional<AcceptedStep> step = std::exchange(m_acceptedStep, std::nullopt);
    if (!m_acceptUndo->undo()) return false;
    // The panel as it was before the accept, so that the result can be accepted again.
    if (step && m_algorithm) {
        m_algorithm->setCurrentObjectLabel(step->objectLabel, step->frame);
        m_algorithm->restoreLabelSnapshot(std::move(step->snapshot));
        setAcceptButtonsVisible(step->buttonsShown);
    }
    m_labelsModified = true;
    updateStats();
    m_labelsModified = false;
    repaint();
    return true;
}

// The panel's button takes back a brush stroke and leaves an accept alone; undo chooses between
// the two.
void InteractiveSegmentationController::onUndo() {
    if (busy()) return;
    if (LabelingManipulator* handler = manipulator()) handler->undo();
    repaint();
}

// ---------------------------------------------------------------------------------------------
// Statistics and processing settings

QString InteractiveSegmentationController::memoryText(std::uint64_t bytes) {
    // Decimal units, cut to whole kilobytes first: 1,000,000 bytes still read "~1000 KB",
    // 2,400,000 read "~2 MB" and 1,500,000,000 read "~1.5 GB". Zero means that there is no
    // estimate to show.
    if (bytes == 0) return "N/A";
    if (bytes <= 1000) return "~" + QString::number(bytes) + " B";
    std::uint64_t const kilo = bytes / 1000;
    if (kilo <= 1000) return "~" + QString::number(kilo) + " KB";
    double const mega = double(kilo) / 1000.0;
    if (mega > 1000.0) return "~" + QString::number(mega / 1000.0, 'f', 1) + " GB";
    return "~" + QString::number(mega, 'f', 0) + " MB";
}

// The larger unit starts above 10000 in both cases, but the divisor differs: 25000 mm² read 250
// cm², while 25000 mm³ read 25 cm³.
QString InteractiveSegmentationController::sizeText(double size, bool volume) {
    if (!volume) return size > 10000 ? QString("%1 cm²").arg(size / 100.0) : QString("%1 mm²").arg(size);
    return size > 10000 ? QString("%1 cm³").arg(size / 1000.0) : QString("%1 mm³").arg(size);
}

// Adds a half and cuts: 2.718 becomes 271.8, then 272.3, then 272, and comes back as 2.72.
double InteractiveSegmentationController::twoDecimals(double value) {
    return std::trunc(value * 100.0 + 0.5) / 100.0;
}

// Position 1 gives the spacing itself, and 2.5 further positions add one more spacing. With a mean
// spacing of 0.5, position 6 gives 5 / 2.5 + 1 = 3 spacings, which is 1.5.
double InteractiveSegmentationController::exportResolutionFor(int sliderValue, double meanSpacing) {
    return ((sliderValue - 1) / 2.5 + 1.0) * meanSpacing;
}

// The fourth power gives fine control over small counts: position 50 is 0.5 to the fourth, or
// 0.0625, which makes 62,500 out of 1,000,000 pixels. Position 0 gives none and 100 gives one per
// pixel.
std::uint32_t InteractiveSegmentationController::superpixelCountFor(std::uint64_t pixels, int sliderValue) {
    double const s = sliderValue / 100.0;
    return std::uint32_t(std::trunc(double(pixels) * s * s * s * s + 0.5));
}

// Blanks the computation size as well; onMemoryEstimationChange fills that in again after the next
// preparation.
void InteractiveSegmentationController::resetStats() {
    m_ui->labelIntensities->setText("N/A");
    m_ui->labelIntensities2->setText("N/A");
    m_ui->labelSurface->setText("N/A");
    m_ui->labelComputationSize->setText("N/A");
}

bool InteractiveSegmentationController::statsVisible() const {
    return m_ui->groupBoxShowStatistics->isChecked();
}

// The labels are the same but another row is wanted, so the flag is raised to get past the first
// test of updateStats.
void InteractiveSegmentationController::onChangeStats() {
    m_labelsModified = true;
    updateStats();
}

// Does nothing while the statistics are folded away or no change is pending, which saves the
// passes over the pixels. Callers therefore raise m_labelsModified when they need fresh figures.
void InteractiveSegmentationController::updateStats() {
    if (!m_labelsModified || !statsVisible() || !m_algorithm) return;
    std::vector<std::vector<double>> const rows = m_algorithm->getStatistics(m_seedFrame.get());
    if (rows.empty()) {
        resetStats();
        return;
    }
    // The rows come one per label present, ascending; the choice picks the object's or the
    // background's row by label value, whatever else the frame holds.
    std::vector<int> const labels = presentLabels(m_seedFrame.get());
    int const object = objectLabel();
    int const wanted = m_ui->comboBox_stats->currentIndex() == 0 ? object : (object + 1) & 0xff;
    std::vector<double> row(rows.front().size(), 0.0);
    // The rows do not carry their label, so a row is found by the position of its label in the
    // ascending list, which works just when both have the same length. With labels 1, 2 and 5
    // present, the background of object 1 is label 2 and takes the second row. Otherwise the row
    // of zeros stands.
    if (labels.size() == rows.size()) {
        auto const found = std::find(labels.begin(), labels.end(), wanted);
        if (found != labels.end()) row = rows[std::size_t(found - labels.begin())];
    }
    // Rounded before the size is tested: a size of 0.004 becomes 0, and the intensities then read
    // as not available.
    for (double& value : row) value = twoDecimals(value);
    bool const volume = m_seedFrame && m_seedFrame->descriptor().dimension() == 3;
    double const size = row.empty() ? 0.0 : row[0];
    m_ui->labelSurface->setText(sizeText(size, volume));
    // Column 0 is the size, followed by mean, standard deviation, minimum and maximum. A label
    // without pixels has no intensities to show, and a row of fewer than five columns does not
    // hold them.
    if (size > 0 && row.size() >= 5) {
        m_ui->labelIntensities->setText(translate("Mean: %1  / S. Dev.: %2").arg(row[1]).arg(row[2]));
        m_ui->labelIntensities2->setText(translate("Minimum: %1  /  Maximum:  %2").arg(row[3]).arg(row[4]));
    } else {
        m_ui->labelIntensities->setText(translate("N/A"));
        m_ui->labelIntensities2->setText(translate("N/A"));
    }
    m_labelsModified = false;
}

// Written straight into the algorithm, so the next run uses it without a further step.
void InteractiveSegmentationController::onAdaptivenessChange(int value) {
    if (m_algorithm) m_algorithm->adaptiveness = double(value);
}

// Updates the text beside the slider; the value itself is read from the slider when an annotation
// is exported.
void InteractiveSegmentationController::onSmoothnessChange(int value) {
    m_ui->labelSmoothness->setText(QString::number(value));
}

// Uses the same formula as onRunSeg, so the figure shown is for the run that the present slider
// position would start. The algorithm's minLevel is left alone until that run.
void InteractiveSegmentationController::onMemoryEstimationChange() {
    if (!m_algorithm) return;
    int const level = m_algorithm->numLevels - m_ui->sliderResolution->value() + 1;
    m_ui->labelComputationSize->setText(memoryText(m_algorithm->memoryEstimation(level)));
}

std::uint32_t InteractiveSegmentationController::getSuperpixelsSetting() const {
    MemImage const* memory = m_algorithm && m_algorithm->image() ? m_algorithm->image()->mem(-1) : nullptr;
    if (!memory) return 0;
    return superpixelCountFor(memory->elementCount(), m_ui->horizontalSliderSuperpixels->value());
}

void InteractiveSegmentationController::onSuperpixelsChange(int) {
    m_ui->labelSuperpixels->setText(QString::number(getSuperpixelsSetting()));
}

// The distance between slices has no meaning for a flat image and is left out of the mean: a
// spacing of 0.5, 0.5 and 5 gives 0.5 in 2D, where the mean of the three would be 2. Without a
// frame the answer is 1.
double InteractiveSegmentationController::getExportResolutionSetting() const {
    SharedImage const* frame = m_algorithm && m_algorithm->image() ? m_algorithm->image()->get(-1) : nullptr;
    if (!frame) return 1.0;
    Eigen::Vector3d const spacing = frame->descriptor().spacing;
    double const meanSpacing =
        frame->descriptor().dimension() == 2 ? (spacing.x() + spacing.y()) / 2.0 : spacing.sum() / 3.0;
    return exportResolutionFor(m_ui->horizontalSliderResolution->value(), meanSpacing);
}

void InteractiveSegmentationController::onResolutionChange(int) {
    m_ui->labelResolution->setText(QString::number(getExportResolutionSetting(), 'f', 2) + " mm");
}

int InteractiveSegmentationController::exportResolution() const {
    return m_ui->horizontalSliderResolution->value();
}

void InteractiveSegmentationController::setExportResolution(int value) {
    m_ui->horizontalSliderResolution->setValue(value);
}

int InteractiveSegmentationController::exportSmoothness() const {
    return m_ui->horizontalSliderSmoothness->value();
}

void InteractiveSegmentationController::setExportSmoothness(int value) {
    m_ui->horizontalSliderSmoothness->setValue(value);
}

// ---------------------------------------------------------------------------------------------
// Contours, initialisation and export

void InteractiveSegmentationController::removeAnnotation(InteractiveObject*& annotation) {
    // The member is cleared before the model is asked, because the removal sends
    // annotationRemovedSignal, whose handler in init looks at these same members. With nothing to
    // remove the call ends at the null test.
    InteractiveObject* const removed = annotation;
    annotation = nullptr;
    if (!removed) return;
    if (MainWindowBase* window = mainWindow())
        if (window->annotationModel().remove(removed, true)) return;
    // Reached without a window, or when the model did not remove the object; nobody else is then
    // left to delete it.
    delete removed;
}

void InteractiveSegmentationController::onRemoveContour() {
    if (busy()) return;
    removeAnnotation(m_diagonal);
    removeAnnotation(m_contour);
    m_ui->pushButtonRemoveContour->setEnabled(false);
    m_ui->pushButtonConvertContour->setEnabled(false);
    repaint();
}

void InteractiveSegmentationController::onDrawContour() {
    if (busy() || !m_algorithm) return;
    MainWindowBase* window = mainWindow();
    DisplayWidgetMulti* display = displayWidget();
    // An annotation needs a view that shows the image. The test comes before the former drawing is
    // removed, so a refusal leaves that drawing in place.
    if (!window || !display || display->dataViews(m_algorithm->image(), 0).empty()) {
        std::string const text =
            "Cannot add annotation to data set. Selected data set is not displayed in any views";
        GUI::Dialogs::instance().information(this, translate("Add annotation").toStdString(),
                                             translate(text.c_str()).toStdString());
        logMessage(Log::Warning, text);
        return;
    }
    // Keeps the panel to one drawing at a time. Without it the assignment below would overwrite
    // the pointer to the former one, which could then no longer be removed from here.
    onRemoveContour();
    AnnotationModel& model = window->annotationModel();
    // The common handle for the steps after the branch; m_contour or m_diagonal remembers which
    // kind was made, and onConvertContour decides by them.
    InteractiveObject* annotation = nullptr;
    SharedImage const* frame = m_algorithm->image()->get(-1);
    if (frame && frame->descriptor().dimension() == 2) {
        auto* line = new GlPolyLine;
        line->setName("Contour");
        Manipulator* manipulator = model.createDefaultManipulator(line);
        annotation = m_contour = new Interactive<GlPolyLine, Manipulator>(line, manipulator, true);
    } else {
        auto* line = new GlLine;
        line->setName("Diagonal");
        Manipulator* manipulator = model.createDefaultManipulator(line);
        annotation = m_diagonal = new Interactive<GlLine, Manipulator>(line, manipulator, true);
    }
    if (auto* pointBased = dynamic_cast<PointBasedAnnotationManipulator*>(annotation->manipulator()))
        pointBased->setInteractionMode(1, false);
    model.add(annotation, m_algorithm->image(), -1);
    m_ui->pushButtonConvertContour->setEnabled(true);
    m_ui->pushButtonRemoveContour->setEnabled(true);
    setAcceptButtonsVisible(false);
    repaint();
}

// Turns the drawn shape into seeds, a contour in a flat image and a diagonal in a volume, and then
// removes the drawing. A shape of the other kind is ignored.
void InteractiveSegmentationController::onConvertContour() {
    if (busy() || !m_algorithm) return;
    if (!m_contour && !m_diagonal) return;
    if (!isVolume()) {
        if (!m_contour) return;
        auto const* line = static_cast<GlPointBasedAnnotation const*>(m_contour->object());
        std::vector<Eigen::Vector3d> const points = line->points();
        double bandWidth = 0.0;
        if (!points.empty()) {
            // The bounding box in x and y sets the free band: a fifth of its shorter side, so a
            // contour 40 wide and 100 high gets a band of 8. The band thus grows and shrinks with
            // the drawn object.
            Eigen::Vector2d lower = points.front().head<2>();
            Eigen::Vector2d upper = lower;
            for (Eigen::Vector3d const& point : points) {
                lower = lower.cwiseMin(point.head<2>());
                upper = upper.cwiseMax(point.head<2>());
            }
            Eigen::Vector2d const extent = upper - lower;
            bandWidth = std::min(extent.x(), extent.y()) / 5.0;
        }
        // A conversion that fails (logged) keeps the drawn contour for another try.
        if (!m_algorithm->convertContourToLabels2D(points, m_seedFrame.get(), bandWidth)) return;
    } else {
        if (!m_diagonal) return;
        auto const* line = static_cast<GlPointBasedAnnotation const*>(m_diagonal->object());
        m_algorithm->convertDiameterToLabels3D(line->points(), m_seedFrame.get());
    }
    m_labelsModified = true;
    onRemoveContour();
    m_ui->pushButtonConvertContour->setEnabled(false);
    updateStats();
    repaint();
}

// Offers what can serve as a starting shape: the surfaces in the data model for a volume,
// polylines and splines for a flat image. The entries carry a name and not a pointer, so an object
// deleted while the menu is open leaves nothing dangling. initFromSegmentation looks the name up
// again and takes the first match when two objects share it.
void InteractiveSegmentationController::onInitFromSegmentation() {
    if (busy() || !m_algorithm) return;
    MainWindowBase* window = mainWindow();
    GUI::Menu menu;
    if (window) {
        if (isVolume()) {
            for (Mesh* mesh : window->dataModel().getAll(0, 0).getSurfaces()) {
                QString const name = QString::fromStdString(mesh->name());
                menu.addAction(mesh->name(), [this, name] { initFromSegmentation(name); });
            }
        } else {
            for (InteractiveObject* object : window->annotationModel().getAll()) {
                auto const* shape = dynamic_cast<GlPointBasedAnnotation const*>(object->object());
                // A null shape fails both casts too, since a dynamic_cast of null gives null; past
                // this test the shape can be used.
                if (!dynamic_cast<GlPolyLine const*>(shape) && !dynamic_cast<GlSpline const*>(shape))
                    continue;
                QString const name = QString::fromStdString(shape->name());
                menu.addAction(shape->name(), [this, name] { initFromSegmentation(name); });
            }
        }
    }
    // Keeps the menu from being empty. Choosing the placeholder runs through the ordinary lookup
    // with its text as the name.
    if (menu.isEmpty()) {
        QString const none = translate("<None available>");
        menu.addAction(none.toStdString(), [this, none] { initFromSegmentation(none); });
    }
    GUI::Dialogs::instance().execMenu(menu, QCursor::pos(), this);
}

// Looks the chosen name up again, because the object may have gone since the menu was built. The
// branch is chosen by the dimension of the seed frame: a mesh for a volume, a polyline or spline
// otherwise. New seeds are prepared at once, so that the size estimate fits them.
void InteractiveSegmentationController::initFromSegmentation(QString const& name) {
    if (busy() || !m_algorithm) return;
    MainWindowBase* window = mainWindow();
    std::string const text = name.toStdString();
    if (window && m_seedFrame && m_seedFrame->descriptor().dimension() == 3) {
        // Stays null when no surface has that name; the algorithm then answers false and leaves
        // the frame as it was.
        Mesh* surface = nullptr;
        for (Mesh* mesh : window->dataModel().getAll(0, 0).getSurfaces())
            if (mesh->name() == text) {
                surface = mesh;
                break;
            }
        if (m_algorithm->initFromSegmentation(surface, m_ui->doubleSpinBoxNarrowBand->value())) {
            m_algorithm->prepareForComputation();
            onMemoryEstimationChange();
            logMessage(Log::Info, "Initialized from " + text);
        }
    } else if (window) {
        for (InteractiveObject* object : window->annotationModel().getAll()) {
            auto const* shape = dynamic_cast<GlPointBasedAnnotation const*>(object->object());
            if (!dynamic_cast<GlPolyLine const*>(shape) && !dynamic_cast<GlSpline const*>(shape)) continue;
            if (shape->name() != text) continue;
            // The band comes from the spin box here, whereas onConvertContour derives it from the
            // size of the drawn contour.
            m_algorithm->convertContourToLabels2D(shape->points(), m_seedFrame.get(),
                                                  m_ui->doubleSpinBoxNarrowBand->value());
            m_algorithm->prepareForComputation();
            onMemoryEstimationChange();
            break;
        }
    }
    repaint();
}

void InteractiveSegmentationController::onRandomForestSelect() {
    if (busy()) return;
    QString const path =
        QtHelpers::getOpenFilename(this, "lastDir/predictionConfigPath", translate("Set configuration path"),
                                   translate("All Files (*)"));
    // An empty path means that the choice was cancelled; the path entered before is kept.
    if (!path.isEmpty()) m_ui->lineEditPredictionConfig->setText(path);
}

// Does nothing without a configuration path. A failure leaves the seed frame untouched, so the
// earlier preparation still fits and is not repeated.
void InteractiveSegmentationController::onInitFromPrediction() {
    if (busy() || !m_algorithm) return;
    std::string const path = m_ui->lineEditPredictionConfig->text().toStdString();
    if (path.empty()) return;
    if (m_algorithm->initFromPrediction(path, m_ui->spinBoxInMargin->value(), m_ui->spinBoxOutMargin->value(),
                                        0.5f)) {
        m_algorithm->prepareForComputation();
        onMemoryEstimationChange();
    } else {
        logMessage(Log::Error, "Could not initialize the segmentation");
    }
    repaint();
}

void InteractiveSegmentationController::handOverAlgorithm() {
    MainWindowBase* window = mainWindow();
    if (!window || !m_algorithm) return;
    // A local copy, so that the queued call captures plain pointers and reads no member of the
    // panel.
    Algorithm* algorithm = m_algorithm;
    // Queued on the panel: the application may replace or close panels while it takes the
    // algorithm, so nothing may run here after it; a panel gone by then drops the call.
    QtHelpers::runOnMainThread([window, algorithm] { window->openAlgorithm(algorithm, false); }, this);
}

void InteractiveSegmentationController::onExportLabelMap() {
    if (busy() || !m_algorithm) return;
    if (!m_ui->pushButtonAccept->isHidden()) {
        std::string const text =
            translate(
                "A segmentation has been run but not accepted. Do you want to accept it before the "
                "exportation ?")
                .toStdString() +
            "\n" +
            translate("(Important: If you accept the segmentation, the manual seeds will be lost)")
                .toStdString();
        int const answer = GUI::Dialogs::instance().message(
            GUI::Dialogs::Question, this, kTitle, text,
            {translate("Accept and Export Label Map").toStdString(), translate("Export Seeds").toStdString(),
             translate("Cancel").toStdString()});
        // Cancel and a closed question end here. Answer 1 exports the seed frame as it stands, and
        // 0 accepts first.
        if (answer != 0 && answer != 1) return;
        if (answer == 0) acceptSegmentation(true);
    }
    // Tested after the question, so that an accept still reaches a map of the host. Such a map
    // needs no copy, since its owner already has it in the list.
    if (m_labelMapGiven) {
        logMessage(Log::Warning, "The label map is already in the data list.");
        return;
    }
    SharedImageSet const* labels = m_algorithm->labels();
    if (!labels) return;
    auto exported = std::make_unique<SharedImageSet>();
    // The frames are cloned, so painting on in the panel does not change what was exported. The
    // contour marker is cleared in the clones alone, and the panel's own frame keeps showing it.
    for (int i = 0; i < labels->size(); ++i) {
        std::shared_ptr<SharedImage> frame = labels->get(i)->clone();
        if (frame) clearContourMarker(*frame);
        exported->add(frame);
    }
    exported->setModality(Data::LABEL);
    if (MainWindowBase* window = mainWindow()) {
        window->dataModel().add(std::move(exported), translate("Labels").toStdString());
        // The copy in the data model now holds this work; the window asks about that copy.
        m_exported = SetChangeMark(*labels);
        handOverAlgorithm();
    }
}

std::vector<SharedImageSet*> InteractiveSegmentationController::unsavedLabelMaps() {
    // Three things keep a map out of the answer: it belongs to the host, it has not changed since
    // the last export, or it holds no labels.
    SharedImageSet* labels = m_algorithm && !m_labelMapGiven ? m_algorithm->labels() : nullptr;
    if (!labels || !m_exported.changed(*labels) || !Seg::holdsLabels(*labels)) return {};
    return {labels};
}

std::unique_ptr<SharedImageSet> InteractiveSegmentationController::labelMapToSave(
    SharedImageSet const& labelMap) {
    // Saved as "Export as Label Map" hands it out: a result not accepted leaves its contour in the
    // seed frame, which the panel keeps for the next run.
    std::unique_ptr<SharedImageSet> copy = AlgorithmController::labelMapToSave(labelMap);
    if (copy)
        for (int i = 0; i < copy->size(); ++i) clearContourMarker(*copy->get(i));
    return copy;
}

// Compared by address: the record belongs to the host's own map and not to a copy with the same
// pixels. For a map that is not the host's the answer is false; labelMapToSave clears the marker
// from that kind of copy.
bool InteractiveSegmentationController::holdsMarksIn(SharedImageSet const& labelMap) const {
    RunContourMarker const* marker = m_algorithm ? m_algorithm->contourMarker() : nullptr;
    return marker && marker->drawn() && m_labelMapGiven && &labelMap == m_labelMap;
}

// The test looks at the original, the change goes into the copy: saved pixels lose the contour
// while the views keep it.
void InteractiveSegmentationController::removeMarks(SharedImageSet const& labelMap,
                                                    SharedImageSet& copy) const {
    if (holdsMarksIn(labelMap)) m_algorithm->contourMarker()->removeFrom(copy);
}

// Exports the result as splines in a flat image and as a mesh with its own annotation in a volume.
// The contour or mesh is extracted by the algorithm from its result, so the label frame needs no
// burn-in beforehand.
void InteractiveSegmentationController::onExportAnnotation() {
    if (busy() || !m_algorithm) return;
    // Passes false to end drawing and settle a pending change of the seeds while the labels stay
    // as they are; burning in would replace the manual seeds.
    if (!m_ui->pushButtonAccept->isHidden()) acceptSegmentation(false);
    if (!m_algorithm->labels() || !m_algorithm->labels()->get(-1)) return;
    MainWindowBase* window = mainWindow();
    Progress::Task task(window ? window->progress() : nullptr, 100, "Exporting as annotation...");
    task.setCurrentStep(10);
    double const smoothness = m_ui->horizontalSliderSmoothness->value();
    double const resolution = getExportResolutionSetting();
    bool const close = m_ui->checkBoxCloseAnnotation->isChecked();
    SharedImage const* frame = m_algorithm->image()->get(-1);
    if (frame && frame->descriptor().dimension() == 2) {
        // The panel's own drawing goes before the new splines come in, which carry the same name
        // "Contour".
        onRemoveContour();
        auto const contours = m_algorithm->extractSegmentation2D(smoothness, resolution, close);
        if (window)
            for (auto const& contour : contours) {
                auto* spline = new GlSpline;
                spline->setPoints(contour);
                spline->setName("Contour");
                spline->setClosed(close);
                Manipulator* manipulator = window->annotationModel().createDefaultManipulator(spline);
                window->annotationModel().add(
                    new Interactive<GlSpline, Manipulator>(spline, manipulator, true), m_algorithm->image(),
                    -1);
            }
    } else {
        std::unique_ptr<Mesh> mesh = m_algorithm->extractSegmentation3D(smoothness, resolution, close);
        task.setCurrentStep(80);
        if (!mesh) {
            logMessage(Log::Error, "Error in the mesh generation");
        } else {
            double const volume = MeshProcessing::Statistics::computeVolume(mesh.get());
            if (volume >= 0) {
                std::ostringstream line;
                line << "Volume of the mesh: " << volume << "mm³";
                logMessage(Log::Info, line.str());
            }
            if (window) {
                // The drawable and its annotation are set up completely before they reach the
                // views, which happens with the last call of this block.
                auto* glMesh = new GlMesh;
                Manipulator* manipulator = window->annotationModel().createDefaultManipulator(glMesh);
                auto* annotation = new Interactive<GlMesh, Manipulator>(glMesh, manipulator, true);
                glMesh->setName("Segmentation");
                glMesh->setMesh(mesh.get());
                glMesh->setFrontMaterial(Eigen::Vector3f(1, 1, 0), Eigen::Vector3f(1, 1, 0),
                                         Eigen::Vector3f(1, 1, 1), 100);
                glMesh->setBackMaterial(Eigen::Vector3f(0.5f, 0.5f, 0), Eigen::Vector3f(0.5f, 0.5f, 0),
                                        Eigen::Vector3f(1, 1, 1), 100);
                glMesh->setColor(Eigen::Vector4f(0.8f, 0.8f, 0, 1));
                glMesh->setLineColor(Eigen::Vector4f(1, 1, 0, 1));
                glMesh->setLineWidth(2.0f);
                glMesh->setMaterialsEnabled(true);
                // The drawable was given the raw mesh pointer above. Here ownership passes to the
                // data model; the mesh stays at its address, so the drawable's pointer remains
                // valid as long as the model keeps it.
                window->dataModel().add(std::move(mesh), "");
                // The hand-over is queued, so the annotation below is added before the application
                // takes the algorithm and possibly closes this panel.
                handOverAlgorithm();
                window->annotationModel().add(annotation, m_algorithm->image(), -1);
            }
        }
    }
    repaint();
}

}  // namespace Kalvenor
