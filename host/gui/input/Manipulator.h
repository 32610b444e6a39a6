#pragma once

#include <QPoint>
#include <Qt>

#include "host/gui/input/EventResult.h"

class QEvent;

namespace Kalvenor {

class GlView;

namespace GUI {
class InputEvent;
class View;
}  // namespace GUI

/// Interaction logic attached to a view through an `InteractiveObject`. Views hand it their raw Qt
/// events through `sceneEvent`; mouse and wheel events then carry positions in viewport pixels
/// (origin at the bottom-left pixel, y up), the frame `GL::ViewState::unproject` takes.
class Manipulator {
public:
    Manipulator() = default;
    virtual ~Manipulator();
    Manipulator(Manipulator const&) = delete;
    Manipulator& operator=(Manipulator const&) = delete;

    /// The host's input event; the empty result by default.
    virtual GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view);
    /// A raw Qt event of a view; true when handled (the view then does nothing else with it).
    /// False by default.
    virtual bool sceneEvent(QEvent* event, GlView const& view);
    /// Whether the view should take keyboard focus while the manipulator is active; false.
    virtual bool requiresFocus() const;
    /// Asked for a context menu at a right click that nothing consumed; nothing by default.
    virtual void openContextMenu(QPoint globalPosition, QPoint localPosition,
                                 Qt::KeyboardModifiers modifiers);
};

}  // namespace Kalvenor
