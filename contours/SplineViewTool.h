#pragma once

#include <memory>
#include <string>

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/window/ViewTool.h"

namespace Kalvenor {

class AnnotationModel;
class InteractiveObject;
class GlSpline;

/// Draws a spline annotation on an image in the application's views, for the spline label painter
/// ("Seg.SplineLabelPainter"), whose panel paints along the first spline annotation of its image.
///
/// Switched on for a selection of exactly one image set, it attaches a new open spline to that image
/// in the annotation model: each left click in a 2D or slice view appends a point, a double or right
/// click finishes. Switched off, the spline stays with the image (editable by dragging its points),
/// unless it has fewer than two points, which paint nothing: it is then removed. GUI thread only.
class SplineViewTool : public ViewTool, public SignalReceiver {
public:
    /// The model is not owned and must outlive the tool.
    explicit SplineViewTool(AnnotationModel& annotations);
    ~SplineViewTool() override;

    std::string name() const override { return "Spline"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_annotation != nullptr; }

    /// The spline being drawn while the tool is on, else null.
    GlSpline* spline() const;

private:
    AnnotationModel& m_annotations;
    /// Owned by the model; its GL object is the spline.
    InteractiveObject* m_annotation = nullptr;
};

}  // namespace Kalvenor
