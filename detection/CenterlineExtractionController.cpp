/*
 * Connects the parameter form and the annotations of a volume to the centreline extraction.
 * Compute looks for an annotation with at least two points on the input data, offers to start one
 * if there is none, and otherwise passes its points and the form's values to the algorithm before
 * running it. When the algorithm announces output, the centreline becomes a new annotation and,
 * depending on the compute mode, the intermediate images move into the data model. Failures are
 * reported from the status after the run.
 */
#include "detection/CenterlineExtractionController.h"

#include <memory>
#include <string>

#include "detection/CenterlineExtractionAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlPolyLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "ui_CenterlineExtractionController.h"

namespace Kalvenor {

namespace {

constexpr char const* kTitle = "Centerline Extraction";

}  // namespace

CenterlineExtractionController::CenterlineExtractionController(CenterlineExtractionAlgorithm* algorithm)
    : QWidget(nullptr),
      AlgorithmController(algorithm),
      m_ui(new Ui_CenterlineExtractionController),
      m_algorithm(algorithm) {
    m_ui->setupUi(this);
}

// Frees only the form's struct; the widgets created by `setupUi` are children of this widget and
// go with it. The display may already be absent, hence the test.
CenterlineExtractionController::~CenterlineExtractionController() {
    delete m_ui;
    if (displayWidget()) displayWidget()->update();
}

void CenterlineExtractionController::init() {
    connect(m_ui->pushButtonCompute, &QPushButton::clicked, this, &CenterlineExtractionController::onCompute);
    m_algorithm->setProgress(mainWindow() ? mainWindow()->progress() : nullptr);
    // Fills the form with the algorithm's current values. Without it the first Compute would
    // overwrite them with the form's defaults, since each run writes the form back.
    setParametersFromAlgorithm();
}

// "computeMode" has no field in the form and is not written here, so the mode is chosen elsewhere.
void CenterlineExtractionController::setParametersToAlgorithm() {
    Properties properties;
    properties.setParam("Minimum LUT", m_ui->doubleSpinBoxMinI->value());
    properties.setParam("Maximum LUT", m_ui->doubleSpinBoxMaxI->value());
    properties.setParam("Bright", m_ui->checkBoxBright->isChecked());
    properties.setParam("Isotropic Constant", m_ui->doubleSpinBoxSmoothness->value());
    properties.setParam("Centerline Samples", m_ui->spinBoxSamples->value());
    properties.setParam("Cropping Margin", m_ui->doubleSpinBoxMargins->value());
    properties.setParam("Working Resolution", m_ui->doubleSpinBoxResolution->value());
    m_algorithm->configure(&properties);
}

void CenterlineExtractionController::setParametersFromAlgorithm() {
    Properties properties;
    m_algorithm->configuration(&properties);
    // Reads each setting as a double, with the widget's present value as the fallback, so a
    // missing key leaves its field as it is. Spin boxes round to their decimals and clamp to their
    // range, and the next Compute sends back that adjusted value.
    auto number = [&properties](char const* key, double fallback) {
        double value = fallback;
        properties.param(key, value);
        return value;
    };
    m_ui->doubleSpinBoxMinI->setValue(number("Minimum LUT", m_ui->doubleSpinBoxMinI->value()));
    m_ui->doubleSpinBoxMaxI->setValue(number("Maximum LUT", m_ui->doubleSpinBoxMaxI->value()));
    m_ui->checkBoxBright->setChecked(number("Bright", m_ui->checkBoxBright->isChecked() ? 1.0 : 0.0) > 0.0);
    m_ui->doubleSpinBoxSmoothness->setValue(
        number("Isotropic Constant", m_ui->doubleSpinBoxSmoothness->value()));
    m_ui->spinBoxSamples->setValue(int(number("Centerline Samples", m_ui->spinBoxSamples->value())));
    m_ui->doubleSpinBoxMargins->setValue(number("Cropping Margin", m_ui->doubleSpinBoxMargins->value()));
    m_ui->doubleSpinBoxResolution->setValue(
        number("Working Resolution", m_ui->doubleSpinBoxResolution->value()));
}

void CenterlineExtractionController::onCompute() {
    MainWindowBase* window = mainWindow();
    if (!window) return;
    AnnotationModel& annotations = window->annotationModel();
    Data* data = m_algorithm->input().getFirst(0);

    GlPointBasedAnnotation const* line = nullptr;
    for (InteractiveObject* annotation : annotations.getAnnotations(data, true)) {
        auto const* shape = dynamic_cast<GlPointBasedAnnotation const*>(annotation->object());
        // The first match wins. The cast gives null for annotations not based on points, and two
        // points is the minimum `compute` accepts.
        if (shape && shape->points().size() >= 2) {
            line = shape;
            break;
        }
    }

    if (!line) {
        bool const create = GUI::Dialogs::instance().question(
            this, kTitle,
            "The algorithm needs a line annotation as an initialization. Do you want to create one ? (you "
            "will "
            "have to click again on Compute after the line has been drawn)");
        if (!create) return;
        // Only starts the drawing and then returns: there are no points to run on yet, so
        // extraction has to wait for the next click.
        auto* polyLine = new GlPolyLine();
        polyLine->setName("Centerline Initialization");
        Manipulator* manipulator = annotations.createDefaultManipulator(polyLine);
        auto* drawing = new Interactive<GlPolyLine, Manipulator>(polyLine, manipulator, true);
        annotations.add(drawing, data, -1);
        // The default manipulator may be of another kind; then the annotation is still added, but
        // placing mode is not switched on.
        if (auto* placing = dynamic_cast<PointBasedAnnotationManipulator*>(drawing->manipulator()))
            placing->setInteractionMode(PointBasedAnnotationManipulator::Place, false);
        return;
    }

    KALVENOR_LOG(Log::Info, "", "Using the annotation '" + line->name() + "' as initialization");
    // Both setters come before the run: the points replace those of the last run and clear its
    // centreline, and the form's edits reach the algorithm only here.
    m_algorithm->setInitPoints(line->points());
    setParametersToAlgorithm();
    AlgorithmUtils::compute(*m_algorithm);
    // Failures never announce results; say why instead (the algorithm logged the details).
    int const status = m_algorithm->status();
    // Success leaves the status at -1 and failures set 1 to 3, so the test is for a positive value
    // and not for non-zero.
    if (status > 0)
        GUI::Dialogs::instance().warning(this, kTitle,
                                         "The centerline could not be extracted (status " +
                                             std::to_string(status) + "); the log says why.");
}

void CenterlineExtractionController::onAlgorithmOutputChanged() {
    DisplayWidgetMulti* display = displayWidget();
    MainWindowBase* window = mainWindow();
    if (!display || !window) return;
    Data* data = m_algorithm->input().getFirst(0);

    // Empty when the mode does not trace a path. Each traced run adds another annotation; earlier
    // ones are not removed here.
    if (!m_algorithm->centerline().empty()) {
        auto* spline = new GlSpline();
        spline->setPoints(m_algorithm->centerline());
        Eigen::Vector3d const green(0.0, 1.0, 0.0);
        spline->setPointColor(green);
        spline->setColor(green);
        spline->setLabelColor(green);
        auto* annotation = new InteractiveAnnotation(window, spline, nullptr, true);
        annotation->setName("Centerline");
        window->annotationModel().add(annotation, data, -1);
    }
    int const mode = m_algorithm->computeMode();
    // In the default mode -1 only the centreline is shown and the images stay with the algorithm.
    // Mode 0 adds the probability map, and higher modes add the action map too.
    if (mode >= 0) {
        // Retrieving gives up the algorithm's ownership, so the raw pointer goes straight into a
        // `shared_ptr`. Null means the image was already taken, and nothing is added.
        if (SharedImage* probability = m_algorithm->retrieveProbability())
            window->dataModel().add(
                std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(probability)),
                "Probability Map");
        if (mode > 0)
            if (SharedImage* actionMap = m_algorithm->retrieveActionMap())
                window->dataModel().add(
                    std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(actionMap)), "Action Map");
    }
    display->update();
}

}  // namespace Kalvenor
