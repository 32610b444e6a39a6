#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/ImageDescriptor.h"
#include "host/gl/context/Context.h"
#include "host/gl/context/ContextRoom.h"
#include "host/gl/filter/GlReduction.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/WaitingThreads.h"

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

/// The unit in which a child reports the address space that making the context took: its exit code
/// carries that many units (1 to 254, far beyond what any driver takes).
constexpr std::uint64_t kReportUnit = 2 * kMiB;

/// Makes the global context with the software renderer and no rendering thread, as a run under a
/// tight limit gets it, and renders with it: a program summing a small image. True when it rendered
/// the right sum.
bool makeContextAndRender() {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("LP_NUM_THREADS", "0", 1);
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) return false;
    std::vector<float> const values(64, 0.5f);
    GlImage const image(ImageDescriptor(PixelType::Float, 8, 8, 1, 1), 0, values.data());
    std::vector<double> const sum = GlReduction(GlReduction::Sum).compute(image);
    return sum.size() == 1 && std::abs(sum[0] - 32.0) < 1e-3;
}

/// In a child process without a limit: the address space that making the context and rendering with
/// it took, in `kReportUnit`s (rounded up), as the exit code; 255 when it did not render.
[[noreturn]] void measureTheDriver() {
    std::uint64_t const before = MemoryBudget::measure().addressSpaceUsed;
    if (before == 0 || !makeContextAndRender()) std::_Exit(255);
    std::uint64_t const taken = MemoryBudget::measure().addressSpaceUsed - before;
    std::_Exit(int(std::clamp<std::uint64_t>((taken + kReportUnit - 1) / kReportUnit, 1, 254)));
}

/// In a child process whose address space is limited to what it maps plus `room`: ends with 0 when
/// making the context was refused for want of memory before the driver loaded (`refused`: the
/// refusal counted, the reason kept), or when the context was made and rendered.
[[noreturn]] void makeTheContextWithin(std::uint64_t room, bool refused) {
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    rlimit const limit{rlim_t(used + room), rlim_t(used + room)};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    std::uint64_t const before = MemoryBudget::refusals();
    bool const rendered = makeContextAndRender();
    if (refused)
        std::_Exit(!rendered && MemoryBudget::refusals() == before + 1 &&
                           GL::Context::lastError().find(" of memory but the process can have ") !=
                               std::string::npos
                       ? 0
                       : 3);
    std::_Exit(rendered ? 0 : 4);
}

/// A program that starts `besides` threads of its own, where `startable` more threads would start,
/// gets `threads` rendering threads.
struct SettleCase {
    int startable;
    int besides;
    char const* threads;
};
constexpr SettleCase kSettleCases[] = {{2, 2, "0"}, {3, 2, "0"}, {4, 2, "0"},   {5, 2, "1"},
                                       {7, 2, "2"}, {7, 0, "3"}, {1000, 2, "8"}};

/// In a child process, where the rendering threads are settled for good: for each case lets
/// llvmpipe want eight, settles the threads and then makes a `reserve` where no more threads would
/// start. Ends with 0 when each case decided its threads, said so in the setting and the `reserve`
/// left that setting alone; otherwise with bit i set for each case i that did not.
[[noreturn]] void settleUnderLimits() {
    int failed = 0;
    for (std::size_t i = 0; i < std::size(kSettleCases); ++i) {
        SettleCase const& c = kSettleCases[i];
        ::setenv("LP_NUM_THREADS", "8", 1);
        int decided = -1;
        {
            Threading::ThreadStacks::ScopedLimit const limit(c.startable);
            decided = ContextRoom::settleRenderingThreads(c.besides);
        }
        std::string const settled = std::getenv("LP_NUM_THREADS");
        std::string error;
        bool reserved = false;
        {
            Threading::ThreadStacks::ScopedLimit const none(0);
            reserved = ContextRoom::reserve(error);
        }
        if (!reserved || std::to_string(decided) != c.threads || settled != c.threads ||
            std::string(std::getenv("LP_NUM_THREADS")) != c.threads)
            failed |= 1 << i;
    }
    std::_Exit(failed);
}

/// Runs `child` in a child process, a fresh run of this program whose driver is not loaded yet, and
/// returns its exit code, a bit set for each of its `cases` that failed; every case's bit when a
/// signal ended it. The child's exit code 0 passes the death test.
int failedCasesOfChild(void (*child)(), std::size_t cases) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int failed = 0;
    auto const exited = [&failed](int status) {
        failed = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return failed == 0;
    };
    EXPECT_EXIT(child(), exited, "");
    GTEST_FLAG_SET(death_test_style, style);
    return failed < 0 ? (1 << cases) - 1 : failed;
}

/// The driver named `renderer`, given two rendering threads of which `running` run, is accepted or
/// refused.
struct RunningCase {
    char const* renderer;
    int running;
    bool accepted;
};
constexpr RunningCase kRunningCases[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", 2, true},
    {"llvmpipe (LLVM 15.0.6, 256 bits)", 1, false},
    {"llvmpipe (LLVM 15.0.6, 256 bits)", 0, false},
    {"llvmpipe (LLVM 15.0.6, 256 bits)", 3, true},
    // Another driver's threads are not llvmpipe's.
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0, true},
};

/// In a child process, whose driver is not loaded yet: the setting names the rendering threads even
/// when nothing is lowered (exit code 64 when not), and with two given, each case's stand-ins run
/// while the threads are checked. Ends with 0 when each case was accepted or refused as it says (a
/// refusal counted and the running threads said); otherwise with bit i set for each case i that
/// was not.
[[noreturn]] void checkRunningThreads() {
    ::unsetenv("LP_NUM_THREADS");
    std::string error;
    char const* set = ContextRoom::reserve(error) ? std::getenv("LP_NUM_THREADS") : nullptr;
    if (!set || set != std::to_string(ContextRoom::wantedRenderingThreads())) std::_Exit(64);
    ::setenv("LP_NUM_THREADS", "2", 1);
    if (!ContextRoom::reserve(error)) std::_Exit(64);
    int failed = 0;
    for (std::size_t i = 0; i < std::size(kRunningCases); ++i) {
        RunningCase const& c = kRunningCases[i];
        // Named as llvmpipe's rendering threads name themselves, each as it begins.
        Testing::WaitingThreads const threads(c.running, [](int index) {
            pthread_setname_np(pthread_self(), ("llvmpipe-" + std::to_string(index)).c_str());
        });
        std::uint64_t const before = Threading::ThreadStacks::refusals();
        error.clear();
        bool const accepted = ContextRoom::checkRenderingThreads(c.renderer, error);
        bool const said = accepted
                              ? error.empty()
                              : error.find("runs " + std::to_string(c.running) + " of the 2 rendering") !=
                                    std::string::npos;
        if (accepted != c.accepted || Threading::ThreadStacks::refusals() != before + (accepted ? 0 : 1) ||
            !said)
            failed |= 1 << i;
    }
    std::_Exit(failed);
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
    // The child's own mappings may still grow or shrink by a thread's heap between its measurement
    // and the check: each room lies two threads away from where the answer changes.
    EXPECT_EXIT(reserveUnderALimit(ContextRoom::least(thread) - 2 * thread, true, ""),
                ::testing::ExitedWithCode(0), "");
    // Half of what is left beyond the driver holds six threads: two rendering threads (four) and a
    // spare, where seven would be needed for a third.
    EXPECT_EXIT(reserveUnderALimit(ContextRoom::kDriverBytes + thread + 12 * thread, false, "2"),
                ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// What making the context takes, measured: the address space that the driver (its libraries, its
// shader cache's thread and what rendering with a program compiles) adds to a process that has room.
// Just below that, the context is refused for want of memory before the driver loads, so that no
// driver short of what it would take crashes inside; at the least room the check lets through, the
// driver makes the context and renders. Each in a fresh child process, whose driver is not loaded yet.
TEST(ContextRoom, JustBelowWhatTheDriverTakesTheContextIsRefused) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every child runs this test anew, passing each death test up to its own: the children of the
    // rungs get the parent's measurement through their environment.
    char const* const variable = "KALVENOR_TEST_CONTEXT_TAKES";
    std::uint64_t taken = 0;
    auto const measured = [&taken](int status) {
        int const units = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
        taken = units < 255 ? std::uint64_t(units) * kReportUnit : 0;
        return taken > 0;
    };
    EXPECT_EXIT(measureTheDriver(), measured, "");
    if (char const* inherited = std::getenv(variable)) {
        taken = std::strtoull(inherited, nullptr, 10);
    } else {
        ASSERT_GT(taken, 0u) << "the context was not made, or did not render, without a limit";
        ::setenv(variable, std::to_string(taken).c_str(), 1);
        std::cout << "making the context took " << taken / kMiB << " MiB; the check asks at least "
                  << ContextRoom::least(Threading::ThreadStacks::systemDefault()) / kMiB << " MiB\n";
    }
    std::uint64_t const least = ContextRoom::least(Threading::ThreadStacks::systemDefault());
    EXPECT_EXIT(makeTheContextWithin(taken - 8 * kMiB, true), ::testing::ExitedWithCode(0), "")
        << "just below the " << taken / kMiB << " MiB the driver took";
    EXPECT_EXIT(makeTheContextWithin(least + 4 * kMiB, false), ::testing::ExitedWithCode(0), "")
        << "at the least room the check lets through, " << least / kMiB << " MiB";
    ::unsetenv(variable);
    GTEST_FLAG_SET(death_test_style, style);
}

// llvmpipe waits for ever for a rendering thread that the system refused to start (a limit on the
// user's processes): it is given no more than would start besides the driver's own thread.
TEST(ContextRoom, GivesTheRendererNoMoreThreadsThanTheSystemWouldStart) {
    struct Case {
        int startable;
        char const* threads;
    };
    Case const cases[] = {{0, "0"}, {1, "0"}, {2, "0"}, {3, "1"}, {6, "2"}, {1000, "8"}};
    char const* const inherited = std::getenv("LP_NUM_THREADS");
    std::optional<std::string> const saved = inherited ? std::optional<std::string>(inherited) : std::nullopt;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.startable) + " threads would start");
        ::setenv("LP_NUM_THREADS", "8", 1);
        Threading::ThreadStacks::ScopedLimit const limit(c.startable);
        std::string error;
        EXPECT_TRUE(ContextRoom::reserve(error)) << error;
        EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), c.threads);
    }
    if (saved)
        ::setenv("LP_NUM_THREADS", saved->c_str(), 1);
    else
        ::unsetenv("LP_NUM_THREADS");
}

// A window's first show loads the driver, before its first context: the program settles the threads
// before that, leaving room for its own threads (the window system's), and making the context later
// keeps that decision. In a child process, as settling holds for good.
TEST(ContextRoom, SettledThreadsLeaveTheProgramItsOwnAndHold) {
    static_assert(std::size(kSettleCases) < 8, "a case is a bit of the child's exit code");
    int const failed = failedCasesOfChild(settleUnderLimits, std::size(kSettleCases));
    for (std::size_t i = 0; i < std::size(kSettleCases); ++i)
        if (failed & (1 << i))
            ADD_FAILURE() << kSettleCases[i].startable << " threads would start, " << kSettleCases[i].besides
                          << " of them the program's: not " << kSettleCases[i].threads
                          << " rendering threads";
}

// llvmpipe starts its rendering threads as it loads and waits for ever, at its first drawing, for
// one that the system refused: once the context is made, fewer running than the setting gave it
// refuse the context, as a refused start of threads. In a child process, whose driver is not
// loaded.
TEST(ContextRoom, RefusesARendererShortOfTheRenderingThreadsItWasGiven) {
    static_assert(std::size(kRunningCases) < 6, "a case is a bit of the child's exit code");
    int failed = failedCasesOfChild(checkRunningThreads, std::size(kRunningCases));
    EXPECT_NE(failed, 64) << "the setting does not name the rendering threads llvmpipe would start";
    if (failed == 64) failed = 0;
    for (std::size_t i = 0; i < std::size(kRunningCases); ++i)
        if (failed & (1 << i))
            ADD_FAILURE() << kRunningCases[i].running << " of 2 rendering threads running, renderer "
                          << kRunningCases[i].renderer << ": not "
                          << (kRunningCases[i].accepted ? "accepted" : "refused");
}
