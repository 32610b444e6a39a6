#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/gl/context/ContextRoom.h"

using namespace Kalvenor;
using GL::ContextRoom;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

/// In a child process: limits the child's address space to what it maps plus `room` bytes, lets
/// llvmpipe want eight rendering threads and checks the room for the context. Ends with 0 when the
/// check refused it (a refusal counted, a reason given, the setting left) and `refused` was expected,
/// or when it made room for `threads` rendering threads and said so in the setting.
[[noreturn]] void reserveUnderALimit(std::uint64_t room, bool refused, char const* threads) {
    ::setenv("LP_NUM_THREADS", "8", 1);
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    rlimit const limit{rlim_t(used + room), rlim_t(used + room)};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::uint64_t const before = MemoryBudget::refusals();
    std::string error;
    bool const reserved = ContextRoom::reserve(error);
    std::string const setting = std::getenv("LP_NUM_THREADS");
    if (refused)
        std::_Exit(!reserved && MemoryBudget::refusals() == before + 1 &&
                           error.find(" of memory but the process can have ") != std::string::npos &&
                           setting == "8"
                       ? 0
                       : 3);
    std::_Exit(reserved && MemoryBudget::refusals() == before && error.empty() && setting == threads ? 0 : 4);
}

}  // namespace

// The driver and its own thread must fit, with a thread's room spare; rendering threads (two
// threads each) take at most half of what is left; without a limit, as many as wanted.
TEST(ContextRoom, RenderingThreadsTakeAtMostHalfOfTheRoomBeyondTheDriver) {
    std::uint64_t const thread = 72 * kMiB;
    std::uint64_t const driver = ContextRoom::kDriverBytes + thread;
    EXPECT_EQ(ContextRoom::least(thread), ContextRoom::kDriverBytes + 2 * thread);
    struct Case {
        int wanted;
        std::optional<std::uint64_t> mappable;
        int threads;
    } const cases[] = {
        {8, std::nullopt, 8},
        {40, std::nullopt, 40},
        {8, ContextRoom::least(thread) - 1, 0},
        {8, ContextRoom::least(thread), 0},
        {8, driver + 2 * 3 * thread, 1},  // half: 2 threads and a spare
        {8, driver + 2 * 17 * thread, 8},
        {8, driver + 2 * 100 * thread, 8},
        {0, driver + 2 * 100 * thread, 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(ContextRoom::renderingThreads(c.wanted, thread, c.mappable), c.threads)
            << c.wanted << " wanted in " << (c.mappable ? *c.mappable / kMiB : 0) << " MiB";
}

// Under a real limit, in child processes so that this one keeps its own: too little room refuses
// the context before the driver loads; some room lowers the rendering threads to what fits.
TEST(ContextRoom, ChecksTheRoomUnderTheProcessLimits) {
    std::uint64_t const thread = Threading::ThreadStacks::systemDefault();
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reserveUnderALimit(ContextRoom::least(thread) - 16 * kMiB, true, ""),
                ::testing::ExitedWithCode(0), "");
    // Half of what is left beyond the driver holds five and a half threads: four and a spare.
    EXPECT_EXIT(reserveUnderALimit(ContextRoom::kDriverBytes + thread + 11 * thread, false, "2"),
                ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
