#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"

using namespace Kalvenor;
using Threading::ParallelTeam;
using Threading::RegionFailure;

// What a share of a parallel loop throws leaves the region on the calling thread, as it was thrown;
// the shares that start after it are skipped (on one thread: every later one).
TEST(RegionFailure, TheFirstExceptionOfALoopLeavesAfterTheRegion) {
    for (int threads : {1, 4}) {
        ParallelTeam::Fixed const team(threads);
        RegionFailure failure;
        std::atomic<int> ran{0};
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int i = 0; i < 1000; ++i)
            failure.run([&] {
                ran += 1;
                if (i == 3) throw std::bad_alloc();
            });
        EXPECT_TRUE(failure.failed());
        EXPECT_THROW(failure.rethrow(), std::bad_alloc) << threads;
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 4);
        }
        // Once thrown, it is gone: the carrier serves the next region afresh.
        EXPECT_FALSE(failure.failed());
        EXPECT_NO_THROW(failure.rethrow());
    }
}

// Shares that meet a barrier run the parts between barriers one by one: a thread whose first part
// fails still reaches the barrier, and so does every other thread.
TEST(RegionFailure, SharesWithBarriersReachEveryBarrier) {
    ParallelTeam::Fixed const team(3);
    RegionFailure failure;
    std::atomic<int> afterBarrier{0};
#pragma omp parallel num_threads(3)
    {
        failure.run([&] {
            if (omp_get_thread_num() == 1) throw std::runtime_error("share 1");
        });
#pragma omp barrier
        afterBarrier += 1;
        failure.run([&] { afterBarrier += 100; });
    }
    EXPECT_EQ(afterBarrier.load(), 3);
    try {
        failure.rethrow();
        ADD_FAILURE() << "nothing thrown";
    } catch (std::runtime_error const& error) {
        EXPECT_STREQ(error.what(), "share 1");
    }
}
