#pragma once

#include <Eigen/Core>
#include <functional>

#include "host/gui/input/Manipulator.h"

namespace Kalvenor::Seg {

/// A manipulator that turns a view's raw Qt mouse and wheel events into one callback: whether the
/// left and the right button are held, the world point under the cursor (see `worldPointAt`) and
/// the view. Presses and releases of the left and right buttons set and clear the held flags;
/// other buttons are forwarded without changing them. When the callback declines an event
/// (returns false) both flags are cleared, so a declined press starts no drag.
///
/// GUI thread only, like the events.
class LambdaManipulator : public Manipulator {
public:
    using Callback =
        std::function<bool(bool leftHeld, bool rightHeld, Eigen::Vector3d world, GlView const& view)>;

    /// The callback may be empty and set later.
    explicit LambdaManipulator(Callback callback = {});
    ~LambdaManipulator() override;

    void setCallback(Callback callback) { m_callback = std::move(callback); }

    /// Mouse presses, releases and moves (at the integer position) and wheel events (at the exact
    /// position) reach the callback; its answer is returned. Other events, and every event without
    /// a callback, answer false.
    bool sceneEvent(QEvent* event, GlView const& view) override;

    /// Forgets both held buttons.
    void reset();

    bool leftHeld() const { return m_leftHeld; }
    bool rightHeld() const { return m_rightHeld; }

private:
    Callback m_callback;
    bool m_leftHeld = false;
    bool m_rightHeld = false;
};

}  // namespace Kalvenor::Seg
