/*
 * Suppresses a signal's emissions for a scope; nested blockers must end in reverse order to
 * restore the first state.
 */
#include "host/core/signals/SignalBlocker.h"

#include "host/core/signals/SignalBase.h"

namespace Kalvenor {

SignalBlocker::SignalBlocker(SignalBase& signal) : m_signal(signal), m_wasBlocked(signal.setBlocked(true)) {}

SignalBlocker::~SignalBlocker() {
    m_signal.setBlocked(m_wasBlocked);
}

}  // namespace Kalvenor
