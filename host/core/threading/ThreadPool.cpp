/*
 * Runs queued tasks on worker threads, all of which share one queue under `m_mutex`. A task gets a
 * rising id when it is queued, and the id stays in `m_pendingIds` until the task has run or been
 * dropped, so waiting means watching that set rather than the queue. Workers sleep on
 * `m_wakeWorker` and waiters on `m_taskDone`. Stopping is final, and workers leave only once the
 * queue is empty.
 */
#include "host/core/threading/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"

namespace Kalvenor {
namespace Threading {

ThreadPool::ThreadPool(std::size_t numThreads) {
    // No more workers than the address space left holds the stacks of and the system would start;
    // a worker that the system refuses all the same (another program took the room meanwhile)
    // leaves the pool with those it did start.
    int const wanted =
        int(std::clamp<std::size_t>(numThreads, 1, std::size_t(std::numeric_limits<int>::max())));
    // An estimate of 0 still tries one start, so that failure reaches the caller as the system's
    // own error.
    int const fitting = std::max(ThreadStacks::fitting(wanted, ThreadStacks::systemDefault()), 1);
    m_workers.reserve(std::size_t(fitting));
    for (int i = 0; i < fitting; ++i) {
        try {
            m_workers.push_back(ThreadStacks::start([this] { workerLoop(); }));
        } catch (std::system_error const&) {
            // Throwing is possible only while no worker runs: the destructor of a half-built pool
            // is not called, so nothing would join them.
            if (!m_workers.empty()) break;
            throw;
        }
    }
}

std::unique_ptr<ThreadPool> ThreadPool::oneWorkerIfStartable() {
    if (ThreadStacks::fitting(1, ThreadStacks::systemDefault()) < 1) return nullptr;
    try {
        return std::make_unique<ThreadPool>(1);
    } catch (std::system_error const&) {
        return nullptr;
    }
}

ThreadPool::~ThreadPool() {
    // Must come before `join`, which would otherwise let the workers run the whole queue first.
    cancelTasks();
    join();
}

void ThreadPool::pushErased(std::function<void()> run) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) throw std::runtime_error("Called enqueue() on stopped ThreadPool");
        // Taken under the same lock as the push, so ids rise in queue order; `waitUntilFinished`
        // relies on this.
        std::uint64_t id = m_nextId++;
        m_queue.push_back({id, std::move(run)});
        m_pendingIds.insert(id);
    }
    m_wakeWorker.notify_one();
}

void ThreadPool::workerLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wakeWorker.wait(lock, [this] { return m_stopped || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopped and drained
        QueuedTask task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            task.run();
        } catch (...) {
            error = std::current_exception();
        }
        task.run = nullptr;  // release what the task holds before it counts as finished
        lock.lock();
        if (error) {
            if (!m_firstException) m_firstException = error;
            KALVENOR_LOG(Log::Debug, "Core.ThreadPool", "A task ended with an exception");
        }
        m_pendingIds.erase(task.id);
        m_taskDone.notify_all();
    }
}

void ThreadPool::cancelTasks() {
    std::deque<QueuedTask> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
        // A running task has already left the queue, so its id stays pending and waiters still
        // wait for it.
        for (QueuedTask const& task : dropped) m_pendingIds.erase(task.id);
    }
    m_taskDone.notify_all();
    // Destroying the dropped tasks outside the lock breaks their promises.
}

void ThreadPool::join() {
    std::lock_guard<std::mutex> joinLock(m_joinMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_wakeWorker.notify_all();
    // `m_mutex` is free here because the workers need it to finish; `m_joinMutex` makes a second
    // caller wait, then find nothing joinable.
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
}

bool ThreadPool::waitUntilFinished(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With `m_nextId` at 5 and ids 3, 4 and 6 pending later, the wait ends once 3 and 4 are gone,
    // as the smallest left is 6.
    std::uint64_t const limit = m_nextId;
    auto finished = [this, limit] { return m_pendingIds.empty() || *m_pendingIds.begin() >= limit; };
    bool done = true;
    if (timeoutMs <= 0)
        m_taskDone.wait(lock, finished);
    else
        done = m_taskDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished);
    // Checked after a timeout too, so a kept exception takes the place of a false result.
    if (m_firstException) {
        std::exception_ptr error = std::exchange(m_firstException, nullptr);
        lock.unlock();
        std::rethrow_exception(error);
    }
    return done;
}

std::size_t ThreadPool::numPendingTasks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pendingIds.size();
}

bool ThreadPool::isStopped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

}  // namespace Threading
}  // namespace Kalvenor
