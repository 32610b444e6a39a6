#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>
#include <variant>

class QEvent;

namespace Kalvenor::GUI {

/// A mouse or keyboard event as the host's views hand it to view objects, independent of Qt.
///
/// Mouse positions are in viewport pixels of the view's GL viewport: origin at the bottom-left
/// pixel, y pointing up, one unit per device pixel; this is the frame `GL::ViewState::unproject`
/// takes. Angle deltas are in eighths of a degree, as the wheel reports them.
class InputEvent {
public:
    enum MouseKind : int { Press = 0, Release = 1, Move = 2, Wheel = 3, DoubleClick = 4 };
    enum Button : int { NoButton = 0, LeftButton = 1, MiddleButton = 2, RightButton = 4 };
    enum Modifier : int { NoModifier = 0, ShiftModifier = 1, ControlModifier = 2, AltModifier = 4 };
    enum KeyKind : int { KeyPress = 0, KeyRelease = 1 };

    struct MouseEvent {
        int kind = Move;
        /// The button that changed (press, release, double click); `NoButton` otherwise.
        int button = NoButton;
        /// The buttons held after the event, as a combination of `Button` values.
        int buttons = NoButton;
        int modifiers = NoModifier;
        Eigen::Vector2d position = Eigen::Vector2d::Zero();
        /// Horizontal and vertical wheel rotation (wheel events only).
        Eigen::Vector2d angleDelta = Eigen::Vector2d::Zero();
    };

    struct KeyEvent {
        int kind = KeyPress;
        /// Qt's key code (`Qt::Key`, for example 90 for Z, 0x20 for Space).
        int key = 0;
        int modifiers = NoModifier;
        std::string text;
        bool autoRepeat = false;
    };

    /// An event that is neither mouse nor key.
    InputEvent() = default;
    explicit InputEvent(MouseEvent const& event) : m_event(event) {}
    explicit InputEvent(KeyEvent const& event) : m_event(event) {}

    std::optional<MouseEvent> asMouseEvent() const;
    std::optional<KeyEvent> asKeyEvent() const;

    /// The event of a Qt mouse, wheel or key event received by a widget whose GL viewport is
    /// `viewportHeight` device pixels high; nothing for other Qt events.
    static std::optional<InputEvent> fromQt(QEvent const& event, int viewportHeight, double devicePixelRatio);
    /// A widget position (logical pixels, y down) in viewport pixels.
    static Eigen::Vector2d toViewport(double x, double y, int viewportHeight, double devicePixelRatio);

    /// Host values of Qt's mouse buttons and keyboard modifiers.
    static int buttonFromQt(int qtButtons);
    static int modifiersFromQt(int qtModifiers);

private:
    std::variant<std::monostate, MouseEvent, KeyEvent> m_event;
};

}  // namespace Kalvenor::GUI
