#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace Kalvenor {

class SignalConnection;

/// Base of objects that own slots: keeps a shared reference to every connection made for it and cuts the
/// remaining ones when it dies, so that its slots are never called on a dead object.
///
/// A copy starts without connections; assignment keeps the target's own connections.
class SignalReceiver {
public:
    SignalReceiver() = default;
    SignalReceiver(SignalReceiver const&) {}
    SignalReceiver& operator=(SignalReceiver const&) { return *this; }
    virtual ~SignalReceiver();

    /// Called by a signal when it connects a slot for this receiver.
    void addConnection(std::shared_ptr<SignalConnection> connection) const;
    /// Called by a signal when it cuts one of this receiver's connections.
    void removeConnection(SignalConnection const* connection) const;
    /// Number of connections currently kept.
    std::size_t numConnections() const;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}  // namespace Kalvenor
