/*
 * Connects the spline drawn on the algorithm's input image to the painter just before a run. The
 * compute slot looks the annotation up each time, so a spline drawn or replaced since the last run
 * is picked up, and then leaves the run to the base class.
 */
#include "contours/SplineLabelPainterAlgorithmController.h"

#include "contours/SplineLabelPainterAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor {

SplineLabelPainterAlgorithmController::SplineLabelPainterAlgorithmController(
    SplineLabelPainterAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, QString(), false, false), m_algorithm(algorithm) {}

SplineLabelPainterAlgorithmController::~SplineLabelPainterAlgorithmController() = default;

// The base class runs even when no spline is found; an algorithm that never received one then ends
// with status 3.
void SplineLabelPainterAlgorithmController::onCompute() {
    if (m_algorithm && mainWindow()) {
        // The annotation model owns the spline; it outlives the run, which ends before this returns.
        for (InteractiveObject* annotation :
             mainWindow()->annotationModel().getAnnotations(m_algorithm->inputImage(), true))
            if (auto* drawn = dynamic_cast<GlSpline*>(annotation->object())) {
                m_algorithm->setSpline(&drawn->spline());
                break;
            }
    }
    DefaultAlgorithmController::onCompute();
}

}  // namespace Kalvenor
