#pragma once

#include "host/core/signals/SignalConnection.h"

namespace Kalvenor {

/// Polymorphic base of every signal: connections and blockers reach a signal through it without knowing
/// its argument list.
class SignalBase {
public:
    virtual ~SignalBase();

    /// Cuts one connection of this signal; true only if this call cut it.
    virtual bool disconnect(SignalConnection* connection) const = 0;
    /// Sets whether emissions are suppressed; returns the previous value.
    virtual bool setBlocked(bool blocked) = 0;

protected:
    SignalBase() = default;
    SignalBase(SignalBase const&) = default;
    SignalBase& operator=(SignalBase const&) = default;

    static SignalConnection::private_cookie connectionCookie() { return SignalConnection::private_cookie{}; }
    /// Clears the connection's flag; returns whether it was set (true for exactly one caller).
    static bool takeConnected(SignalConnection& connection) { return connection.m_connected.exchange(false); }
    /// Whether an emission calls the connection's slot.
    static bool isLive(SignalConnection const& connection) {
        return connection.connected() && !connection.connectionBlocked();
    }
};

}  // namespace Kalvenor
