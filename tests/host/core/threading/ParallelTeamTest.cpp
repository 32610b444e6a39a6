#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/testing/BusyThreads.h"

using namespace Kalvenor;
using Threading::ParallelTeam;

namespace {

constexpr std::int64_t kLargeWork = std::int64_t(1) << 40;

/// Lets the last count of free processors lapse, so that the next one looks at the system again.
void waitForAFreshCount() {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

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
