#pragma once

#include <memory>

#include "host/gui/input/EventResult.h"

namespace Kalvenor {
class GlObject;
}

namespace Kalvenor::GUI {

class InputEvent;
class View;

/// Something placed in a `GUI::View`: an owned GL object that the view draws, and a chance to
/// answer the view's input events.
class ViewObject {
public:
    /// Receives the input events of the views that hold its view object.
    class EventHandler {
    public:
        virtual ~EventHandler();
        virtual EventResult handleInputEvent(InputEvent const& event, View const& view) = 0;
        /// Whether the undo key (Ctrl+Z) would take an edit back here; a handler that cannot tell
        /// answers true (the default).
        virtual bool canUndo() const { return true; }
    };

    /// Takes the GL object over (null is allowed: an object that only handles events).
    explicit ViewObject(std::unique_ptr<GlObject> object);
    virtual ~ViewObject();
    ViewObject(ViewObject const&) = delete;
    ViewObject& operator=(ViewObject const&) = delete;

    GlObject* glObject() const { return m_object.get(); }

    /// The empty result; derived objects answer events.
    virtual EventResult handleInputEvent(InputEvent const& event, View const& view);
    /// Whether the undo key (Ctrl+Z) sent to a view holding the object would take an edit back. The
    /// application offers Undo by it; an object that cannot tell answers true (the default).
    virtual bool canUndo() const { return true; }

private:
    std::unique_ptr<GlObject> m_object;
};

}  // namespace Kalvenor::GUI
