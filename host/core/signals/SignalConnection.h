#pragma once

#include <atomic>

namespace Kalvenor {

class SignalBase;
class SignalReceiver;

/// One connection between a signal and a slot, shared (through std::shared_ptr) by the signal's slot
/// record, the receiver and any handle returned by `connect`.
///
/// A connection starts connected and is cut exactly once; it never becomes connected again. The signal
/// pointer is only valid while `connected()` is true: a signal cuts all its connections when it dies.
class SignalConnection {
public:
    /// Only signals can make connections: the cookie can only be obtained through SignalBase.
    class private_cookie {
        explicit private_cookie() = default;
        friend class SignalBase;
    };

    SignalConnection(private_cookie, SignalBase const& signal, SignalReceiver const* receiver);
    SignalConnection(SignalConnection const&) = delete;
    SignalConnection& operator=(SignalConnection const&) = delete;

    SignalBase const* signal() const { return m_signal; }
    SignalReceiver const* receiver() const { return m_receiver; }
    bool connected() const { return m_connected.load(); }
    bool connectionBlocked() const { return m_connectionBlocked.load(); }
    /// Live connections whose flag is set are skipped by emissions but stay connected.
    void setConnectionBlocked(bool blocked) { m_connectionBlocked.store(blocked); }

    /// Cuts the connection through its signal; true only if this call cut it.
    bool disconnect();

private:
    friend class SignalBase;

    SignalBase const* m_signal;
    SignalReceiver const* m_receiver;
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_connectionBlocked{false};
};

}  // namespace Kalvenor
