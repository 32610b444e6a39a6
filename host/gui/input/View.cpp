/*
 * Keeps the list of placed objects in step with the GL view and offers events to them. The list
 * holds bare pointers, so an object must be removed before it is destroyed.
 */
#include "host/gui/input/View.h"

#include <algorithm>

#include "host/gui/input/ViewObject.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor::GUI {

View::~View() = default;

void View::addViewObject(ViewObject* object) {
    if (!object || hasViewObject(object)) return;
    m_viewObjects.push_back(object);
    if (GlView* gl = glView()) gl->addObject(object->glObject());
}

void View::removeViewObject(ViewObject* object) {
    auto const found = std::find(m_viewObjects.begin(), m_viewObjects.end(), object);
    if (!object || found == m_viewObjects.end()) return;
    m_viewObjects.erase(found);
    if (GlView* gl = glView()) gl->removeObject(object->glObject());
}

bool View::hasViewObject(ViewObject const* object) const {
    return std::find(m_viewObjects.begin(), m_viewObjects.end(), object) != m_viewObjects.end();
}

EventResult View::dispatchInputEvent(InputEvent const& event) const {
    EventResult result;
    // A handler may place or remove view objects while it runs; walk a copy and skip the removed.
    std::vector<ViewObject*> const objects = m_viewObjects;
    // With A, B and C placed in that order, C is asked first, and if it consumes the event, B and
    // A are not asked. Membership is checked by pointer value before the call, so a removed object
    // is not dereferenced.
    for (auto it = objects.rbegin(); it != objects.rend() && !result.isConsumed(); ++it)
        if (hasViewObject(*it)) result.combine((*it)->handleInputEvent(event, *this));
    return result;
}

}  // namespace Kalvenor::GUI
