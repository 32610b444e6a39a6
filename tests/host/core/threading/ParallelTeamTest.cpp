#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/testing/BusyThreads.h"
#include "host/testing/ThreadRoomLimit.h"

using namespace Kalvenor;
using Threading::ParallelTeam;

namespace {

constexpr std::int64_t kLargeWork = std::int64_t(1) << 40;

/// Lets the last count of free processors lapse, so that the next one looks at the system again.
void waitForAFreshCount() {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

/// A system whose counts a test sets. By default every processor is free (the calling thread is the
/// only runnable one), and nothing limits the address space.
class GivenSystem final : public ParallelTeam::System {
public:
    int processorCount = 8;
    int runnable = 1;
    int workersRunnable = 0;
    std::optional<std::uint64_t> mappableBytes;
    /// The team whose workers the rule last looked up (0: none).
    int lookedUp = 0;
    /// Reads what the process can map from the process itself instead of `mappableBytes`.
    bool processMappable = false;

    int processors() override { return processorCount; }
    int runnableThreads() override { return runnable; }
    bool lookUpWorkers(int team) override {
        lookedUp = team;
        return false;
    }
    int runnableWorkers() override { return workersRunnable; }
    std::optional<std::uint64_t> mappable() override {
        return processMappable ? MemoryBudget::mappable() : mappableBytes;
    }
};

/// `omp_get_max_threads()` of the calling thread for its lifetime.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads) : m_previous(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~ThreadLimit() { omp_set_num_threads(m_previous); }
    ThreadLimit(ThreadLimit const&) = delete;
    ThreadLimit& operator=(ThreadLimit const&) = delete;

private:
    int m_previous;
};

}  // namespace

TEST(ParallelTeam, WorkTooSmallToShareStaysOnTheCallingThread) {
    for (std::int64_t work : {std::int64_t(-5), std::int64_t(0), std::int64_t(1),
                              ParallelTeam::kWorkPerThread, 2 * ParallelTeam::kWorkPerThread - 1})
        EXPECT_EQ(ParallelTeam::size(work), 1) << work;
}

TEST(ParallelTeam, TeamsStayWithinTheThreadsAndTheFreeProcessors) {
    int const processors = omp_get_num_procs();
    for (int i = 0; i < 3; ++i) {
        int const free = ParallelTeam::freeProcessors();
        EXPECT_GE(free, 1);
        EXPECT_LE(free, processors);
        int const team = ParallelTeam::size(kLargeWork);
        EXPECT_GE(team, 1);
        EXPECT_LE(team, omp_get_max_threads());
        waitForAFreshCount();
    }
}

// Regions of any size worth sharing get one team while the count of free processors holds: teams of
// different sizes in turn would have the runtime end and start threads between them.
TEST(ParallelTeam, SharedWorkOfAnySizeGetsTheSameTeam) {
    using Clock = std::chrono::steady_clock;
    int compared = 0;
    for (int trial = 0; trial < 200 && compared < 5; ++trial) {
        Clock::time_point const start = Clock::now();
        int const small = ParallelTeam::size(2 * ParallelTeam::kWorkPerThread);
        int const large = ParallelTeam::size(kLargeWork);
        int const smallAgain = ParallelTeam::size(3 * ParallelTeam::kWorkPerThread);
        // Within ten milliseconds the count changes at most once: equal ends leave it unchanged.
        if (Clock::now() - start >= std::chrono::milliseconds(10) || small != smallAgain) continue;
        EXPECT_EQ(large, small);
        ++compared;
    }
    EXPECT_EQ(compared, 5);
}

TEST(ParallelTeam, RegionsInsideARegionRunOnOneThread) {
    ParallelTeam::Fixed const team(3);
    std::atomic<int> inside{0}, members{0};
#pragma omp parallel num_threads(ParallelTeam::size(kLargeWork))
    {
        members += 1;
        if (ParallelTeam::size(kLargeWork) == 1) inside += 1;
    }
    EXPECT_EQ(members.load(), 3);
    EXPECT_EQ(inside.load(), 3);
}

TEST(ParallelTeam, FixedTeamsIgnoreWorkAndLoadAndRestoreWhatWasBefore) {
    int const maximum = omp_get_max_threads();
    {
        ParallelTeam::Fixed const outer(5);
        EXPECT_EQ(ParallelTeam::size(0), 5);
        EXPECT_EQ(ParallelTeam::size(kLargeWork), 5);
        EXPECT_EQ(omp_get_max_threads(), 5);
        {
            ParallelTeam::Fixed const inner(1);
            EXPECT_EQ(ParallelTeam::size(kLargeWork), 1);
            EXPECT_EQ(omp_get_max_threads(), 1);
        }
        EXPECT_EQ(ParallelTeam::size(kLargeWork), 5);
        int members = 0;
#pragma omp parallel num_threads(ParallelTeam::size(10)) reduction(+ : members)
        members += 1;
        EXPECT_EQ(members, 5);
        // Fixed for its own thread only.
        int elsewhere = 0;
        std::thread([&] { elsewhere = ParallelTeam::size(0); }).join();
        EXPECT_EQ(elsewhere, 1);
    }
    EXPECT_EQ(omp_get_max_threads(), maximum);
    EXPECT_EQ(ParallelTeam::size(10), 1);
}

TEST(ParallelTeam, LibraryRegionsTakeTheTeamOfTheirWork) {
    int const maximum = omp_get_max_threads();
    {
        ParallelTeam::Default const small(100);
        EXPECT_EQ(omp_get_max_threads(), 1);
    }
    EXPECT_EQ(omp_get_max_threads(), maximum);
    {
        ParallelTeam::Fixed const team(4);
        ParallelTeam::Default const large(kLargeWork);
        EXPECT_EQ(omp_get_max_threads(), 4);
    }
    EXPECT_EQ(omp_get_max_threads(), maximum);
}

// Threads that other work keeps runnable on every processor leave none free: a region then runs on
// the calling thread alone. The threads of the calling thread's earlier, larger team are not others'
// work, and do not change that.
TEST(ParallelTeam, BusyProcessorsLeaveTheWorkToTheCallingThread) {
    int const processors = omp_get_num_procs();
    {
        ParallelTeam::Fixed const team(std::max(omp_get_max_threads(), 2));
        int members = 0;
#pragma omp parallel num_threads(ParallelTeam::size(kLargeWork)) reduction(+ : members)
        members += 1;
        EXPECT_GE(members, 2);
    }
    Testing::BusyThreads const busy(processors);
    waitForAFreshCount();
    EXPECT_EQ(ParallelTeam::freeProcessors(), 1);
    int members = 0;
#pragma omp parallel num_threads(ParallelTeam::size(kLargeWork)) reduction(+ : members)
    members += 1;
    EXPECT_EQ(members, 1);
}

// The rule on counts given to it, so that what it makes of them shows whatever the load and the size
// of the machine the test runs on: the work threshold, the other programs' runnable threads, the
// calling thread's own workers, the thread limit, the processors, and the address space the stacks
// of a team's new threads need.
TEST(ParallelTeam, TeamsFollowTheRuleOnGivenCounts) {
    double const noLimit = -1.0;
    struct Case {
        char const* what;
        int processors, limit, runnable, workersRunnable;
        std::int64_t work;
        double stacksMappable;  ///< what the process can map, in OpenMP thread stacks
        int team;
    };
    std::int64_t const threshold = 2 * ParallelTeam::kWorkPerThread;
    Case const cases[] = {
        {"work below the threshold stays on the calling thread", 8, 8, 1, 0, threshold - 1, noLimit, 1},
        {"work at the threshold is shared", 8, 8, 1, 0, threshold, noLimit, 8},
        {"other programs' runnable threads take their processors", 8, 8, 1 + 5, 0, kLargeWork, noLimit, 3},
        {"with every processor busy the work stays on the calling thread", 8, 8, 1 + 8, 0, kLargeWork,
         noLimit, 1},
        {"the calling thread's workers on their way back to waiting are not others' work", 8, 6, 1 + 5 + 2, 5,
         kLargeWork, noLimit, 6},
        {"a team stays within the thread limit", 16, 4, 1, 0, kLargeWork, noLimit, 4},
        {"and within the processors", 4, 8, 1, 0, kLargeWork, noLimit, 4},
        {"new threads start as far as their stacks fit, one stack's worth kept spare", 8, 8, 1, 0, kLargeWork,
         3.5, 3},
        {"a team whose stacks do not fit runs on the calling thread", 8, 8, 1, 0, kLargeWork, 1.5, 1},
    };
    std::uint64_t const stack = Threading::ThreadStacks::openMp();
    for (Case const& c : cases) {
        GivenSystem system;
        system.processorCount = c.processors;
        system.runnable = c.runnable;
        system.workersRunnable = c.workersRunnable;
        if (c.stacksMappable >= 0) system.mappableBytes = std::uint64_t(c.stacksMappable * double(stack));
        ThreadLimit const limit(c.limit);
        ParallelTeam::Observed const observed(system);
        EXPECT_EQ(ParallelTeam::size(c.work), c.team) << c.what;
    }
}

// A team has no more threads than the system would start besides those that the runtime keeps from
// the calling thread's last team: a team of no more threads than it keeps needs none started.
TEST(ParallelTeam, TeamsGetTheThreadsTheSystemWouldStartBesidesThoseKept) {
    using Threading::ThreadStacks;
    GivenSystem system;
    ThreadLimit const limit(8);
    ParallelTeam::Observed const observed(system);
    {
        ThreadStacks::ScopedLimit const three(3);
        EXPECT_EQ(ParallelTeam::size(kLargeWork), 4);
    }
    // The runtime keeps the three; a system that now starts none leaves the team as it is.
    ThreadStacks::ScopedLimit const none(0);
    EXPECT_EQ(ParallelTeam::size(kLargeWork), 4);
    system.runnable = 1 + 5;  // three processors free
    EXPECT_EQ(ParallelTeam::size(kLargeWork), 3);
    // The runtime ended the fourth thread with the smaller team: it would have to start it again.
    system.runnable = 1;
    EXPECT_EQ(ParallelTeam::size(kLargeWork), 3);
    {
        ThreadStacks::ScopedLimit const noLimitBelow(1000);  // the smallest holds
        EXPECT_EQ(ParallelTeam::size(kLargeWork), 3);
    }
}

// Before any team of its own, the calling thread looks up the workers of the default team, which
// starts that team: no more of its threads than the process can start.
TEST(ParallelTeam, LookingUpTheWorkersStartsNoMoreThreadsThanFit) {
    GivenSystem system;
    system.runnable = 1 + 6;  // busy enough that the workers make a difference
    system.mappableBytes = std::uint64_t(3.5 * double(Threading::ThreadStacks::openMp()));
    ThreadLimit const limit(8);
    ParallelTeam::Observed const observed(system);
    ParallelTeam::size(kLargeWork);
    EXPECT_EQ(system.lookedUp, 3);
}

namespace {

/// In a child process: limits the child's address space to what it maps plus room for `stacks`
/// OpenMP thread stacks, and runs a region on the team the rule gives large work with eight
/// processors free. Ends with 0 when the region ran, on fewer than eight threads; the runtime ends
/// the child with 1 when it cannot start a thread of the team.
[[noreturn]] void regionUnderALimit(double stacks) {
    GivenSystem system;
    system.processMappable = true;
    ThreadLimit const limit(8);
    ParallelTeam::Observed const observed(system);
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    auto const bytes = rlim_t(double(used) + stacks * double(Threading::ThreadStacks::openMp()));
    rlimit const tight{bytes, bytes};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    int members = 0;
#pragma omp parallel num_threads(ParallelTeam::size(kLargeWork)) reduction(+ : members)
    members += 1;
    std::_Exit(members >= 1 && members < 8 ? 0 : 3);
}

}  // namespace

/// In a child process whose further threads the system refuses (a limit on the user's processes
/// reached): runs regions on the teams the rule gives large work with eight processors free, as a
/// run does, one after the other. Ends with 0 when each ran, on the calling thread alone; the
/// runtime ends the child with 1 when it cannot start a thread of a team.
[[noreturn]] void regionsWithoutThreads() {
    GivenSystem system;
    ThreadLimit const limit(8);
    ParallelTeam::Observed const observed(system);
    if (!Testing::refuseFurtherThreads()) std::_Exit(2);
    int most = 0;
    for (int region = 0; region < 3; ++region) {
        int members = 0;
#pragma omp parallel num_threads(ParallelTeam::size(kLargeWork)) reduction(+ : members)
        members += 1;
        most = std::max(most, members);
    }
    std::_Exit(most == 1 ? 0 : 3);
}

// A team of threads that the process has no room to start would end it: the runtime gives up on a
// thread it cannot make. The team shrinks to what fits instead.
TEST(ParallelTeam, ATeamTheProcessCannotStartRunsOnFewerThreads) {
    // A fresh process for each child: a forked one would inherit the threads' state of this one.
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(regionUnderALimit(3.5), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(regionUnderALimit(0.5), ::testing::ExitedWithCode(0), "");
    // So does a team that the system would not start, whatever the room for its stacks.
    EXPECT_EXIT(regionsWithoutThreads(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
