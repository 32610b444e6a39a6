#include "host/gui/input/InteractiveObject.h"

#include "host/gui/input/Manipulator.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool takeOwnership)
    : m_object(object), m_manipulator(manipulator), m_owns(takeOwnership) {}

InteractiveObject::~InteractiveObject() {
    if (!m_owns) return;
    delete m_manipulator;
    delete m_object;
}

GUI::EventResult InteractiveObject::handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) {
    return m_manipulator ? m_manipulator->handleInputEvent(event, view) : GUI::EventResult();
}

bool InteractiveObject::sceneEvent(QEvent* event, InteractiveView* view) {
    if (!m_manipulator || !view || !view->glView()) return false;
    return m_manipulator->sceneEvent(event, *view->glView());
}

bool InteractiveObject::goTo(DisplayWidgetMulti*, Data*, int) {
    return false;
}

}  // namespace Kalvenor
