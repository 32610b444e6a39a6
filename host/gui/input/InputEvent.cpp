/*
 * Translates Qt mouse, wheel and key events into the host's own event type, which holds one
 * alternative or none. fromQt picks the alternative by event type, and passes positions, buttons
 * and modifiers through the conversion helpers, so no Qt values for these reach the handlers.
 * Readers then ask for the kind they expect and get nothing if the event is of another.
 */
#include "host/gui/input/InputEvent.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace Kalvenor::GUI {

std::optional<InputEvent::MouseEvent> InputEvent::asMouseEvent() const {
    if (auto const* mouse = std::get_if<MouseEvent>(&m_event)) return *mouse;
    return std::nullopt;
}

std::optional<InputEvent::KeyEvent> InputEvent::asKeyEvent() const {
    if (auto const* key = std::get_if<KeyEvent>(&m_event)) return *key;
    return std::nullopt;
}

// Tests each bit separately, so combinations survive: left and right held together give 1 | 4 = 5.
// Buttons without a host value are dropped.
int InputEvent::buttonFromQt(int qtButtons) {
    int buttons = NoButton;
    if (qtButtons & Qt::LeftButton) buttons |= LeftButton;
    if (qtButtons & Qt::MiddleButton) buttons |= MiddleButton;
    if (qtButtons & Qt::RightButton) buttons |= RightButton;
    return buttons;
}

// Works like the button conversion; Shift with Alt gives 1 | 4 = 5, and modifiers without a host
// value, such as Meta, are dropped.
int InputEvent::modifiersFromQt(int qtModifiers) {
    int modifiers = NoModifier;
    if (qtModifiers & Qt::ShiftModifier) modifiers |= ShiftModifier;
    if (qtModifiers & Qt::ControlModifier) modifiers |= ControlModifier;
    if (qtModifiers & Qt::AltModifier) modifiers |= AltModifier;
    return modifiers;
}

// Scales to device pixels before flipping, because the height is already in device pixels. With a
// height of 200 and a ratio of 2, y = 10 becomes 200 - 1 - 20 = 179, and y = 0 becomes 199.
Eigen::Vector2d InputEvent::toViewport(double x, double y, int viewportHeight, double devicePixelRatio) {
    // Row 0 of the widget is the top row; in the viewport it is row height - 1.
    return {x * devicePixelRatio, viewportHeight - 1 - y * devicePixelRatio};
}

std::optional<InputEvent> InputEvent::fromQt(QEvent const& event, int viewportHeight,
                                             double devicePixelRatio) {
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            // The event type checked by the switch is what makes this static cast valid, here and
            // in the cases below.
            auto const& qt = static_cast<QMouseEvent const&>(event);
            MouseEvent mouse;
            mouse.kind = event.type() == QEvent::MouseButtonPress      ? Press
                         : event.type() == QEvent::MouseButtonRelease  ? Release
                         : event.type() == QEvent::MouseButtonDblClick ? DoubleClick
                                                                       : Move;
            // Qt reports no button for a move, which converts to NoButton.
            mouse.button = buttonFromQt(int(qt.button()));
            mouse.buttons = buttonFromQt(int(qt.buttons()));
            mouse.modifiers = modifiersFromQt(int(qt.modifiers()));
            mouse.position =
                toViewport(qt.localPos().x(), qt.localPos().y(), viewportHeight, devicePixelRatio);
            return InputEvent(mouse);
        }
        case QEvent::Wheel: {
            auto const& qt = static_cast<QWheelEvent const&>(event);
            // The changed button keeps its default of NoButton, as a wheel turn presses none.
            MouseEvent mouse;
            mouse.kind = Wheel;
            mouse.buttons = buttonFromQt(int(qt.buttons()));
            mouse.modifiers = modifiersFromQt(int(qt.modifiers()));
            mouse.position =
                toViewport(qt.position().x(), qt.position().y(), viewportHeight, devicePixelRatio);
            // Passed on unscaled; a common wheel notch of 15 degrees arrives as 120.
            mouse.angleDelta = Eigen::Vector2d(qt.angleDelta().x(), qt.angleDelta().y());
            return InputEvent(mouse);
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto const& qt = static_cast<QKeyEvent const&>(event);
            KeyEvent key;
            key.kind = event.type() == QEvent::KeyPress ? KeyPress : KeyRelease;
            key.key = qt.key();
            key.modifiers = modifiersFromQt(int(qt.modifiers()));
            key.text = qt.text().toStdString();
            // Tells repeats of a held key from the first press, as both arrive with the same kind.
            key.autoRepeat = qt.isAutoRepeat();
            return InputEvent(key);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace Kalvenor::GUI
