/*
 * Qt mouse and wheel events are reduced to a view position, turned into a world point and handed
 * to a callback together with two held flags. The flags are updated before the call, so a press is
 * already reported as held, and the callback's answer decides whether they survive it.
 */
#include "seg/tools/LambdaManipulator.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "seg/tools/ViewUtils.h"

namespace Kalvenor::Seg {

LambdaManipulator::LambdaManipulator(Callback callback) : m_callback(std::move(callback)) {}

LambdaManipulator::~LambdaManipulator() = default;

void LambdaManipulator::reset() {
    m_leftHeld = false;
    m_rightHeld = false;
}

bool LambdaManipulator::sceneEvent(QEvent* event, GlView const& view) {
    if (!m_callback || !event) return false;
    Eigen::Vector2d position;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            auto const* mouse = static_cast<QMouseEvent const*>(event);
            bool const held = event->type() == QEvent::MouseButtonPress;
            if (event->type() != QEvent::MouseMove) {
                if (mouse->button() == Qt::LeftButton)
                    m_leftHeld = held;
                else if (mouse->button() == Qt::RightButton)
                    m_rightHeld = held;
            }
            position = Eigen::Vector2d(mouse->pos().x(), mouse->pos().y());
            break;
        }
        case QEvent::Wheel: {
            auto const* wheel = static_cast<QWheelEvent const*>(event);
            position = Eigen::Vector2d(wheel->position().x(), wheel->position().y());
            break;
        }
        default:
            return false;
    }
    bool const handled = m_callback(m_leftHeld, m_rightHeld, worldPointAt(view, position), view);
    // Applies to moves and wheel events as well as presses: if one is declined during a left drag,
    // later moves report leftHeld false until the left button is pressed again.
    if (!handled) reset();
    return handled;
}

}  // namespace Kalvenor::Seg
