#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Kalvenor {
namespace Threading {

/// A fixed set of worker threads running queued tasks in order of submission.
///
/// An exception thrown by a task goes to its future (for `enqueue`) and, the first one since the last
/// wait, is also kept for `waitUntilFinished`, which rethrows it. All operations are thread-safe.
class ThreadPool {
public:
    /// Starts `numThreads` workers (at least one), or fewer when the process cannot start that many
    /// threads (its limits leave no room for their stacks, or the system refuses one): as many as it
    /// can. Throws std::system_error, with no worker left running, when it cannot start even one.
    explicit ThreadPool(std::size_t numThreads);
    /// A pool of one worker, or null where no thread would start (no room left for its stack, or
    /// the system refuses it): for work that then runs on the calling thread instead.
    static std::unique_ptr<ThreadPool> oneWorkerIfStartable();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;
    /// Drops the queued tasks, lets running ones finish and joins the workers.
    ~ThreadPool();

    /// Queues `fn(args...)`; the future delivers its result or exception. A dropped task's future reports
    /// std::future_error (broken promise). Throws std::runtime_error once the pool is stopped.
    template <typename F, typename... Args>
    auto enqueue(F&& fn, Args&&... args)
        -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
        using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> future = promise->get_future();
        push([promise, call = std::decay_t<F>(std::forward<F>(fn)),
              bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    std::apply(call, std::move(bound));
                    promise->set_value();
                } else {
                    promise->set_value(std::apply(call, std::move(bound)));
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
                throw;  // also kept for waitUntilFinished
            }
        });
        return future;
    }

    /// Queues `fn()`; on the worker, once it has finished, calls `callback` with its result (no argument
    /// for void). When `fn` throws, the callback is not called and the exception is kept for
    /// `waitUntilFinished`. Throws std::runtime_error once the pool is stopped.
    template <typename Callback, typename F>
    void enqueueSignaled(Callback callback, F&& fn) {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        push([task, callback = std::move(callback)]() mutable {
            std::future<R> future = task->get_future();
            (*task)();
            if constexpr (std::is_void_v<R>) {
                future.get();
                callback();
            } else {
                callback(future.get());
            }
        });
    }

    /// Drops every task that has not started yet.
    void cancelTasks();

    /// Stops accepting tasks, lets the workers finish the queue and joins them; returns at once when the
    /// pool is already stopped.
    void join();

    /// Waits until every task queued before this call has finished or was dropped: without limit for
    /// `timeoutMs` 0, otherwise for at most `timeoutMs` milliseconds. Returns whether they finished.
    /// Rethrows (and forgets) the first exception a task threw since the last call.
    bool waitUntilFinished(int timeoutMs = 0);

    std::size_t numThreads() const { return m_workers.size(); }
    /// Number of tasks queued or running.
    std::size_t numPendingTasks() const;
    bool isStopped() const;

private:
    struct QueuedTask {
        std::uint64_t id;
        std::function<void()> run;
    };

    /// Queues a callable that may be move-only (std::function needs copies, so it is shared).
    template <typename Fn>
    void push(Fn&& fn) {
        pushErased([shared = std::make_shared<std::decay_t<Fn>>(std::forward<Fn>(fn))] { (*shared)(); });
    }
    void pushErased(std::function<void()> run);
    void workerLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wakeWorker;
    std::condition_variable m_taskDone;
    std::deque<QueuedTask> m_queue;
    std::set<std::uint64_t> m_pendingIds;  // queued or running
    std::uint64_t m_nextId = 0;
    bool m_stopped = false;
    std::exception_ptr m_firstException;
    std::vector<std::thread> m_workers;
    std::mutex m_joinMutex;
};

}  // namespace Threading
}  // namespace Kalvenor
