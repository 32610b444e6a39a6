#pragma once

#include <Eigen/Core>
#include <functional>

#include "host/gui/input/ViewObject.h"

namespace Kalvenor {
class GlView;
}

namespace Kalvenor::Seg {

/// A view-object event handler that turns the host's mouse events into one callback: whether the
/// left and the right button are held, the world point under the cursor (see `worldPointAt`) and
/// the GL view behind the view. Presses and releases of the left and right buttons set and clear
/// the held flags; moves, wheel events and other buttons are forwarded without changing them.
/// The flags are kept until the matching release (or `reset`), whatever the callback answers.
///
/// GUI thread only, like the events.
class LambdaEventHandler : public GUI::ViewObject::EventHandler {
public:
    using Callback = std::function<GUI::EventResult(bool leftHeld, bool rightHeld, Eigen::Vector3d world,
                                                    GlView const& view)>;

    /// The callback may be empty.
    explicit LambdaEventHandler(Callback callback = {});
    ~LambdaEventHandler() override;

    /// The callback's answer for presses, releases, moves and wheel events; the empty result for
    /// everything else, without a callback, or for a view without GL view.
    GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) override;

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
