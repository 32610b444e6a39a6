/*
 * Drives a seeded segmentation from a Qt panel: the widget values are copied into the algorithm
 * when a run starts, and the run's results go to the label map, the data model or the annotations.
 * Construction turns on the record of what the contour covers and follows the image set's focused
 * frame; `init` then wires the buttons and puts one shared label renderer into the views. The
 * renderer points at a label frame that the panel keeps alive, so after label values change a
 * redraw is enough. Teardown runs in a fixed order: contour out of the label map, record off,
 * signal disconnected, renderer out of the views.
 */
#include "segmentation/randomwalker/GraphBasedSegmentationController.h"

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "seg/tools/GlLabelRenderer.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "ui_GraphBasedSegmentationController.h"

namespace Kalvenor {

namespace {

/// The label overlay lets the image show through, as the labeling panels' does at its start.
constexpr double kLabelOpacity = 0.5;

}  // namespace

GraphBasedSegmentationController::GraphBasedSegmentationController(GraphBasedSegmentation* algorithm)
    : QWidget(nullptr),
      AlgorithmController(algorithm),
      m_form(new Ui_GraphBasedSegmentationController),
      m_algorithm(algorithm),
      m_renderer(std::make_unique<GlLabelRenderer>(nullptr)) {
    // Creates the widgets, so it has to run before anything reads a member of `m_form`.
    m_form->setupUi(this);
    m_renderer->setOpacity(kLabelOpacity);
    // Without an algorithm or image set the panel stays inert: no record, no signal connection,
    // and a renderer without a label map.
    if (!m_algorithm || !m_algorithm->imageSet()) return;
    // The label map is the user's: what the runs' contour covers in it comes back when it goes.
    m_algorithm->keepWhatTheContourCovers(true);
    m_algorithm->imageSet()->selectionChangedSignal.connect(
        this, &GraphBasedSegmentationController::followFocusedFrame);
    // The signal reports only later changes, so the frame focused now is fetched by hand.
    followFocusedFrame();
}

GraphBasedSegmentationController::~GraphBasedSegmentationController() {
    // The label map stays in the data list: the contour of the runs is no label of it, and once the
    // panel is gone nothing would take it out again. What it covers comes back.
    if (m_algorithm && m_algorithm->labelSet() && m_algorithm->contourMarker())
        m_algorithm->contourMarker()->removeFrom(*m_algorithm->labelSet());
    // Must follow `removeFrom`: switching the record off forgets the covered values, and the
    // contour could then no longer be replaced by them.
    if (m_algorithm) m_algorithm->keepWhatTheContourCovers(false);
    // The algorithm does not own the image set, so the set can live on after the panel; a focus
    // change would then call into a destroyed object.
    if (m_algorithm && m_algorithm->imageSet())
        m_algorithm->imageSet()->selectionChangedSignal.disconnect(static_cast<SignalReceiver const*>(this));
    // The views are handed a raw pointer, so the renderer has to leave each of them before it is
    // destroyed below.
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->removeObject(m_renderer.get());
    updateViews();
    // Destroyed here, while `m_labelFrame` still holds the frame it points at; by member order the
    // frame would be released first.
    m_renderer.reset();
    // Frees only the struct of widget pointers; the widgets are children of this `QWidget`, whose
    // destructor deletes them.
    delete m_form;
}

void GraphBasedSegmentationController::init() {
    // These string-based connections are matched at run time, so renaming a slot or changing its
    // signature still compiles but leaves the button dead.
    connect(m_form->comboBoxSolver, SIGNAL(currentIndexChanged(int)), this, SLOT(onSetSolver(int)));
    connect(m_form->pushButtonCompute, SIGNAL(clicked()), this, SLOT(onCompute()));
    connect(m_form->pushButtonClear, SIGNAL(clicked()), this, SLOT(onClear()));
    connect(m_form->pushButtonSetLabel, SIGNAL(clicked()), this, SLOT(onSetAsLabel()));
    connect(m_form->pushButtonProbabilities, SIGNAL(clicked()), this, SLOT(onProbabilities()));
    connect(m_form->pushButtonAnnotation, SIGNAL(clicked()), this, SLOT(onExtractAnnotation()));
    connect(m_form->checkBoxSuperpixels, SIGNAL(clicked()), this, SLOT(onSuperpixelsChecked()));
    m_views.clear();
    if (DisplayWidgetMulti* display = displayWidget(); display && m_algorithm->imageSet()) {
        SharedImage const* frame = m_algorithm->imageSet()->get(-1);
        // One slice, or no frame at all, takes the single 2-D view; a volume of, say, 40 slices
        // takes the three slice views.
        if (!frame || frame->descriptor().slices < 2)
            m_views = {static_cast<InteractiveView*>(display->view2D(0))};
        else
            m_views = {display->viewSlice(0), display->viewSlice(1), display->viewSlice(2)};
        // Later loops dereference each entry unchecked, so views the display does not have are
        // dropped here.
        m_views.erase(std::remove(m_views.begin(), m_views.end(), nullptr), m_views.end());
    }
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView()) glView->addObject(m_renderer.get());
    if (SharedImageSet* image = m_algorithm->input().getImage(0, 0); image && mainWindow()) {
        DataList selection;
        selection.add(image);
        mainWindow()->selectData(selection);
    }
    // `clicked` fires only on user action, so the dependent widgets get their first state from
    // this call.
    onSuperpixelsChecked();
}

// One item of the algorithm's input is enough to show the labels; an empty selection hides them.
void GraphBasedSegmentationController::onSelectedDataChanged(DataList const& selection) {
    if (!m_algorithm) return;
    bool visible = false;
    for (Data* data : selection) visible = visible || m_algorithm->input().contains(data);
    for (InteractiveView* view : m_views)
        if (GlView* glView = view->glView())
            visible ? glView->addObject(m_renderer.get()) : glView->removeObject(m_renderer.get());
    updateViews();
}

// Compares addresses, not contents: a copy of the label map does not count, which is why
// `removeMarks` takes the original along with the copy it changes.
bool GraphBasedSegmentationController::holdsMarksIn(SharedImageSet const& labelMap) const {
    return m_algorithm && &labelMap == m_algorithm->labelSet() && m_algorithm->contourMarker() &&
           m_algorithm->contourMarker()->drawn();
}

void GraphBasedSegmentationController::removeMarks(SharedImageSet const& labelMap,
                                                   SharedImageSet& copy) const {
    if (holdsMarksIn(labelMap)) m_algorithm->contourMarker()->removeFrom(copy);
}

void GraphBasedSegmentationController::followFocusedFrame() {
    SharedImageSet const* labels = m_algorithm->labelSet();
    int const frame = m_algorithm->imageSet()->focusedIndex();
    // The label set may have fewer frames than the image: with 3 label frames and focus on index 4
    // the result is null and no labels are drawn. The assignment can release the previous frame,
    // so the renderer must get the new pointer before the next redraw.
    m_labelFrame = labels && frame >= 0 && frame < labels->size() ? labels->getShared(frame) : nullptr;
    m_renderer->setLabelMap(m_labelFrame.get());
    updateViews();
}

void GraphBasedSegmentationController::onSetSolver(int index) {
    // The direct single-precision solver has no iterations.
    m_form->labelIterations->setEnabled(index >= 1);
    m_form->spinBoxIterations->setEnabled(index >= 1);
}

// Only enables or greys out the settings; the check box itself is read when a run starts.
void GraphBasedSegmentationController::onSuperpixelsChecked() {
    bool const on = m_form->checkBoxSuperpixels->isChecked();
    m_form->spinBoxSuperpixels->setEnabled(on);
    m_form->doubleSpinBoxSPAdaptiveness->setEnabled(on);
    m_form->labelSpAdaptiveness->setEnabled(on);
}

void GraphBasedSegmentationController::onCompute() {
    GraphBasedSegmentation& algorithm = *m_algorithm;
    // The combo box index is the solver number itself, so its entries must stay in the order of
    // the algorithm's solver ids.
    algorithm.solverId = m_form->comboBoxSolver->currentIndex();
    algorithm.solverIterations = m_form->spinBoxIterations->value();
    // Fixed here, as the panel offers no widget for it; it replaces the algorithm's looser default
    // of 1e-5.
    algorithm.solverTolerance = 1e-8;
    algorithm.adaptiveness = m_form->doubleSpinBoxAdaptiveness->value();
    algorithm.autoCrop = m_form->checkBoxAutoCrop->isChecked();
    algorithm.numLevels = m_form->spinBoxNumLevels->value();
    algorithm.minLevel = m_form->spinBoxMinLevel->value();
    algorithm.superpixels = m_form->checkBoxSuperpixels->isChecked();
    Properties superpixelSettings;
    superpixelSettings.setParam("Superpixels Number", m_form->spinBoxSuperpixels->value());
    superpixelSettings.setParam("Superpixels Adaptiveness", m_form->doubleSpinBoxSPAdaptiveness->value());
    algorithm.setSuperpixelsConfiguration(&superpixelSettings);
    AlgorithmUtils::compute(algorithm);
    updateViews();
}

void GraphBasedSegmentationController::onClear() {
    m_algorithm->clearResult();
    updateViews();
}

void GraphBasedSegmentationController::onSetAsLabel() {
    // `true` covers the whole frame, not just the crop box: with object label 1, voxels outside
    // the box become 2 unless the snapshot holds another object's label there.
    m_algorithm->convertToLabels(true);
    updateViews();
}

void GraphBasedSegmentationController::onProbabilities() {
    // This takes the set away from the algorithm: a second click adds nothing, and burning in or
    // extracting needs a new run first.
    std::unique_ptr<SharedImageSet> probability = m_algorithm->probabilityImage();
    if (!probability || !mainWindow()) return;
    mainWindow()->dataModel().add(std::move(probability), tr("Probability").toUtf8().toStdString(), nullptr);
}

void GraphBasedSegmentationController::onExtractAnnotation() {
    SharedImageSet* image = m_algorithm->input().getImage(0, 0);
    double const smoothness = m_form->doubleSpinBoxSmoothness->value();
    double const resolution = m_form->doubleSpinBoxExportResolution->value();
    AnnotationModel* annotations = mainWindow() ? &mainWindow()->annotationModel() : nullptr;
    Image const* frame = image ? image->img(-1) : nullptr;
    // A 2-D frame yields one spline per contour; anything else, including a missing frame, goes to
    // the mesh branch.
    if (frame && frame->descriptor().dimension() == 2) {
        std::vector<std::vector<Eigen::Vector3d>> const contours =
            m_algorithm->extractSegmentation2D(smoothness, resolution, true);
        if (contours.empty())
            KALVENOR_LOG(Log::Error, "",
                         "Impossible to generate contours - please run the segmentation first");
        for (auto const& contour : contours) {
            // Tested inside the loop so that an empty result is still logged when there is no main
            // window.
            if (!annotations) break;
            auto* spline = new GlSpline();
            spline->setPoints(contour);
            spline->setName("Contour");
            Manipulator* manipulator = annotations->createDefaultManipulator(spline);
            annotations->add(new Interactive<GlSpline, Manipulator>(spline, manipulator, true), image, -1);
        }
    } else {
        std::unique_ptr<Mesh> mesh = m_algorithm->extractSegmentation3D(smoothness, resolution, true);
        if (!mesh) {
            KALVENOR_LOG(Log::Error, "", "Impossible to generate mesh - please run the segmentation first");
        } else if (annotations) {
            // The move leaves `mesh` empty, so the null test has to come before it.
            auto* overlay = new GlMesh(std::shared_ptr<Mesh const>(std::move(mesh)));
            overlay->setName("Segmentation");
            overlay->setFrontMaterial({1, 1, 0}, {1, 1, 0}, {1, 1, 1}, 100.0f);
            // Half the yellow of the front faces, so the inner side of the surface looks darker.
            overlay->setBackMaterial({0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {1, 1, 1}, 100.0f);
            overlay->setColor(Eigen::Vector4f(0.8f, 0.8f, 0.0f, 1.0f));
            overlay->setLineColor(Eigen::Vector4f(1.0f, 1.0f, 0.0f, 1.0f));
            overlay->setLineWidth(2.0f);
            overlay->setMaterialsEnabled(true);
            Manipulator* manipulator = annotations->createDefaultManipulator(overlay);
            annotations->add(new Interactive<GlMesh, Manipulator>(overlay, manipulator, true), image, -1);
        }
    }
    updateViews();
}

void GraphBasedSegmentationController::updateViews() {
    // Also reached from the constructor and destructor, so a missing display is simply skipped.
    if (displayWidget()) displayWidget()->update();
}

}  // namespace Kalvenor
