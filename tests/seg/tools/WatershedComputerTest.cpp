#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/core/log/Log.h"
#include "host/testing/ProcessThreads.h"
#include "seg/tools/WatershedComputer.h"

using namespace Kalvenor;

namespace {

using Bytes = TypedImage<unsigned char>;
using Reason = WatershedComputer::StopReason;
using Outcome = std::pair<Reason, int>;

/// A guard against deadlocks, not a speed goal.
constexpr auto kDeadlockGuard = std::chrono::seconds(60);

/// Two flat halves split at column `split`, values 10 and 200.
std::unique_ptr<Bytes> halves(Eigen::Vector3i const& size, int split) {
    auto image = std::make_unique<Bytes>(size);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) image->setValue(x < split ? 10 : 200, x, y, z);
    return image;
}

/// Seed 1 near the left edge and seed 2 near the right edge, in the middle row and slice.
std::unique_ptr<Bytes> twoSeeds(Eigen::Vector3i const& size) {
    auto seeds = std::make_unique<Bytes>(size);
    int const y = size.y() / 2, z = size.z() / 2;
    seeds->setValue(1, 1, y, z);
    seeds->setValue(2, size.x() - 2, y, z);
    return seeds;
}

/// Records every `stopped` of a computer and lets the test wait for them.
class StopRecorder {
public:
    explicit StopRecorder(WatershedComputer& computer) {
        computer.stopped.connect(nullptr, [this](Reason reason, int code) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.emplace_back(reason, code);
            m_changed.notify_all();
        });
    }
    /// The first `count` outcomes, once there are that many (fails the test on a deadlock).
    std::vector<Outcome> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        bool const arrived =
            m_changed.wait_for(lock, kDeadlockGuard, [&] { return m_outcomes.size() >= count; });
        EXPECT_TRUE(arrived) << "waited for " << count << " runs, saw " << m_outcomes.size();
        return m_outcomes;
    }
    std::vector<Outcome> outcomes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Outcome> m_outcomes;
};

/// A one-shot gate a worker function blocks on until the test opens it.
class Gate {
public:
    void open() { m_promise.set_value(); }
    void pass() const { m_future.wait(); }
    /// Tells the test that the worker has arrived at the gate.
    std::future<void> arrived() { return m_arrived.get_future(); }
    void arrive() { m_arrived.set_value(); }
    /// An image function that arrives, waits for the gate and then makes its image.
    WatershedComputer::ImageFunction blocking(std::function<std::unique_ptr<Bytes>()> make) {
        return [this, make](Progress*) {
            arrive();
            pass();
            return make();
        };
    }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_future = m_promise.get_future().share();
    std::promise<void> m_arrived;
};

int threadCount() {
    return int(Testing::threadIds().size());
}

Eigen::Vector3i const kSmall(9, 7, 1);

/// Starts a run whose source function waits at `gate`; returns once the worker is there.
void startHeldRun(WatershedComputer& computer, Gate& gate) {
    auto arrived = gate.arrived();
    computer.setSourceFunc(gate.blocking([] { return halves(kSmall, 4); }));
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    ASSERT_EQ(arrived.wait_for(kDeadlockGuard), std::future_status::ready);
}

/// Starts a long flooding (96^3 voxels) and returns once it has reported progress.
void startLongFlooding(WatershedComputer& computer) {
    auto flooding = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    computer.progress.connect(
        nullptr, [flooding, once](int, int) { std::call_once(*once, [&] { flooding->set_value(); }); });
    Eigen::Vector3i const size(96, 96, 96);
    computer.setSource(halves(size, 40));
    computer.setSeeds(twoSeeds(size));
    computer.start(false);
    ASSERT_EQ(flooding->get_future().wait_for(kDeadlockGuard), std::future_status::ready);
}

/// Waits until the process runs at most `limit` threads: the helper threads that a worker's parallel
/// loops started end only after the worker itself. False when they never do.
bool threadsDropTo(int limit) {
    auto const deadline = std::chrono::steady_clock::now() + kDeadlockGuard;
    while (threadCount() > limit) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(WatershedComputer, SynchronousRunGivesTheFloodedLabels) {
    for (int i = 0; i < 20; ++i) {  // also right after construction, before the worker first waits
        WatershedComputer computer;
        StopRecorder recorder(computer);
        computer.setSource(halves(kSmall, 4));
        computer.setSeeds(twoSeeds(kSmall));
        computer.start(true);
        auto result = computer.getResult(true);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value(3, 3), 1);
        EXPECT_EQ(result->value(4, 3), 2);
        EXPECT_EQ(recorder.outcomes(), (std::vector<Outcome>{{Reason::Finished, 0}}));
        EXPECT_EQ(computer.getResult(false), nullptr);  // taken once
        EXPECT_EQ(computer.state(), 0);
    }
}

TEST(WatershedComputer, MissingInputsEndTheRun) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);
    computer.setSource(halves(kSmall, 4));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);
    computer.setSeedsFunc([](Progress*) { return std::unique_ptr<Bytes>(); });
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);
    computer.setSourceFunc([](Progress*) { return std::unique_ptr<Bytes>(); });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);
    EXPECT_EQ(recorder.waitFor(4),
              (std::vector<Outcome>{
                  {Reason::NoSource, 0}, {Reason::NoSeeds, 0}, {Reason::NoSeeds, 0}, {Reason::NoSource, 0}}));
}

TEST(WatershedComputer, SecondRunWithNewSeedsOnlyFloodsTheSameSource) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    computer.setSource(halves(kSmall, 4));
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    ASSERT_TRUE(computer.getResult(true));

    auto swapped = std::make_unique<Bytes>(kSmall);
    swapped->setValue(7, 7, 3);
    swapped->setValue(8, 1, 3);
    computer.setSeeds(std::move(swapped));
    computer.start(true);
    auto result = computer.getResult(true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value(3, 3), 8);
    EXPECT_EQ(result->value(4, 3), 7);
    EXPECT_EQ(recorder.waitFor(2).back(), (Outcome{Reason::Finished, 0}));
}

TEST(WatershedComputer, CheckAndPostProcessDecideTheOutcome) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    computer.setSource(halves(kSmall, 4));

    // A refusing check keeps the seeds unflooded in the result slot, for every later run too.
    computer.setCheckFunction(
        [](Bytes const&, Bytes const& seeds) { return seeds.value(1, 3) == 1 ? 2 : 0; });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    auto seeds = computer.getResult(true);
    ASSERT_TRUE(seeds);
    EXPECT_EQ(seeds->value(3, 3), 0);
    EXPECT_EQ(seeds->value(1, 3), 1);

    computer.setCheckFunction(nullptr);
    computer.setPostProcess([](std::unique_ptr<Bytes>&) { return false; });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);

    computer.setPostProcess([](std::unique_ptr<Bytes>& labels) {
        labels->setValue(99, 0, 0);
        return true;
    });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    auto edited = computer.getResult(true);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->value(0, 0), 99);
    EXPECT_EQ(recorder.waitFor(3),
              (std::vector<Outcome>{{Reason::CheckFailed, 2}, {Reason::Rejected, 0}, {Reason::Finished, 0}}));
}

TEST(WatershedComputer, SeedsThatDoNotFitTheSourceAreIncompatible) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    struct Case {
        Eigen::Vector3i size;
        int channels;
    };
    for (Case const& c : {Case{{8, 7, 1}, 1}, Case{kSmall, 2}}) {
        computer.setSource(halves(kSmall, 4));
        auto seeds = std::make_unique<Bytes>(c.size, c.channels);
        seeds->setValue(5, 2, 2);
        computer.setSeeds(std::move(seeds));
        computer.start(true);
        auto result = computer.getResult(true);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value(2, 2), 5);
        EXPECT_EQ(result->value(3, 3), 0);
    }
    EXPECT_EQ(recorder.waitFor(2),
              (std::vector<Outcome>{{Reason::Incompatible, 0}, {Reason::Incompatible, 0}}));
}

TEST(WatershedComputer, RegionOfInterestLimitsTheFlooding) {
    WatershedComputer computer;
    computer.setSource(halves(kSmall, 4));
    computer.setSeeds(twoSeeds(kSmall));
    computer.setROI({0, 0, 0}, {5, 6, 0});
    computer.start(true);
    auto result = computer.getResult(true);
    ASSERT_TRUE(result);
    // Seed 2 lies outside the box and stays; inside, the box's own border took seed 1's label.
    EXPECT_EQ(result->value(7, 3), 2);
    EXPECT_EQ(result->value(8, 3), 0);
    EXPECT_EQ(result->value(5, 3), 1);
}

TEST(WatershedComputer, ProgressRisesToOneHundredOf105) {
    WatershedComputer computer;
    std::vector<std::pair<int, int>> steps;  // written by the worker, read after the run
    computer.progress.connect(nullptr, [&](int step, int count) { steps.emplace_back(step, count); });
    Eigen::Vector3i const size(48, 48, 24);
    computer.setSource(halves(size, 20));
    computer.setSeeds(twoSeeds(size));
    computer.start(true);
    ASSERT_TRUE(computer.getResult(true));
    ASSERT_GE(steps.size(), 3u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].second, 105);
        if (i > 0) {
            EXPECT_GE(steps[i].first, steps[i - 1].first);
        }
    }
    EXPECT_EQ(steps.back().first, 100);
}

TEST(WatershedComputer, CancelWhileIdleWithdrawsAPendingStart) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    EXPECT_FALSE(computer.cancel(false));

    // Keep the worker busy with a first run, queue a second, withdraw it.
    Gate gate;
    startHeldRun(computer, gate);
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    computer.start(false);
    EXPECT_TRUE(computer.cancel(false));
    gate.open();
    EXPECT_EQ(recorder.waitFor(1).front(), (Outcome{Reason::Canceled, 0}));
    computer.start(true);  // the withdrawn request did not run: this one floods the queued seeds
    ASSERT_TRUE(computer.getResult(true));
    EXPECT_EQ(recorder.waitFor(2).back(), (Outcome{Reason::Finished, 0}));
    EXPECT_EQ(recorder.outcomes().size(), 2u);
}

// Between runs the computer is idle, even while a slot of the last run's `stopped` still runs: a
// start requested then and cancelled before the worker is back is withdrawn, no run takes it up.
TEST(WatershedComputer, CancelOnAnIdleComputerWithdrawsAPendingStart) {
    WatershedComputer computer;
    std::atomic<int> runs{0};
    computer.started.connect(nullptr, [&runs] { ++runs; });
    Gate gate;
    auto inSlot = gate.arrived();
    std::atomic<int> stops{0};
    computer.stopped.connect(nullptr, [&](Reason, int) {
        if (stops++ == 0) {
            gate.arrive();
            gate.pass();  // the worker waits here until the test has started and cancelled
        }
    });
    computer.setSource(halves(kSmall, 4));
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    ASSERT_EQ(inSlot.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_EQ(computer.state(), 0);
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    EXPECT_FALSE(computer.cancel(false));
    gate.open();
    // Returns once every run taken up has ended; a run of the withdrawn start would be one of them.
    computer.getResult(true);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(stops.load(), 1);
}

// Busy from a start request until the last run has told its outcome, though idle in between:
// whoever waits for a result looks at this, not at the state.
TEST(WatershedComputer, BusyFromTheRequestUntilTheLastRunHasToldItsOutcome) {
    WatershedComputer computer;
    EXPECT_FALSE(computer.isBusy());
    Gate gate;
    auto inSlot = gate.arrived();
    std::atomic<int> stops{0};
    computer.stopped.connect(nullptr, [&](Reason, int) {
        if (stops++ == 0) {
            gate.arrive();
            gate.pass();  // the worker tells the first outcome until the test lets it go
        }
    });
    computer.setSource(halves(kSmall, 4));
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    EXPECT_TRUE(computer.isBusy());
    ASSERT_EQ(inSlot.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_EQ(computer.state(), 0);
    EXPECT_TRUE(computer.isBusy()) << "not busy while the outcome is being told";

    // A request made before the worker is back keeps the computer busy until its own run ends: not
    // busy at some moment means that its outcome had been told by then.
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(false);
    gate.open();
    auto const deadline = std::chrono::steady_clock::now() + kDeadlockGuard;
    for (;;) {
        bool const busy = computer.isBusy();
        if (!busy) {
            EXPECT_EQ(stops.load(), 2) << "not busy with a run requested";
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "busy for good";
        std::this_thread::yield();
    }
    EXPECT_TRUE(computer.getResult(false)) << "the last run's result is not there once no longer busy";
}

TEST(WatershedComputer, StartsDuringARunQueueExactlyOneMore) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    Gate gate;
    startHeldRun(computer, gate);
    computer.setSeeds(twoSeeds(kSmall));
    for (int i = 0; i < 5; ++i) computer.start(false);
    gate.open();
    recorder.waitFor(2);
    computer.cancel(true);  // nothing left to cancel; makes sure no third run slipped in
    EXPECT_EQ(recorder.outcomes(), (std::vector<Outcome>{{Reason::Finished, 0}, {Reason::Finished, 0}}));
}

// A cancel that arrives while the inputs are still being made stops the run before any flooding.
TEST(WatershedComputer, CancelDuringInputPreparationIsHonoured) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    std::atomic<int> progressReports{0};
    computer.progress.connect(nullptr, [&](int, int) { ++progressReports; });
    for (bool inSeeds : {false, true}) {
        Gate gate;
        auto arrived = gate.arrived();
        WatershedComputer::ImageFunction blocking =
            gate.blocking([inSeeds] { return inSeeds ? twoSeeds(kSmall) : halves(kSmall, 4); });
        if (inSeeds) {
            computer.setSeedsFunc(blocking);
        } else {
            computer.setSourceFunc(blocking);
            computer.setSeeds(twoSeeds(kSmall));
        }
        computer.start(false);
        ASSERT_EQ(arrived.wait_for(kDeadlockGuard), std::future_status::ready);
        EXPECT_TRUE(computer.cancel(false));
        gate.open();
        computer.getResult(true);
    }
    EXPECT_EQ(recorder.waitFor(2), (std::vector<Outcome>{{Reason::Canceled, 0}, {Reason::Canceled, 0}}));
    EXPECT_EQ(computer.getResult(false), nullptr);
    EXPECT_EQ(progressReports.load(), 0);
}

TEST(WatershedComputer, WaitingCancelReturnsAfterTheRunEnded) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    startLongFlooding(computer);
    EXPECT_TRUE(computer.cancel(true));
    // `stopped` was emitted before cancel returned, with Canceled unless the flooding was past its last
    // check.
    auto const outcomes = recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].first == Reason::Canceled || outcomes[0].first == Reason::Finished);
    EXPECT_EQ(computer.state(), 0);
}

TEST(WatershedComputer, ExceptionsOnTheWorkerBecomeFailedRuns) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    computer.stopped.connect(nullptr, [](Reason, int) { throw std::runtime_error("slot trouble"); });
    Log::ScopedCapture log;

    computer.setSourceFunc([](Progress*) -> std::unique_ptr<Bytes> { throw std::runtime_error("no disk"); });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);

    computer.setSource(halves(kSmall, 4));
    computer.setSeedsFunc([](Progress*) -> std::unique_ptr<Bytes> { throw std::bad_alloc(); });
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);

    computer.setSeeds(twoSeeds(kSmall));
    computer.setCheckFunction([](Bytes const&, Bytes const&) -> int { throw 42; });
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);

    computer.setCheckFunction(nullptr);
    computer.setPostProcess([](std::unique_ptr<Bytes>&) -> bool { throw std::logic_error("bad edit"); });
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_EQ(computer.getResult(true), nullptr);

    // The worker lives on.
    computer.setPostProcess(nullptr);
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_TRUE(computer.getResult(true));

    EXPECT_EQ(recorder.waitFor(5), (std::vector<Outcome>{{Reason::Failed, 0},
                                                         {Reason::Failed, 0},
                                                         {Reason::Failed, 0},
                                                         {Reason::Failed, 0},
                                                         {Reason::Finished, 0}}));
    EXPECT_TRUE(log.contains("no disk", Log::Error));
    EXPECT_TRUE(log.contains("bad edit", Log::Error));
    EXPECT_TRUE(log.contains("slot trouble", Log::Error));
}

TEST(WatershedComputer, DestroyingDuringARunCancelsAndEndsTheWorker) {
    int const before = threadCount();
    std::vector<Outcome> outcomes;
    {
        WatershedComputer computer;
        computer.stopped.connect(nullptr,
                                 [&](Reason reason, int code) { outcomes.emplace_back(reason, code); });
        startLongFlooding(computer);
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].first == Reason::Canceled || outcomes[0].first == Reason::Finished);
    EXPECT_TRUE(threadsDropTo(before)) << "the worker thread outlived its computer: " << threadCount();
}

// Start, cancel and restart many times, on one computer and on computers made and destroyed in turn:
// no deadlock, every run reports once, and no thread is left behind.
TEST(WatershedComputer, StartCancelRestartLoop) {
    Eigen::Vector3i const size(40, 40, 12);
    int const threadsBefore = threadCount();

    WatershedComputer computer;
    StopRecorder recorder(computer);
    computer.setSource(halves(size, 15));
    int starts = 0;
    for (int i = 0; i < 200; ++i) {
        computer.setSeeds(twoSeeds(size));
        computer.start(false);
        ++starts;
        if (i % 3 == 0) computer.cancel(i % 2 == 0);
        if (i % 5 == 0) {
            computer.setSeeds(twoSeeds(size));
            computer.start(true);
            ++starts;
        }
        if (i % 7 == 0) computer.getResult(i % 2 == 1);
    }
    // A start still queued could take the seeds meant for the last run: settle first.
    computer.cancel(true);
    computer.setSeeds(twoSeeds(size));
    computer.start(true);
    auto last = computer.getResult(true);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value(0, 20, 6), 1);
    EXPECT_EQ(last->value(39, 20, 6), 2);
    auto const outcomes = recorder.outcomes();
    EXPECT_LE(int(outcomes.size()), starts + 1);
    for (Outcome const& outcome : outcomes) {
        EXPECT_TRUE(outcome.first == Reason::Finished || outcome.first == Reason::Canceled ||
                    outcome.first == Reason::NoSeeds)
            << outcome.first;
    }

    for (int i = 0; i < 50; ++i) {
        WatershedComputer shortLived;
        shortLived.setSource(halves(size, 15));
        shortLived.setSeeds(twoSeeds(size));
        shortLived.start(i % 2 == 0);
        if (i % 3 == 0) shortLived.cancel(i % 2 == 1);
    }
    EXPECT_TRUE(threadsDropTo(threadsBefore + 1)) << threadCount();  // the one computer still alive
}

#ifndef NDEBUG
TEST(WatershedComputerDeathTest, StartedSlotThatCallsTheComputerAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WatershedComputer computer;
            computer.started.connect(nullptr, [&] { computer.state(); });
            computer.setSource(halves(kSmall, 4));
            computer.setSeeds(twoSeeds(kSmall));
            computer.start(true);
        },
        "called from a slot of 'started'");
}
#else
TEST(WatershedComputer, StartedSlotThatCallsTheComputerIsRefused) {
    WatershedComputer computer;
    StopRecorder recorder(computer);
    int seenState = -1;
    computer.started.connect(nullptr, [&] {
        seenState = computer.state();
        computer.cancel(true);
    });
    Log::ScopedCapture log;
    computer.setSource(halves(kSmall, 4));
    computer.setSeeds(twoSeeds(kSmall));
    computer.start(true);
    EXPECT_TRUE(computer.getResult(true));
    EXPECT_EQ(seenState, 1);
    EXPECT_EQ(log.count("called from a slot of 'started'", Log::Error), 2);
}
#endif
