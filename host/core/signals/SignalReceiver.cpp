/*
 * Holds the receiver's end of its connections: signals add and remove entries under the receiver's
 * mutex, and destruction cuts through their signals those that remain.
 */
#include "host/core/signals/SignalReceiver.h"

#include "host/core/signals/SignalConnection.h"

#include <algorithm>

namespace Kalvenor {

SignalReceiver::~SignalReceiver() {
    std::vector<std::shared_ptr<SignalConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Leaves the member list empty, so the removals called back during the cuts find nothing
        // and the loop below walks a vector that they cannot change.
        connections.swap(m_connections);
    }
    // Our own lock is not held here: cutting calls into the signal, which calls back removeConnection.
    for (auto const& connection : connections) connection->disconnect();
}

void SignalReceiver::addConnection(std::shared_ptr<SignalConnection> connection) const {
    if (!connection) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.push_back(std::move(connection));
}

void SignalReceiver::removeConnection(SignalConnection const* connection) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [connection](auto const& kept) { return kept.get() == connection; });
    // A connection no longer listed is ignored, as happens during destruction.
    if (it != m_connections.end()) m_connections.erase(it);
}

std::size_t SignalReceiver::numConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

}  // namespace Kalvenor
