#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/core/threading/ThreadPool.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/testing/ProcessThreads.h"

using namespace Kalvenor;
using Threading::ThreadPool;

namespace {

/// Holds workers until opened.
class Gate {
public:
    void wait() { m_future.wait(); }
    void open() { m_promise.set_value(); }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future{m_promise.get_future().share()};
};

/// Occupies the only worker of `pool` until the gate opens; returns once the task is running.
std::future<void> occupyWorker(ThreadPool& pool, Gate& gate) {
    std::promise<void> started;
    auto running = started.get_future();
    auto done = pool.enqueue([&gate, started = std::move(started)]() mutable {
        started.set_value();
        gate.wait();
    });
    running.wait();
    return done;
}

}  // namespace

TEST(ThreadPool, EnqueueDeliversResults) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.numThreads(), 3u);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 20; ++i) results.push_back(pool.enqueue([](int a, int b) { return a * b; }, i, 2));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].get(), 2 * i);
    auto text = pool.enqueue([](std::string s) { return s + "!"; }, std::string("done"));
    EXPECT_EQ(text.get(), "done!");
    EXPECT_EQ(ThreadPool(0).numThreads(), 1u);
}

TEST(ThreadPool, TaskExceptionReachesFutureAndFirstWaiterOnce) {
    ThreadPool pool(2);
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("first"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    try {
        pool.waitUntilFinished();
        FAIL() << "expected the task's exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "first");
    }
    EXPECT_NO_THROW(pool.waitUntilFinished());
}

TEST(ThreadPool, EnqueueSignaledCallsCallbackWithResult) {
    ThreadPool pool(2);
    std::promise<int> received;
    std::promise<void> voidReceived;
    std::atomic<bool> calledAfterThrow{false};
    pool.enqueueSignaled([&](int value) { received.set_value(value); }, [] { return 42; });
    pool.enqueueSignaled([&] { voidReceived.set_value(); }, [] {});
    pool.enqueueSignaled([&](int) { calledAfterThrow = true; },
                         []() -> int { throw std::logic_error("bad"); });
    EXPECT_EQ(received.get_future().get(), 42);
    voidReceived.get_future().wait();
    EXPECT_THROW(pool.waitUntilFinished(), std::logic_error);
    EXPECT_FALSE(calledAfterThrow);
}

TEST(ThreadPool, CancelTasksDropsQueuedTasks) {
    ThreadPool pool(1);
    Gate gate;
    auto running = occupyWorker(pool, gate);
    std::atomic<int> ran{0};
    std::vector<std::future<void>> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(pool.enqueue([&ran] { ++ran; }));
    EXPECT_EQ(pool.numPendingTasks(), 4u);
    pool.cancelTasks();
    EXPECT_EQ(pool.numPendingTasks(), 1u);
    gate.open();
    EXPECT_TRUE(pool.waitUntilFinished());
    running.get();
    for (auto& future : queued) {
        try {
            future.get();
            FAIL() << "a dropped task must not deliver";
        } catch (std::future_error const& error) {
            EXPECT_EQ(error.code(), std::future_errc::broken_promise);
        }
    }
    EXPECT_EQ(ran, 0);
}

TEST(ThreadPool, WaitWithTimeoutReportsUnfinishedTasks) {
    ThreadPool pool(1);
    Gate gate;
    auto running = occupyWorker(pool, gate);
    EXPECT_FALSE(pool.waitUntilFinished(5));
    gate.open();
    EXPECT_TRUE(pool.waitUntilFinished(0));
    EXPECT_EQ(pool.numPendingTasks(), 0u);
}

TEST(ThreadPool, WaitCoversEveryTaskQueuedBefore) {
    ThreadPool pool(4);
    std::atomic<int> finished{0};
    for (int i = 0; i < 200; ++i) pool.enqueue([&finished] { ++finished; });
    pool.waitUntilFinished();
    EXPECT_EQ(finished, 200);
}

TEST(ThreadPool, JoinFinishesQueueThenRefusesTasks) {
    ThreadPool pool(2);
    std::atomic<int> finished{0};
    for (int i = 0; i < 50; ++i) pool.enqueue([&finished] { ++finished; });
    pool.join();
    EXPECT_EQ(finished, 50);
    EXPECT_TRUE(pool.isStopped());
    pool.join();  // already stopped: returns at once
    try {
        pool.enqueue([] {});
        FAIL() << "expected an exception";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "Called enqueue() on stopped ThreadPool");
    }
    EXPECT_THROW(pool.enqueueSignaled([] {}, [] {}), std::runtime_error);
}

TEST(ThreadPool, DestructorLetsRunningTaskFinishAndDropsQueued) {
    auto pool = std::make_unique<ThreadPool>(1);
    Gate gate;
    std::atomic<bool> runningFinished{false};
    std::atomic<bool> queuedRan{false};
    std::promise<void> started;
    pool->enqueue([&] {
        started.set_value();
        gate.wait();
        runningFinished = true;
    });
    started.get_future().wait();
    pool->enqueue([&] { queuedRan = true; });
    ThreadPool* const raw = pool.get();
    std::thread destroyer([&] { pool.reset(); });
    // The pool object lives until its running task ends; wait until the destructor has dropped the queue.
    while (raw->numPendingTasks() != 1) std::this_thread::yield();
    gate.open();
    destroyer.join();
    EXPECT_TRUE(runningFinished);
    EXPECT_FALSE(queuedRan);
}

namespace {

/// In a child process: limits the child's address space to what it maps plus room for `stacks`
/// thread stacks, then makes a pool of six workers and runs a task on it. Ends with 0 when the pool
/// ran the task on fewer workers, or, with room for none, refused with std::system_error.
[[noreturn]] void poolUnderALimit(double stacks) {
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    auto const bytes = rlim_t(double(used) + stacks * double(Threading::ThreadStacks::systemDefault()));
    rlimit const tight{bytes, bytes};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    try {
        ThreadPool pool(6);
        bool const ran = pool.enqueue([] { return 42; }).get() == 42;
        std::_Exit(ran && pool.numThreads() >= 1 && pool.numThreads() < 6 ? 0 : 3);
    } catch (std::system_error const&) {
        std::_Exit(stacks < 1.0 ? 0 : 4);
    }
}

}  // namespace

// A pool starts the workers the process has room for; one that failed part-way through its start
// would be left with workers it can never join.
TEST(ThreadPool, StartsTheWorkersTheProcessHasRoomFor) {
    // A fresh process for each child: a forked one would inherit the threads' state of this one.
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(poolUnderALimit(3.5), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(poolUnderALimit(0.5), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A worker that the system refuses to start after the check said it would (another program of the
// user took the room meanwhile) leaves the pool with the workers started before it, which run the
// tasks and are joined with the pool; a pool whose first worker is refused throws, with no thread
// left running.
TEST(ThreadPool, AWorkerRefusedAfterTheCheckLeavesThePoolWithThoseStartedBefore) {
    constexpr std::size_t kWorkers = 4;
    std::size_t const threadsBefore = Testing::threadIds().size();
    for (int nth = 1; nth <= int(kWorkers) + 1; ++nth) {
        Threading::ThreadStacks::FailingStart const failing(nth);
        try {
            ThreadPool pool(kWorkers);
            EXPECT_NE(nth, 1);
            std::size_t const started = std::min<std::size_t>(std::size_t(nth - 1), kWorkers);
            EXPECT_EQ(pool.numThreads(), started) << "failing start " << nth;
            EXPECT_EQ(Testing::threadIds().size(), threadsBefore + started);
            std::vector<std::future<int>> results;
            for (int i = 0; i < 8; ++i) results.push_back(pool.enqueue([i] { return i * i; }));
            for (int i = 0; i < 8; ++i) EXPECT_EQ(results[std::size_t(i)].get(), i * i);
        } catch (std::system_error const& error) {
            EXPECT_EQ(nth, 1);
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_TRUE(Testing::threadsDropTo(threadsBefore)) << "failing start " << nth;
    }
}
