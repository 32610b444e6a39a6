/*
 * Mouse events from the host are passed on to a single callback. The held flags are updated before
 * the callback runs, so a left press already arrives with leftHeld true and its release with
 * leftHeld false.
 */
#include "seg/tools/LambdaEventHandler.h"

#include "host/gui/input/InputEvent.h"
#include "host/gui/input/View.h"
#include "seg/tools/ViewUtils.h"

namespace Kalvenor::Seg {

LambdaEventHandler::LambdaEventHandler(Callback callback) : m_callback(std::move(callback)) {}

LambdaEventHandler::~LambdaEventHandler() = default;

void LambdaEventHandler::reset() {
    m_leftHeld = false;
    m_rightHeld = false;
}

GUI::EventResult LambdaEventHandler::handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) {
    auto const mouse = event.asMouseEvent();
    // Relies on the order of the event kinds: those numbered above Wheel get the empty result.
    // Returning here also leaves both flags as they were.
    if (!m_callback || !mouse || mouse->kind > GUI::InputEvent::Wheel) return {};
    GlView const* glView = view.glView();
    if (!glView) return {};
    if (mouse->kind == GUI::InputEvent::Press || mouse->kind == GUI::InputEvent::Release) {
        bool const held = mouse->kind == GUI::InputEvent::Press;
        if (mouse->button == GUI::InputEvent::LeftButton)
            m_leftHeld = held;
        else if (mouse->button == GUI::InputEvent::RightButton)
            m_rightHeld = held;
    }
    return m_callback(m_leftHeld, m_rightHeld, worldPointAt(*glView, mouse->position), *glView);
}

}  // namespace Kalvenor::Seg
