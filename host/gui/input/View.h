#pragma once

#include <vector>

#include "host/gui/input/EventResult.h"

namespace Kalvenor {
class GlView;
}

namespace Kalvenor::GUI {

class InputEvent;
class ViewObject;

/// A view as the input layer sees it: a GL view behind it and the view objects placed in it.
/// View objects are not owned; their GL objects are drawn in the GL view while they are placed.
class View {
public:
    View() = default;
    virtual ~View();
    View(View const&) = delete;
    View& operator=(View const&) = delete;

    /// The GL view behind this view; may be null.
    virtual GlView* glView() const = 0;

    /// Places a view object (once; null is ignored) and adds its GL object to the GL view.
    void addViewObject(ViewObject* object);
    /// Takes a view object out again (null or an absent one is ignored).
    void removeViewObject(ViewObject* object);
    bool hasViewObject(ViewObject const* object) const;
    std::vector<ViewObject*> const& viewObjects() const { return m_viewObjects; }

    /// Offers the event to the view objects, the most recently placed first, until one consumes
    /// it; the answers are combined in that order.
    EventResult dispatchInputEvent(InputEvent const& event) const;

private:
    std::vector<ViewObject*> m_viewObjects;
};

}  // namespace Kalvenor::GUI
