#include "host/core/util/StopSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace Kalvenor {

namespace {

// Read and written from the handler too: lock-free atomics are what a handler may touch.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_holds{0};
/// The stop signal that arrived while holds lived; 0 when none did.
std::atomic<int> g_pendingSignal{0};

/// Gives `signal` back its default action and sends it to this thread. From the handler the signal
/// stays blocked until the handler returns, and ends the process then. Async-signal-safe.
void raiseWithDefaultAction(int signal) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

/// Ends the process by `signal` from ordinary code (not a handler).
[[noreturn]] void endBy(int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // The signal must reach this thread even where its caller blocks it.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raiseWithDefaultAction(signal);
    ::_exit(128 + signal);  // only when the signal did not end the process
}

void releaseHold() {
    // The last hold delivers a stop that arrived meanwhile. The handler stores the signal before it
    // reads the holds, this reads the signal after lowering them (both sequentially consistent), so
    // at least one of the two sees the other: a stop is never lost between them.
    if (g_holds.fetch_sub(1) == 1)
        if (int const signal = g_pendingSignal.load()) endBy(signal);
}

extern "C" void onStopSignal(int signal) {
    int const savedErrno = errno;
    g_pendingSignal.store(signal);
    if (g_holds.load() == 0) raiseWithDefaultAction(signal);
    errno = savedErrno;
}

}  // namespace

void StopSignals::install() {
    for (int const signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

StopSignals::Hold::Hold() {
    g_holds.fetch_add(1);
    if (g_pendingSignal.load() == 0) return;
    // A stop came before this work began: the work does not begin. The handler has ended the
    // process already or leaves that to the last hold, which may be this one.
    releaseHold();
    for (;;) ::pause();
}

StopSignals::Hold::~Hold() {
    releaseHold();
}

}  // namespace Kalvenor
