#pragma once

namespace Kalvenor {

class SignalBase;

/// Blocks a signal for its own lifetime and then restores the signal's previous blocked state.
class SignalBlocker {
public:
    explicit SignalBlocker(SignalBase& signal);
    ~SignalBlocker();
    SignalBlocker(SignalBlocker const&) = delete;
    SignalBlocker& operator=(SignalBlocker const&) = delete;

private:
    SignalBase& m_signal;
    bool m_wasBlocked;
};

}  // namespace Kalvenor
