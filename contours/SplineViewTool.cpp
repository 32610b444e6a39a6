/*
 * Manages one spline annotation from the moment drawing starts until it is finished. `activate`
 * builds the annotation in placing mode and gives it to the model; `deactivate` drops it or
 * switches it to editing. `m_annotation` is the only state: it is non-null while the tool draws,
 * and the removal signal clears it so that it never outlasts the model's object.
 */
#include "contours/SplineViewTool.h"

#include "host/data/image/SharedImageSet.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"

namespace Kalvenor {

SplineViewTool::SplineViewTool(AnnotationModel& annotations) : m_annotations(annotations) {
    // The model may drop the spline on its own (its image left the application).
    m_annotations.annotationRemovedSignal.connect(
        this, std::function<void(InteractiveObject*)>([this](InteractiveObject* removed) {
            if (removed == m_annotation) m_annotation = nullptr;
        }));
}

SplineViewTool::~SplineViewTool() {
    deactivate();
}

bool SplineViewTool::isCompatible(DataList const& data) const {
    return data.size() == 1 && data.getImages(0, 0).size() == 1;
}

bool SplineViewTool::activate(DataList const& data, DisplayWidgetMulti&) {
    // Any drawing in progress is finished first, even if the new selection is then refused.
    deactivate();
    if (!isCompatible(data)) return false;
    auto* spline = new GlSpline();
    spline->setName("Spline");
    auto* manipulator = new PointBasedAnnotationManipulator(spline);
    manipulator->setInteractionMode(PointBasedAnnotationManipulator::Place, true);
    auto* annotation = new InteractiveAnnotation(nullptr, spline, manipulator, true);
    m_annotation = annotation;
    // The model owns the annotation only once it has accepted it, so a refused one is deleted
    // here.
    if (!m_annotations.add(annotation, data.getImages(0, 0).front(), -1)) {
        delete annotation;
        m_annotation = nullptr;
        return false;
    }
    return true;
}

void SplineViewTool::deactivate() {
    if (!m_annotation) return;
    // A local copy is kept because removing the annotation can clear `m_annotation` through the
    // signal.
    InteractiveObject* const annotation = m_annotation;
    if (spline()->points().size() < 2) {
        m_annotations.remove(annotation, true);
    } else if (auto* manipulator =
                   dynamic_cast<PointBasedAnnotationManipulator*>(annotation->manipulator())) {
        manipulator->setInteractionMode(PointBasedAnnotationManipulator::Edit, false);
    }
    m_annotation = nullptr;
}

GlSpline* SplineViewTool::spline() const {
    // The cast needs no check: `activate` alone sets the member, with a GlSpline as its object.
    return m_annotation ? static_cast<GlSpline*>(m_annotation->object()) : nullptr;
}

}  // namespace Kalvenor
