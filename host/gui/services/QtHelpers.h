#pragma once

#include <functional>

class QObject;

namespace Kalvenor {

/// Small bridges between worker threads and the GUI thread.
class QtHelpers {
public:
    /// Queues `function` to the GUI thread's event loop (also when called there). With a
    /// `context`, which must live on the GUI thread, the call is dropped when the context is
    /// destroyed before it runs. False, with a log line, without an application object or with a
    /// context on another thread.
    static bool runOnMainThread(std::function<void()> function, QObject const* context = nullptr);
    /// Whether the calling thread is the GUI thread.
    static bool isMainThread();
};

}  // namespace Kalvenor
