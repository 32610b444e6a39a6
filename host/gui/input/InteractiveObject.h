#pragma once

#include "host/gui/input/EventResult.h"

class QEvent;

namespace Kalvenor {

class Data;
class DisplayWidgetMulti;
class GlObject;
class InteractiveView;
class Manipulator;

namespace GUI {
class InputEvent;
class View;
}  // namespace GUI

/// A GL object paired with the manipulator that edits it. Placed in an interactive view, the GL
/// object (when there is one) is drawn there and the view's events reach the manipulator.
class InteractiveObject {
public:
    /// Either pointer may be null. With `takeOwnership` both are deleted with this object.
    InteractiveObject(GlObject* object, Manipulator* manipulator, bool takeOwnership);
    virtual ~InteractiveObject();
    InteractiveObject(InteractiveObject const&) = delete;
    InteractiveObject& operator=(InteractiveObject const&) = delete;

    GlObject* object() const { return m_object; }
    Manipulator* manipulator() const { return m_manipulator; }
    bool ownsParts() const { return m_owns; }

    /// The manipulator's answer; the empty result without a manipulator.
    virtual GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view);
    /// Hands a raw Qt event of `view` to the manipulator with the view's GL view; false without a
    /// manipulator or GL view.
    virtual bool sceneEvent(QEvent* event, InteractiveView* view);
    /// Moves the display's slice views to the centre of the object's bounds (orientation and zoom
    /// kept) and repaints; false without a display, an object or bounds, or slice views. `data`
    /// and `frame` name what the object belongs to; the object's bounds are world coordinates
    /// already, so they are not needed here.
    virtual bool goTo(DisplayWidgetMulti* display, Data* data, int frame);

private:
    GlObject* m_object;
    Manipulator* m_manipulator;
    bool m_owns;
};

/// An interactive object that knows the classes of its parts.
template <typename G, typename M>
class Interactive : public InteractiveObject {
public:
    Interactive(G* object, M* manipulator, bool takeOwnership)
        : InteractiveObject(object, manipulator, takeOwnership) {}

    G* object() const { return static_cast<G*>(InteractiveObject::object()); }
    M* manipulator() const { return static_cast<M*>(InteractiveObject::manipulator()); }
};

}  // namespace Kalvenor
