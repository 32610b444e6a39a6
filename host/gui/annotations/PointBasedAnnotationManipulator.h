#pragma once

#include <Eigen/Core>

#include "host/gui/input/Manipulator.h"

namespace Kalvenor {

class GlPointBasedAnnotation;

/// Lets the user draw and edit the points of a `GlPointBasedAnnotation` in the views.
///
/// Mode `Edit` (0): a left press within `pickRadius` device pixels of a point grabs the nearest
/// one, moving the mouse drags it at its own depth, the release lets it go.
/// Mode `Place` (1): each left press in a slice (or 2D) view appends a point on the view's plane
/// (a shape that already has its `maximumPoints()` starts over); a double click, a right click,
/// Return, Enter or Escape finishes, and so does reaching the maximum. Finishing switches to `Edit`.
///
/// Annotation points are in the annotation's object frame (`GlObject::matrix()` maps them to
/// world); event positions are in viewport pixels. An annotation that is not editable is left
/// alone in both modes. The annotation is not owned and must outlive the manipulator.
class PointBasedAnnotationManipulator : public Manipulator {
public:
    enum InteractionMode : int { Edit = 0, Place = 1 };

    explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation);
    ~PointBasedAnnotationManipulator() override;

    GlPointBasedAnnotation* annotation() const { return m_annotation; }

    /// Switches the mode and lets go of a grabbed point. With `clearPoints` the annotation's points
    /// are removed first, so that placing starts afresh.
    void setInteractionMode(int mode, bool clearPoints);
    int interactionMode() const { return m_mode; }

    /// How close (device pixels) a press must come to a point to grab it.
    double pickRadius() const { return m_pickRadius; }
    void setPickRadius(double radius) { m_pickRadius = radius; }

    /// The point being dragged, -1 when none.
    int grabbedPoint() const { return m_grabbed; }

    GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) override;

private:
    GUI::EventResult handleEdit(GUI::InputEvent const& event, GUI::View const& view);
    GUI::EventResult handlePlace(GUI::InputEvent const& event, GUI::View const& view);
    /// The annotation's point nearest to a viewport position within the pick radius, or -1.
    int pick(Eigen::Vector2d const& position, GlView const& view) const;
    void movePoint(int index, Eigen::Vector3d const& world);
    void finishPlacing();

    GlPointBasedAnnotation* m_annotation;
    int m_mode = Edit;
    double m_pickRadius = 8.0;
    int m_grabbed = -1;
    /// Window depth of the grabbed point, kept while it is dragged.
    double m_grabbedDepth = 0.0;
    /// A press that placed a point; its release is consumed too.
    bool m_placing = false;
};

}  // namespace Kalvenor
