/*
 * Runs a measurement from a form and draws its result as points, lines or a circle. Control comes
 * in along two separate paths: compute pushes the form's values into the algorithm, runs it and
 * passes its outputs on, while onAlgorithmOutputChanged reads the algorithm's result points and
 * rebuilds the annotations. The annotation objects are held here, and the view and view group get
 * raw pointers to them through show. That is why clearAnnotations withdraws them through hide
 * before it destroys them.
 */
#include "shapes/MeasuringController.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/image/SharedImage.h"
#include "host/data/model/Data.h"
#include "host/data/model/DataModel.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "host/imageproc/Measuring.h"
#include "ui_MeasuringWidget.h"

namespace Kalvenor {

namespace {

/// Corner pairs of the edges, numbered from 1 in this order in the log.
std::vector<std::pair<int, int>> const kRectangleEdges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
// The first four pairs close the ring of corners 0 to 3, the next four the ring 4 to 7, and the
// last four join corner k to corner k + 4. The result has to list its eight corners in this order
// for the lines to be edges of the cube.
std::vector<std::pair<int, int>> const kCubeEdges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

/// A number as a standard stream writes it: general format, six significant digits.
std::string number(double value) {
    // std::to_string would give six fixed decimals, 12.500000 for 12.5, where the stream gives
    // 12.5.
    std::ostringstream text;
    text << value;
    return text.str();
}

void logResult(std::string const& text) {
    KALVENOR_LOG(Log::Info, "", text);
}

}  // namespace

MeasuringController::MeasuringController(Measuring* algorithm)
    : QWidget(nullptr), AlgorithmController(algorithm), ui(new Ui_MeasuringWidget), measuring(algorithm) {
    // Creates the widgets that ui points to, so it has to come before the first access through ui.
    ui->setupUi(this);
    ui->checkBoxRefine->hide();
    connect(ui->pushButtonCompute, &QPushButton::clicked, this, &MeasuringController::compute);
}

MeasuringController::~MeasuringController() {
    // Frees only the struct of widget pointers; the widgets are children of this QWidget and go
    // with its base destructor. The annotations are then withdrawn while view and viewGroup are
    // still set, so both must outlive this panel.
    delete ui;
    clearAnnotations();
    repaint();
}

bool MeasuringController::chooseView() {
    DisplayWidgetMulti* display = displayWidget();
    if (!display) return false;
    // Without an algorithm or an input image the slice count is unknown and the 2D view is taken.
    bool const flat = !measuring || !measuring->inputImage || measuring->inputImage->descriptor().slices == 1;
    if (flat) {
        view = display->view2D(0);
        // Clears a group left from an earlier choice, so that show and hide skip it for flat
        // images.
        viewGroup = nullptr;
    } else {
        view = display->view3D(0);
        viewGroup = display->viewGroup(0);
    }
    return true;
}

void MeasuringController::init() {
    chooseView();
    if (!measuring) return;
    // The entries of the combo box must stand in the order of Measuring::Mode: the mode is cast to
    // an index here and the index is cast back in compute.
    ui->comboBoxMode->setCurrentIndex(int(measuring->mode));
    ui->doubleSpinBoxContrast->setValue(measuring->contrast);
    ui->doubleSpinBoxInlierThreshold->setValue(measuring->inlierThreshold);
    ui->checkBoxShowGradientImage->setChecked(measuring->showGradientImage);
}

void MeasuringController::compute() {
    if (!measuring) return;
    if (DisplayWidgetMulti* display = displayWidget())
        if (InteractiveView* sliceView = display->viewSlice(0))
            if (auto* slice = dynamic_cast<GlSliceView*>(sliceView->glView()))
                measuring->sliceIndex = slice->glSlice().currentSlice();
    // The algorithm takes the minimum gradient in units of 1/65536.
    measuring->setContrast(ui->doubleSpinBoxContrast->value() / 65536.0);
    measuring->setInlierThreshold(ui->doubleSpinBoxInlierThreshold->value());
    measuring->showGradientImage = ui->checkBoxShowGradientImage->isChecked();
    measuring->setMode(Measuring::Mode(ui->comboBoxMode->currentIndex()));
    measuring->setInitialCircle(Eigen::Vector3d::Zero(), -1.0);
    AlgorithmUtils::compute(*measuring);
    // Taken before the status is tested, so on failure the outputs are already out of the
    // algorithm and are dropped with this local list.
    OwningDataList outputs = measuring->takeOutput();
    if (!AlgorithmUtils::isSuccess(measuring->status())) {
        KALVENOR_LOG(Log::Warning, "", "Measuring failed with status " + std::to_string(measuring->status()));
        return;
    }
    // The data model receives ownership of the outputs; without a main window they are discarded
    // when outputs goes out of scope.
    if (MainWindowBase* window = mainWindow())
        for (std::unique_ptr<Data>& output : outputs.extractAll())
            window->dataModel().add(std::move(output), "");
}

void MeasuringController::show(InteractiveObject* object) const {
    if (view) view->addObject(object);
    if (viewGroup) viewGroup->addObject(object);
}

// Mirrors show and must meet the same view and view group that show used, or the pointer stays
// registered there.
void MeasuringController::hide(InteractiveObject* object) const {
    if (view) view->removeObject(object);
    if (viewGroup) viewGroup->removeObject(object);
}

void MeasuringController::repaint() const {
    if (DisplayWidgetMulti* display = displayWidget()) display->update();
}

void MeasuringController::onAlgorithmOutputChanged() {
    // This return comes before the clearing, so without a display or an algorithm the previous
    // annotations stay.
    if (!displayWidget() || !measuring) return;
    if (!view) chooseView();
    clearAnnotations();
    // The meaning of the points depends on the mode: four or eight corners, or for a circle the
    // centre followed by a vector whose x is the radius. If count and mode do not match, nothing
    // is drawn and the view is left cleared.
    std::vector<Eigen::Vector3d> const result = measuring->resultPoints;
    Measuring::Mode const mode = measuring->mode;
    if (mode == Measuring::Rectangle && result.size() == 4)
        drawPointsAndLines(result, kRectangleEdges);
    else if (mode == Measuring::Cube && result.size() == 8)
        drawPointsAndLines(result, kCubeEdges);
    else if (mode >= Measuring::CircleOutwards && mode <= Measuring::CircleBoth && result.size() == 2)
        drawCircle(result[0], result[1].x());
    repaint();
}

// The indices in edges are not checked against corners; the caller guarantees them by testing the
// size of the result first. The edge list must not be empty, because the mean divides by its size.
void MeasuringController::drawPointsAndLines(std::vector<Eigen::Vector3d> const& corners,
                                             std::vector<std::pair<int, int>> const& edges) {
    for (Eigen::Vector3d const& corner : corners) {
        auto* point = new GlPoint();
        // The wrapper is on the heap, so the raw pointer handed to show stays valid when the
        // vector grows and moves its elements.
        pointObjects.push_back(std::make_unique<PointObject>(point, nullptr, true));
        point->setEditable(false);
        point->setLabelVisible(false);
        point->setColor(Eigen::Vector3d(1.0, 0.0, 1.0));
        point->setPointSize(2.0f);
        show(pointObjects.back().get());
        point->setPoint(corner);
    }
    double sum = 0.0, sumOfSquares = 0.0;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        Eigen::Vector3d const& from = corners[std::size_t(edges[k].first)];
        Eigen::Vector3d const& to = corners[std::size_t(edges[k].second)];
        auto* line = new GlLine();
        lineObjects.push_back(std::make_unique<LineObject>(line, nullptr, true));
        line->setEditable(false);
        line->setLabelVisible(true);
        show(lineObjects.back().get());
        double const length = (to - from).norm();
        sum += length;
        sumOfSquares += length * length;
        logResult("Line " + std::to_string(k + 1) + ": " + number(length) + " mm");
        line->setPoints({from, to});
    }
    // Mean and deviation come from the two running sums, dividing by n and not n - 1. Sides of 3,
    // 4, 3 and 4 give a mean of 14 / 4 = 3.5 and a deviation of sqrt(50 / 4 - 12.25) = 0.5.
    double const n = double(edges.size());
    double const mean = sum / n;
    // Equal lengths can leave a tiny negative radicand after rounding.
    double const deviation = std::sqrt(std::max(0.0, sumOfSquares / n - mean * mean));
    logResult("Mean length: " + number(mean));
    logResult("Std length: " + number(deviation));
}

void MeasuringController::drawCircle(Eigen::Vector3d const& center, double radius) {
    auto* shape = new GlCircle();
    // Assigning destroys a previous circle without hiding it, so clearAnnotations has to run
    // first, as it does in onAlgorithmOutputChanged.
    circleObject = std::make_unique<CircleObject>(shape, nullptr, true);
    shape->setEditable(false);
    shape->setLabelVisible(true);
    show(circleObject.get());
    shape->setCenter(center);
    // The two axes span the circle's plane, which is therefore parallel to the world x-y plane.
    shape->setAxes(Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY());
    shape->setRadius(radius);
    logResult("Circle center " + number(center.x()) + " " + number(center.y()) + ", radius " +
              number(radius) + " mm (diameter " + number(2.0 * radius) + " mm)");
}

void MeasuringController::onSelectedDataChanged(DataList const& selection) {
    if (!measuring) return;
    std::vector<Data*> const inputs = measuring->inputData.getAll(0);
    std::vector<Data*> const selected = selection.getAll(0);
    // Items are compared by address, not by content. An empty selection matches nothing and so
    // hides the annotations, which stay registered in the view and can be made visible again.
    bool const visible = std::any_of(selected.begin(), selected.end(), [&](Data* item) {
        return std::find(inputs.begin(), inputs.end(), item) != inputs.end();
    });
    for (auto const& point : pointObjects) point->object()->setVisible(visible);
    for (auto const& line : lineObjects) line->object()->setVisible(visible);
    if (circleObject) circleObject->object()->setVisible(visible);
    repaint();
}

// Hiding comes before destroying because the view and the view group hold raw pointers to these
// objects. Calling it again with nothing left does no harm, so both the destructor and a new
// result can use it.
void MeasuringController::clearAnnotations() {
    for (auto& point : pointObjects)
        if (point) hide(point.get());
    pointObjects.clear();
    for (auto& line : lineObjects)
        if (line) hide(line.get());
    lineObjects.clear();
    if (circleObject) hide(circleObject.get());
    circleObject.reset();
}

}  // namespace Kalvenor
