#pragma once

#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/input/InteractiveObject.h"

class QPushButton;

namespace Kalvenor {

class AnnotationModel;
class GlArrow;
class GlBall;
class LineToIsosurfaceIntersectionAlgorithm;
class Manipulator;

/// The line-to-isosurface panel: the host's default panel with a "Set Line" button that puts a new
/// green arrow annotation on the algorithm's image set for the user to draw. Computing searches
/// from the arrow's first point towards its second (world coordinates) and marks the crossing
/// found with a ball annotation. Both annotations belong to the main window's annotation model;
/// the panel removes them again (a new "Set Line" removes both, a new computation the ball, closing
/// the panel both) and forgets them when the model removes them itself. The compute button stays
/// disabled until an arrow exists. GUI thread only.
class LineToIsosurfaceIntersectionController : public DefaultAlgorithmController {
    Q_OBJECT

public:
    using LineAnnotation = Interactive<GlArrow, Manipulator>;
    using ResultAnnotation = Interactive<GlBall, Manipulator>;

    explicit LineToIsosurfaceIntersectionController(LineToIsosurfaceIntersectionAlgorithm* algorithm);
    ~LineToIsosurfaceIntersectionController() override;

    /// Adds the "Set Line" button before the panel's last item and disables computing.
    void init() override;
    /// Takes the line from the arrow, runs the algorithm and shows the crossing. Logs "Annotation
    /// Missing" without an arrow and "Points Missing" when it has not exactly two points.
    void onCompute() override;
    /// Replaces the annotations by a new, empty arrow to draw.
    void onSetLine();

    QPushButton* setLineButton() const { return m_setLineButton; }
    LineAnnotation* lineAnnotation() const { return m_line; }
    ResultAnnotation* resultAnnotation() const { return m_result; }

private:
    /// The main window's annotation model; null outside a window.
    AnnotationModel* annotationModel() const;
    /// Takes the annotation out of the model (which destroys it) and forgets it.
    template <typename T>
    void removeAnnotation(T*& annotation);
    void onAnnotationRemoved(InteractiveObject* annotation);

    LineToIsosurfaceIntersectionAlgorithm* m_algorithm;
    LineAnnotation* m_line = nullptr;
    ResultAnnotation* m_result = nullptr;
    QPushButton* m_setLineButton = nullptr;
    bool m_watchingModel = false;
};

}  // namespace Kalvenor
