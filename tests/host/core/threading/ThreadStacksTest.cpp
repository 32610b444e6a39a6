#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/testing/ProcessThreads.h"
#include "host/testing/ThreadRoomLimit.h"
#include "host/testing/WaitingThreads.h"

using namespace Kalvenor;
using Threading::ThreadStacks;

// The sizes the OpenMP runtime reads from OMP_STACKSIZE, and text it does not read as one.
TEST(ThreadStacks, ReadsStackSizesAsTheRuntimeDoes) {
    struct Case {
        char const* text;
        std::optional<std::uint64_t> bytes;
    };
    Case const cases[] = {
        {"512", 512u << 10},
        {"512k", 512u << 10},
        {" 4 M ", 4u << 20},
        {"1G", std::uint64_t(1) << 30},
        {"4096B", 4096u},
        {"16m", 16u << 20},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-4M", std::nullopt},
        {"4 MB", std::nullopt},
        {"M", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},
    };
    for (Case const& c : cases) EXPECT_EQ(ThreadStacks::parseStackSize(c.text), c.bytes) << c.text;
}

// As many threads as their stacks fit into what the process can still map, one stack kept spare.
TEST(ThreadStacks, FittingThreadsKeepOneStackSpare) {
    std::uint64_t const stack = 8u << 20;
    EXPECT_EQ(ThreadStacks::fitting(7, stack, std::nullopt), 7);
    EXPECT_EQ(ThreadStacks::fitting(7, stack, 100 * stack), 7);
    EXPECT_EQ(ThreadStacks::fitting(7, stack, 4 * stack), 3);
    EXPECT_EQ(ThreadStacks::fitting(7, stack, 2 * stack - 1), 0);
    EXPECT_EQ(ThreadStacks::fitting(7, stack, 0), 0);
    EXPECT_EQ(ThreadStacks::fitting(0, stack, 100 * stack), 0);
    EXPECT_GT(ThreadStacks::systemDefault(), 0u);
    EXPECT_GE(ThreadStacks::openMp(), 16u << 10);
}

namespace {

/// The bytes of address space the process maps, but for the main heap ("[heap]"), which the calling
/// thread's own allocations grow (by the allocator's step of 128 kB and more).
std::uint64_t mappedBesidesTheMainHeap() {
    std::ifstream maps("/proc/self/maps");
    std::uint64_t bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= 6 && line.compare(line.size() - 6, 6, "[heap]") == 0) continue;
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2 && end > start) bytes += end - start;
    }
    return bytes;
}

/// In a child process: starts `threads` threads that each allocate a little and then wait for the
/// others, and ends with 0 when the address space grew by no more than their stated needs (the
/// calling thread's heap, which the starts' own small allocations may grow, not counted).
[[noreturn]] void threadsWithinTheirNeed(int threads) {
    std::mutex mutex;
    std::condition_variable changed;
    int allocated = 0;
    bool release = false;
    std::vector<std::unique_ptr<std::uint64_t[]>> kept(static_cast<std::size_t>(threads));
    std::vector<std::thread> started;
    started.reserve(std::size_t(threads));
    std::uint64_t const before = mappedBesidesTheMainHeap();
    for (int t = 0; t < threads; ++t)
        started.emplace_back([&, t] {
            std::unique_ptr<std::uint64_t[]> block(new std::uint64_t[16]);
            std::unique_lock<std::mutex> lock(mutex);
            kept[std::size_t(t)] = std::move(block);
            ++allocated;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    std::uint64_t after = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return allocated == threads; });
        after = mappedBesidesTheMainHeap();
        release = true;
        changed.notify_all();
    }
    for (std::thread& thread : started) thread.join();
    bool const within =
        before > 0 && after <= before + std::uint64_t(threads) * ThreadStacks::systemDefault();
    std::_Exit(within ? 0 : 3);
}

}  // namespace

// What a thread maps when it starts and first allocates (its stack, and the heap the allocator keeps
// for it) stays within the need that decides how many threads fit.
TEST(ThreadStacks, StartedThreadsMapNoMoreThanTheirNeed) {
    // A fresh process: one that forked would find the heaps of this one's threads free to take.
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(threadsWithinTheirNeed(4), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

namespace {

/// In a child process whose further threads the system refuses (a limit on the user's processes
/// reached): the threads that would start, asked before a start, are none, as the system's own
/// refusal of a thread shows. Ends with 0 when so.
[[noreturn]] void askWithoutRoom() {
    if (!Testing::refuseFurtherThreads()) std::_Exit(2);
    bool const none = ThreadStacks::startable(4) == 0 && ThreadStacks::startable(1) == 0 &&
                      ThreadStacks::fitting(4, ThreadStacks::systemDefault()) == 0;
    bool refused = false;
    try {
        std::thread([] {}).join();
    } catch (std::system_error const& error) {
        refused = error.code() == std::errc::resource_unavailable_try_again;
    }
    std::_Exit(none && refused ? 0 : 3);
}

}  // namespace

// How many threads the system would start, asked before they start: all that are wanted where
// nothing limits them, none where a limit on the user's processes is reached, and no more than a
// scope for tests allows (the smallest of nested ones).
TEST(ThreadStacks, TheSystemsLimitOnProcessesBoundsTheThreadsThatStart) {
    EXPECT_EQ(ThreadStacks::startable(0), 0);
    EXPECT_EQ(ThreadStacks::startable(5), 5);
    {
        ThreadStacks::ScopedLimit const two(2);
        EXPECT_EQ(ThreadStacks::startable(5), 2);
        EXPECT_EQ(ThreadStacks::startable(1), 1);
        EXPECT_EQ(ThreadStacks::fitting(5, ThreadStacks::systemDefault()), 2);
        {
            ThreadStacks::ScopedLimit const more(4);
            EXPECT_EQ(ThreadStacks::startable(5), 2);
        }
        {
            ThreadStacks::ScopedLimit const none(0);
            EXPECT_EQ(ThreadStacks::startable(5), 0);
        }
        EXPECT_EQ(ThreadStacks::startable(5), 2);
    }
    EXPECT_EQ(ThreadStacks::startable(5), 5);
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(askWithoutRoom(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A start refused is said in a line naming the threads and the system's reason, and counted.
TEST(ThreadStacks, ARefusedStartIsSaidAndCounted) {
    std::uint64_t const refusals = ThreadStacks::refusals();
    Log::ScopedCapture log;
    ThreadStacks::Refused const refused = ThreadStacks::refuse("Test", "the test's threads");
    EXPECT_STREQ(refused.what(), "Could not start the test's threads: Resource temporarily unavailable");
    EXPECT_EQ(refused.code(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(log.count("Could not start the test's threads: Resource temporarily unavailable", Log::Error),
              1);
    EXPECT_EQ(ThreadStacks::refusals(), refusals + 1);
}

// Under a `FailingStart`, the start it names fails as the system's refusal does, having started
// nothing, and every other start runs its thread; the scope counts the starts asked for.
TEST(ThreadStacks, AFailingStartFailsTheStartItNamesOnly) {
    for (int nth = 1; nth <= 3; ++nth) {
        ThreadStacks::FailingStart const failing(nth);
        std::vector<int> ran;
        std::mutex mutex;
        for (int start = 1; start <= 3; ++start) {
            try {
                ThreadStacks::start([&ran, &mutex, start] {
                    std::lock_guard<std::mutex> lock(mutex);
                    ran.push_back(start);
                }).join();
                EXPECT_NE(start, nth);
            } catch (std::system_error const& error) {
                EXPECT_EQ(start, nth);
                EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
            }
        }
        EXPECT_EQ(failing.starts(), 3);
        std::vector<int> expected{1, 2, 3};
        expected.erase(expected.begin() + (nth - 1));
        EXPECT_EQ(ran, expected) << "failing start " << nth;
    }
    int ran = 0;
    ThreadStacks::start([&ran] { ++ran; }).join();
    EXPECT_EQ(ran, 1) << "no start fails once the scope has ended";
}

namespace {

/// A thread's body that cannot be taken into the thread's own memory: its move runs out of memory,
/// as std::thread's allocation of the body would.
struct BodyWithoutMemory {
    bool* ran;
    explicit BodyWithoutMemory(bool* r) : ran(r) {}
    BodyWithoutMemory(BodyWithoutMemory&&) { throw std::bad_alloc(); }
    void operator()() const { *ran = true; }
};

}  // namespace

// A start that runs out of memory before the system is asked fails as a refused start does, with
// nothing started: starters that keep what started and refuse the rest handle it as one failure.
TEST(ThreadStacks, AStartWithoutMemoryForItsBodyFailsAsARefusedStart) {
    bool ran = false;
    try {
        ThreadStacks::start(BodyWithoutMemory(&ran)).join();
        ADD_FAILURE() << "the start went on";
    } catch (std::system_error const& error) {
        EXPECT_EQ(error.code(), std::errc::not_enough_memory);
    } catch (...) {
        ADD_FAILURE() << "the start failed with another exception than a refused one";
    }
    EXPECT_FALSE(ran);
}

namespace {

/// The user id that the child below becomes when it runs as root: one no other test process uses,
/// so that the tasks of its user are its own.
constexpr uid_t kLoneUser = 65531;

/// In a child process that is a user of its own, under a limit on the user's processes below the
/// threads of the whole system but far above the user's own: the threads asked for would start,
/// and the answer comes without asking the system by starting tasks. Ends with 0 when so. For a
/// process of root, on a system of at least 80 threads.
[[noreturn]] void askUnderALimitBelowTheSystemsThreads() {
    if (!Testing::becomeUserIfRoot(kLoneUser)) std::_Exit(2);
    constexpr int kWanted = 4;
    // The user's own tasks are this process's threads, far fewer than the limit leaves.
    long long const system = Testing::threadsOfTheSystem();
    rlimit const belowTheSystem{rlim_t(system - 10), rlim_t(system - 10)};
    if (::setrlimit(RLIMIT_NPROC, &belowTheSystem) != 0) std::_Exit(2);
    std::uint64_t const probes = ThreadStacks::probes();
    bool all = true;
    for (int ask = 0; ask < 50; ++ask) all = all && ThreadStacks::startable(kWanted) == kWanted;
    std::_Exit(all && ThreadStacks::probes() == probes ? 0 : 3);
}

/// In a child process whose further threads the system refuses, where the system's counts would
/// allow them: the system is asked, and its answer is that none would start.
[[noreturn]] void askAtTheLimitBelowTheSystemsThreads() {
    if (!Testing::refuseFurtherThreads()) std::_Exit(2);
    std::uint64_t const probes = ThreadStacks::probes();
    bool const none = ThreadStacks::startable(4) == 0 && ThreadStacks::startable(1) == 0;
    std::_Exit(none && ThreadStacks::probes() > probes ? 0 : 3);
}

}  // namespace

// Under a limit on the user's processes below the threads of the whole system (a shared server's),
// a user far from the limit is told that the threads start from a count of the user's own tasks,
// without the cost of asking the system by starting tasks at every team of a parallel loop; at the
// limit, the system is asked.
TEST(ThreadStacks, AUserFarFromALimitBelowTheSystemsThreadsStartsThemWithoutAsking) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A user of its own needs root; any other user may itself be close to such a limit.
    if (::geteuid() == 0 && Testing::threadsOfTheSystem() >= 80) {
        EXPECT_EXIT(askUnderALimitBelowTheSystemsThreads(), ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EXIT(askAtTheLimitBelowTheSystemsThreads(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

namespace {

/// The user id that the children below become when they run as root: one that no other test
/// process or benchmark uses, so that the tasks of its user are those the child makes.
constexpr uid_t kUserNearTheLimit = 65528;

/// Another program of the calling process's user: a process of its own (made by fork) that holds
/// `threads` threads besides its main one until this object ends, or its parent does.
class ProgramHoldingThreads {
public:
    explicit ProgramHoldingThreads(int threads) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_t const parent = ::getpid();
        m_process = ::fork();
        if (m_process == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) std::_Exit(0);
            char const held = holdThreads(threads) ? '1' : '0';
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = '0';
        m_holding = m_process > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
        ::close(ready[0]);
    }
    ~ProgramHoldingThreads() {
        if (m_process <= 0) return;
        ::kill(m_process, SIGKILL);
        while (::waitpid(m_process, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ProgramHoldingThreads(ProgramHoldingThreads const&) = delete;
    ProgramHoldingThreads& operator=(ProgramHoldingThreads const&) = delete;

    /// Whether all of its threads started.
    bool holding() const { return m_holding; }

private:
    /// Starts `threads` threads that wait until the process ends; whether all started.
    static bool holdThreads(int threads) {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        ::pthread_attr_setstacksize(&attributes, 256 * 1024);
        int started = 0;
        for (pthread_t thread; started < threads; ++started)
            if (::pthread_create(
                    &thread, &attributes,
                    [](void*) -> void* {
                        for (;;) ::pause();
                    },
                    nullptr) != 0)
                break;
        ::pthread_attr_destroy(&attributes);
        return started == threads;
    }

    pid_t m_process = -1;
    bool m_holding = false;
};

/// In a child process that is a user of its own, with another program of that user holding many
/// threads, under a limit on the user's processes below the threads of the whole system: the
/// limit leaves `room` more tasks to the user. The threads the check says would start are those the
/// system then starts, when asked once (`startedBetween` 0), or when asked again after this
/// process has started `startedBetween` threads of its own, within the time that a count of the
/// user's tasks holds (the first answer then is that all that are wanted start). Ends with 0 when
/// so; says what it found on its error output.
[[noreturn]] void askNearTheLimit(int room, int startedBetween) {
    if (!Testing::becomeUserIfRoot(kUserNearTheLimit)) std::_Exit(2);
    constexpr int kWanted = 8, kHeld = 64;
    // The count holds a second; a run whose second ask came later (a busy machine stalls the
    // process now and then) is made again, a count later.
    constexpr auto kCountHolds = std::chrono::milliseconds(900);
    constexpr int kAttempts = 10;
    int code = 4;
    {
        ProgramHoldingThreads const other(kHeld);
        if (!other.holding()) std::_Exit(2);
        std::size_t const own = Testing::threadIds().size();
        // The user's tasks: the threads of this process and of the other program, its main one too.
        auto const limit = rlim_t(own + kHeld + 1 + std::size_t(room));
        rlimit const nearTheTasks{limit, limit};
        if (Testing::threadsOfTheSystem() <= (long long)limit ||
            ::setrlimit(RLIMIT_NPROC, &nearTheTasks) != 0)
            std::_Exit(2);
        for (int attempt = 0; attempt < kAttempts && code == 4; ++attempt) {
            if (attempt > 0) {
                if (!Testing::threadsDropTo(own)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            }
            auto const asked = std::chrono::steady_clock::now();
            int const first = ThreadStacks::startable(kWanted);
            Testing::WaitingThreads const between(startedBetween);
            int const second = startedBetween > 0 ? ThreadStacks::startable(kWanted) : first;
            auto const took = std::chrono::steady_clock::now() - asked;
            if (startedBetween > 0 && took >= kCountHolds) {
                std::fprintf(stderr, "the second answer came %lld ms after the first\n",
                             (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
                continue;
            }
            int const started = Testing::WaitingThreads(kWanted).started();
            std::fprintf(stderr, "first answer %d, %d of %d started between, second answer %d, %d started\n",
                         first, between.started(), startedBetween, second, started);
            bool const firstRight = startedBetween == 0 || first == kWanted;
            code = firstRight && between.started() == startedBetween && second == started ? 0 : 3;
        }
    }
    std::_Exit(code);
}

}  // namespace

// Near a limit on the user's processes below the threads of the whole system, with another program
// of the user holding many threads, the threads the check says would start are those the system
// starts then: it counts the user's threads, not its processes; and a second check within the time
// its count of the user's tasks holds counts the threads this process started since the first.
TEST(ThreadStacks, NearALimitTheCheckCountsTheUsersThreadsAndThoseStartedSinceItsCount) {
    // A user of its own needs root; any other user may have other programs near such a limit.
    if (::geteuid() != 0) return;
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Four tasks left: fewer than are wanted.
    EXPECT_EXIT(askNearTheLimit(4, 0), ::testing::ExitedWithCode(0), "");
    // Twenty-eight left at the first check, four after this process has started 24 threads.
    EXPECT_EXIT(askNearTheLimit(28, 24), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
