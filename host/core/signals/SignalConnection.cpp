#include "host/core/signals/SignalConnection.h"

#include "host/core/signals/SignalBase.h"

namespace Kalvenor {

SignalConnection::SignalConnection(private_cookie, SignalBase const& signal, SignalReceiver const* receiver)
    : m_signal(&signal), m_receiver(receiver) {}

bool SignalConnection::disconnect() {
    // Once cut, the signal may already be gone: never reach it again.
    if (!connected()) return false;
    return m_signal->disconnect(this);
}

}  // namespace Kalvenor
