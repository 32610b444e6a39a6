#pragma once

namespace Kalvenor {

/// Mix-in base of `SignalImpl`, parameterised on the signal type; it carries no state and adds no
/// behaviour.
template <typename Signal, typename... Args>
class SignalDebouncer {
protected:
    SignalDebouncer() = default;
};

}  // namespace Kalvenor
