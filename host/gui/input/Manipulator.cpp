/*
 * Supplies do-nothing defaults for the event handlers, so a derived manipulator overrides just
 * those it answers and leaves the rest unhandled.
 */
#include "host/gui/input/Manipulator.h"

namespace Kalvenor {

Manipulator::~Manipulator() = default;

GUI::EventResult Manipulator::handleInputEvent(GUI::InputEvent const&, GUI::View const&) {
    return {};
}

bool Manipulator::sceneEvent(QEvent*, GlView const&) {
    return false;
}

bool Manipulator::requiresFocus() const {
    return false;
}

void Manipulator::openContextMenu(QPoint, QPoint, Qt::KeyboardModifiers) {}

}  // namespace Kalvenor
