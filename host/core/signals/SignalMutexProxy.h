#pragma once

#include <mutex>

namespace Kalvenor {

/// Locking policy of `SignalImpl`: nothing for the single-threaded form.
template <bool threadSafe>
class SignalMutexProxy {
protected:
    struct NoLock {};
    NoLock lockSignal() const { return {}; }
};

/// The thread-safe form: one recursive mutex, so that a slot may use its own signal on its own thread.
template <>
class SignalMutexProxy<true> {
public:
    SignalMutexProxy() = default;
    // Each signal owns its own mutex; copies get a fresh one.
    SignalMutexProxy(SignalMutexProxy const&) {}
    SignalMutexProxy& operator=(SignalMutexProxy const&) { return *this; }

protected:
    /// Throws std::system_error when the mutex cannot be locked.
    std::unique_lock<std::recursive_mutex> lockSignal() const {
        return std::unique_lock<std::recursive_mutex>(m_mutex);
    }

private:
    mutable std::recursive_mutex m_mutex;
};

}  // namespace Kalvenor
