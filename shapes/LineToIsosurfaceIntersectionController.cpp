/*
 * Lets the user draw an arrow, runs the intersection search along it and marks the crossing with a
 * ball. onSetLine() creates the arrow and enables computing; onCompute() hands its two points to
 * the algorithm and reads the crossing back. The annotation pointers are not owned here, so the
 * model's removal signal must clear them before they are used again.
 */
#include "shapes/LineToIsosurfaceIntersectionController.h"

#include <QBoxLayout>
#include <QPushButton>

#include "host/core/log/Log.h"
#include "host/data/geometry/LineSegment.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlArrow.h"
#include "host/gui/drawables/GlBall.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"

namespace Kalvenor {

LineToIsosurfaceIntersectionController::LineToIsosurfaceIntersectionController(
    LineToIsosurfaceIntersectionAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, QString(), true, false), m_algorithm(algorithm) {}

LineToIsosurfaceIntersectionController::~LineToIsosurfaceIntersectionController() {
    removeAnnotation(m_line);
    removeAnnotation(m_result);
}

AnnotationModel* LineToIsosurfaceIntersectionController::annotationModel() const {
    return mainWindow() ? &mainWindow()->annotationModel() : nullptr;
}

template <typename T>
void LineToIsosurfaceIntersectionController::removeAnnotation(T*& annotation) {
    // The member is cleared before the model is asked to remove the annotation, so
    // onAnnotationRemoved() finds no match for a removal the panel started and leaves the buttons
    // alone. Without a model the pointer is just forgotten.
    T* const removing = annotation;
    annotation = nullptr;
    if (removing)
        if (AnnotationModel* model = annotationModel()) model->remove(removing, true);
}

// Only compares addresses, so it does not depend on the state of the object being removed.
void LineToIsosurfaceIntersectionController::onAnnotationRemoved(InteractiveObject* annotation) {
    if (annotation == m_result) m_result = nullptr;
    if (annotation == m_line) {
        // Without its arrow the panel is back where it started.
        m_line = nullptr;
        if (m_setLineButton) m_setLineButton->setEnabled(true);
        computeButton()->setEnabled(false);
    }
}

void LineToIsosurfaceIntersectionController::init() {
    DefaultAlgorithmController::init();
    m_setLineButton = new QPushButton(tr("Set Line"));
    m_setLineButton->setObjectName("pushButtonSetLine");
    // The base init() must have run by now, as it supplies the layout and the compute button used
    // here.
    layout()->insertWidget(layout()->count() - 1, m_setLineButton);
    connect(m_setLineButton, &QAbstractButton::clicked, this, [this](bool) { onSetLine(); });
    computeButton()->setEnabled(false);
}

void LineToIsosurfaceIntersectionController::onSetLine() {
    AnnotationModel* model = annotationModel();
    if (!model) {
        KALVENOR_LOG(Log::Error, "", "No annotation model to draw the line in");
        return;
    }
    // Connected on first use, once a model is known to exist. The flag prevents a second
    // connection, which would call the handler twice per removal.
    if (!m_watchingModel) {
        model->annotationRemovedSignal.connect(
            this, [this](InteractiveObject* removed) { onAnnotationRemoved(removed); });
        m_watchingModel = true;
    }
    removeAnnotation(m_line);
    removeAnnotation(m_result);
    auto* arrow = new GlArrow();
    Manipulator* manipulator = model->createDefaultManipulator(arrow);
    auto* annotation = new LineAnnotation(arrow, manipulator, true);
    if (auto* placing = dynamic_cast<PointBasedAnnotationManipulator*>(manipulator))
        placing->setInteractionMode(PointBasedAnnotationManipulator::Place, false);
    arrow->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
    arrow->setLineWidth(2.0f);
    m_line = annotation;
    model->add(annotation, algorithm()->input().empty() ? nullptr : algorithm()->input()[0], -1);
    // Stays disabled until a computation gets through or the arrow is removed from the model.
    // Computing is enabled before the points are placed, which is why onCompute() checks their
    // number.
    if (m_setLineButton) m_setLineButton->setEnabled(false);
    computeButton()->setEnabled(true);
}

void LineToIsosurfaceIntersectionController::onCompute() {
    if (!m_line) {
        KALVENOR_LOG(Log::Error, "", "Annotation Missing");
        return;
    }
    // Removed before the points are checked, so a run that stops there shows no outdated ball
    // either.
    removeAnnotation(m_result);
    std::vector<Eigen::Vector3d> const points = m_line->object()->points();
    if (points.size() != 2) {
        KALVENOR_LOG(Log::Error, "", "Points Missing");
        return;
    }
    m_algorithm->setLineInWorldCoordinates(Geometry::LineSegment(points[0], points[1]));
    DefaultAlgorithmController::onCompute();
    // Read straight after the base call, which must therefore have finished the run. A failed or
    // empty search has already reset the crossing, so no ball is added.
    if (std::optional<Eigen::Vector3d> const crossing = m_algorithm->getIntersectionInWorldCoordinates()) {
        if (AnnotationModel* model = annotationModel()) {
            auto* ball = new GlBall();
            ball->setPoints({*crossing});
            m_result = new ResultAnnotation(ball, nullptr, true);
            model->add(m_result, algorithm()->input().empty() ? nullptr : algorithm()->input()[0], -1);
        }
    }
    // Reached with or without a crossing; the arrow stays, so the same line can be computed again
    // with other parameters.
    if (m_setLineButton) m_setLineButton->setEnabled(true);
}

}  // namespace Kalvenor
