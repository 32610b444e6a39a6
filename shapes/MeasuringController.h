#pragma once

#include <Eigen/Core>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/input/InteractiveObject.h"

class Ui_MeasuringWidget;

namespace Kalvenor {

class GlCircle;
class GlLine;
class GlPoint;
class InteractiveView;
class Manipulator;
class Measuring;
class ViewGroup;

/// The panel of the host's `Measuring`: a small form (mode, minimum gradient, inlier threshold,
/// gradient image), "Compute" to run the measurement and hand its outputs to the data model, and
/// the result drawn in the view (the 2D view for a single-slice image, else the 3D view and the
/// view group) and written to the log: corner points and edge lines with their lengths for a
/// rectangle or a cube, the circle with its centre, radius and diameter otherwise.
///
/// The panel works before `init` and without views: it then picks its view when it first needs
/// one, leaves the slice index alone without a slice view, and draws nothing without a display.
/// A failed measurement logs a warning and adds no outputs. GUI thread only.
class MeasuringController : public QWidget, public AlgorithmController {
    Q_OBJECT

public:
    using PointObject = Interactive<GlPoint, Manipulator>;
    using LineObject = Interactive<GlLine, Manipulator>;
    using CircleObject = Interactive<GlCircle, Manipulator>;

    explicit MeasuringController(Measuring* algorithm);
    ~MeasuringController() override;

    /// Picks the view and shows the algorithm's settings in the form.
    void init() override;
    /// Replaces the annotations by those of the algorithm's result and logs the measurement.
    void onAlgorithmOutputChanged() override;
    /// Shows the annotations while the selection holds one of the algorithm's inputs.
    void onSelectedDataChanged(DataList const& selection) override;
    /// Takes every annotation out of the view and the view group and deletes it.
    void clearAnnotations();

    InteractiveView* annotationView() const { return view; }
    ViewGroup* annotationViewGroup() const { return viewGroup; }
    std::vector<std::unique_ptr<PointObject>> const& points() const { return pointObjects; }
    std::vector<std::unique_ptr<LineObject>> const& lines() const { return lineObjects; }
    CircleObject* circle() const { return circleObject.get(); }

public slots:
    /// Passes the form's settings to the algorithm, runs it and adds its outputs to the data model.
    void compute();

private:
    /// Chooses the view by the slice count of the measured image; false without a display.
    bool chooseView();
    void show(InteractiveObject* object) const;
    void hide(InteractiveObject* object) const;
    void repaint() const;
    void drawPointsAndLines(std::vector<Eigen::Vector3d> const& corners,
                            std::vector<std::pair<int, int>> const& edges);
    void drawCircle(Eigen::Vector3d const& center, double radius);

    Ui_MeasuringWidget* ui;
    Measuring* measuring;
    InteractiveView* view = nullptr;
    ViewGroup* viewGroup = nullptr;
    std::vector<std::unique_ptr<PointObject>> pointObjects;
    std::vector<std::unique_ptr<LineObject>> lineObjects;
    std::unique_ptr<CircleObject> circleObject;
};

}  // namespace Kalvenor
