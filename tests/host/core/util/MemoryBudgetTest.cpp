#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/util/MemoryBudget.h"

using namespace Kalvenor;

namespace {

constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

/// A folder of files for one test, removed with it.
class FakeTree {
public:
    FakeTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "memory-budget-XXXXXX").string();
        m_root = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~FakeTree() {
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    std::string const& root() const { return m_root; }
    void write(std::string const& relative, std::string const& text) const {
        std::filesystem::path const path = m_root + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

private:
    std::string m_root;
};

}  // namespace

TEST(MemoryBudget, ReadsKibFieldsOfProcText) {
    std::string const meminfo =
        "MemTotal:       24682084 kB\nMemFree:         6000000 kB\nMemAvailable:   18543428 kB\n";
    EXPECT_EQ(MemoryBudget::kibField(meminfo, "MemAvailable"), 18543428ull * 1024);
    EXPECT_EQ(MemoryBudget::kibField(meminfo, "MemTotal"), 24682084ull * 1024);
    EXPECT_EQ(MemoryBudget::kibField(meminfo, "Mem"), std::nullopt);  // a prefix of a key is no key
    EXPECT_EQ(MemoryBudget::kibField(meminfo, "SwapTotal"), std::nullopt);
    EXPECT_EQ(MemoryBudget::kibField("VmSize:\t  1024 kB\n", "VmSize"), 1024ull * 1024);
    EXPECT_EQ(MemoryBudget::kibField("VmSize: many kB\n", "VmSize"), std::nullopt);
    EXPECT_EQ(MemoryBudget::kibField("VmSize: 12\n", "VmSize"), std::nullopt);
    EXPECT_EQ(MemoryBudget::kibField("VmSize: 99999999999999999999999 kB\n", "VmSize"), kAll);
}

TEST(MemoryBudget, ObtainableIsTheSmallestHeadroom) {
    using Figures = MemoryBudget::Figures;
    struct Case {
        char const* name;
        Figures figures;
        std::uint64_t expected;
    };
    Case const cases[] = {
        {"nothing bounds", Figures{}, kAll},
        {"available only", Figures{16000 * kMB, {}, 0, {}, 0, {}, {}}, 16000 * kMB},
        {"address space less the mapped", Figures{16000 * kMB, 6000 * kMB, 200 * kMB, {}, 0, {}, {}},
         5800 * kMB},
        {"mapped beyond the address space", Figures{16000 * kMB, 6000 * kMB, 7000 * kMB, {}, 0, {}, {}}, 0},
        {"data limit less the data", Figures{16000 * kMB, {}, 9000 * kMB, 3000 * kMB, 1000 * kMB, {}, {}},
         2000 * kMB},
        {"control group", Figures{16000 * kMB, 6000 * kMB, 200 * kMB, {}, 0, 1500 * kMB, {}}, 1500 * kMB},
        {"used figures without limits", Figures{{}, {}, 7000 * kMB, {}, 7000 * kMB, {}, {}}, kAll},
        {"cap", Figures{16000 * kMB, {}, 0, {}, 0, {}, 100 * kMB}, 100 * kMB},
        // Blocks the allocator keeps free are mapped and touched already, and a run takes them first.
        {"free blocks count as not mapped",
         Figures{16000 * kMB, 6000 * kMB, 2200 * kMB, {}, 0, {}, {}, 2000 * kMB}, 5800 * kMB},
        {"free blocks count as not data", Figures{{}, {}, 0, 3000 * kMB, 2500 * kMB, {}, {}, 700 * kMB},
         1200 * kMB},
        {"free blocks add to the available memory", Figures{1000 * kMB, {}, 0, {}, 0, {}, {}, 300 * kMB},
         1300 * kMB},
        {"free blocks add to the group's headroom",
         Figures{16000 * kMB, {}, 0, {}, 0, 1500 * kMB, {}, 300 * kMB}, 1800 * kMB},
        {"free blocks beyond the mapped", Figures{{}, 6000 * kMB, 200 * kMB, {}, 0, {}, {}, 500 * kMB},
         6000 * kMB},
        {"a cap takes no free blocks", Figures{16000 * kMB, {}, 0, {}, 0, {}, 100 * kMB, 300 * kMB},
         100 * kMB},
        {"free blocks without limits", Figures{{}, {}, 7000 * kMB, {}, 0, {}, {}, kAll}, kAll},
    };
    for (Case const& c : cases) EXPECT_EQ(MemoryBudget::obtainable(c.figures), c.expected) << c.name;
}

TEST(MemoryBudget, NeedSumsWithoutOverflow) {
    using Need = MemoryBudget::Need;
    EXPECT_EQ(Need().add({256, 256, 160, 256}, 4).bytes(), 10737418240ull);
    EXPECT_EQ(Need().add({256, 256, 160, 256}, 4).add({256, 256, 160, 256}, 4).bytes(), 21474836480ull);
    EXPECT_EQ(Need().add({-5, 1000}, 4).bytes(), 0u);  // a negative extent is an empty array
    EXPECT_EQ(Need().add({0, 1000}, 4).bytes(), 0u);
    EXPECT_EQ(Need().add({1 << 30, 1 << 30, 1 << 30}, 4).bytes(), kAll);  // product overflows
    EXPECT_EQ(Need(kAll - 1).add({2}, 1).bytes(), kAll);                  // sum overflows
    EXPECT_EQ(Need::larger(Need(5), Need(7)).bytes(), 7u);
    EXPECT_EQ(Need::larger(Need(9), Need(7)).bytes(), 9u);
}

TEST(MemoryBudget, DescribesAmountsInDecimalUnits) {
    EXPECT_EQ(MemoryBudget::describe(21474836480ull), "21.5 GB");
    EXPECT_EQ(MemoryBudget::describe(5800 * kMB), "5.8 GB");
    EXPECT_EQ(MemoryBudget::describe(512 * kMB), "512 MB");
    EXPECT_EQ(MemoryBudget::describe(4096), "4 kB");
    EXPECT_EQ(MemoryBudget::describe(1200ull * 1000 * kMB), "1.2 TB");
}

TEST(MemoryBudget, RefusesARunBeyondTheBudgetWithAnErrorForTheUser) {
    MemoryBudget::Figures const figures{16000 * kMB, 6000 * kMB, 200 * kMB, {}, 0, {}, {}};
    Log::ScopedCapture capture;
    std::uint64_t const before = MemoryBudget::refusals();

    EXPECT_TRUE(MemoryBudget::fits(MemoryBudget::Need(5800 * kMB), figures, "Test", "The run"));
    EXPECT_EQ(MemoryBudget::refusals(), before);
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_FALSE(MemoryBudget::fits(MemoryBudget::Need(21474836480ull), figures, "Test", "The run",
                                    "use fewer labels"));
    EXPECT_EQ(MemoryBudget::refusals(), before + 1);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, Log::Error);
    EXPECT_EQ(capture.entries()[0].category, "Test");
    EXPECT_EQ(capture.entries()[0].text,
              "The run needs 21.5 GB of memory but the process can have 5.8 GB; use fewer labels");
}

// Address space that a driver's libraries and threads map counts against the limits alone, not
// against the memory the system has; beyond them it is refused like a run's buffers.
TEST(MemoryBudget, RefusesAMappingBeyondWhatTheLimitsLeave) {
    Log::ScopedCapture capture;
    std::uint64_t const before = MemoryBudget::refusals();

    EXPECT_TRUE(MemoryBudget::fitsMapping(MemoryBudget::Need(204 * kMB), 204 * kMB, "Test", "The driver"));
    EXPECT_TRUE(MemoryBudget::fitsMapping(MemoryBudget::Need(kAll - 1), std::nullopt, "Test", "The driver"))
        << "without a limit nothing bounds it";
    EXPECT_EQ(MemoryBudget::refusals(), before);
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_FALSE(MemoryBudget::fitsMapping(MemoryBudget::Need(352 * kMB), 204 * kMB, "Test", "The driver",
                                           "raise the limits"));
    EXPECT_EQ(MemoryBudget::refusals(), before + 1);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].level, Log::Error);
    EXPECT_EQ(capture.entries()[0].category, "Test");
    EXPECT_EQ(capture.entries()[0].text,
              "The driver needs 352 MB of memory but the process can have 204 MB; raise the limits");
}

// Under the system's default accounting of memory no one writable mapping larger than the machine's
// memory and swap is made, whatever the process's limits: a thread's stack under a stack-size limit
// beyond them cannot start. What the process can map is no more than that (under strict accounting,
// no more than the commit limit; with every mapping granted, nothing bounds it but the limits).
TEST(MemoryBudget, NoMoreCanBeMappedThanTheSystemCommitsTo) {
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int accounting = -1;
    mode >> accounting;
    std::ifstream meminfo("/proc/meminfo");
    std::string const text((std::istreambuf_iterator<char>(meminfo)), std::istreambuf_iterator<char>());
    std::optional<std::uint64_t> const mappable = MemoryBudget::mappable();
    rlimit addressSpace{}, data{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &addressSpace), 0);
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &data), 0);
    bool const unlimited = addressSpace.rlim_cur == RLIM_INFINITY && data.rlim_cur == RLIM_INFINITY;
    if (accounting == 1) {
        if (unlimited) {
            EXPECT_FALSE(mappable);
        }
        return;
    }
    std::optional<std::uint64_t> const memory =
        MemoryBudget::kibField(text, accounting == 2 ? "CommitLimit" : "MemTotal");
    ASSERT_TRUE(memory);
    std::uint64_t const bound =
        *memory + (accounting == 2 ? 0 : MemoryBudget::kibField(text, "SwapTotal").value_or(0));
    ASSERT_TRUE(mappable) << "nothing bounds the mappings";
    EXPECT_LE(*mappable, bound);
}

TEST(MemoryBudget, ReadsTheHeadroomOfEveryLimitedControlGroupUpToTheMount) {
    FakeTree tree;
    ASSERT_FALSE(tree.root().empty());
    // The older memory controller: the process's group has no limit of its own, its parent has
    // 4000 MiB of which 3000 MiB are used, 1000 MiB of that page cache that can be dropped.
    tree.write("/cg/memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n");
    tree.write("/cg/memory/jobs/one/memory.usage_in_bytes", "1048576\n");
    tree.write("/cg/memory/jobs/memory.limit_in_bytes", std::to_string(4000 * kMiB) + "\n");
    tree.write("/cg/memory/jobs/memory.usage_in_bytes", std::to_string(3000 * kMiB) + "\n");
    tree.write("/cg/memory/jobs/memory.stat",
               "cache 5\ninactive_file 1\ntotal_inactive_file " + std::to_string(1000 * kMiB) + "\n");
    tree.write("/cg/memory/memory.limit_in_bytes", "9223372036854771712\n");
    tree.write("/cg/memory/memory.usage_in_bytes", "17201704960\n");
    std::string const mounts =
        "31 22 0:28 / /cg rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "35 31 0:32 / /cg/memory rw,relatime - cgroup cgroup rw,memory\n"
        "41 31 0:38 / /cg/unified rw,relatime - cgroup2 cgroup2 rw\n";
    std::string const older = "4:memory:/jobs/one\n3:cpuset:/\n";
    EXPECT_EQ(MemoryBudget::groupHeadroom(older, mounts, tree.root()), 2000 * kMiB);

    // The unified hierarchy, mounted with a root of its own: the group "/box/app" lies at
    // "<mount>/app"; "max" sets no limit, the mount's own group 1000 MiB.
    tree.write("/cg/unified/app/memory.max", "max\n");
    tree.write("/cg/unified/app/memory.current", "100\n");
    tree.write("/cg/unified/memory.max", std::to_string(1000 * kMiB) + "\n");
    tree.write("/cg/unified/memory.current", std::to_string(600 * kMiB) + "\n");
    tree.write("/cg/unified/memory.stat", "anon 5\ninactive_file " + std::to_string(100 * kMiB) + "\n");
    std::string const boxed = "41 31 0:38 /box /cg/unified rw,relatime - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(MemoryBudget::groupHeadroom("0::/box/app\n", boxed, tree.root()), 500 * kMiB);
    // Both hierarchies listed: the smaller headroom counts.
    EXPECT_EQ(MemoryBudget::groupHeadroom(older + "0::/box/app\n", mounts + boxed, tree.root()), 500 * kMiB);

    // No limit anywhere, no memory controller, or nothing to read: no bound.
    EXPECT_EQ(MemoryBudget::groupHeadroom("0::/\n", mounts, tree.root() + "/missing"), std::nullopt);
    EXPECT_EQ(MemoryBudget::groupHeadroom("3:cpuset:/\n", mounts, tree.root()), std::nullopt);
    EXPECT_EQ(MemoryBudget::groupHeadroom("", "", tree.root()), std::nullopt);
}

TEST(MemoryBudget, ScopedCapsNestAndEnd) {
    std::uint64_t const uncapped = MemoryBudget::obtainable();
    ASSERT_GT(uncapped, 300 * kMB);
    {
        MemoryBudget::ScopedCap const outer(200 * kMB);
        EXPECT_EQ(MemoryBudget::obtainable(), 200 * kMB);
        {
            MemoryBudget::ScopedCap const looser(250 * kMB);
            EXPECT_EQ(MemoryBudget::obtainable(), 200 * kMB);
            MemoryBudget::ScopedCap const inner(100 * kMB);
            EXPECT_EQ(MemoryBudget::obtainable(), 100 * kMB);
        }
        EXPECT_EQ(MemoryBudget::obtainable(), 200 * kMB);
    }
    EXPECT_GT(MemoryBudget::obtainable(), 300 * kMB);
}

namespace {

/// In a child process: sets the limit `resource` to what the child has mapped of it plus 512 MiB and
/// ends with 0 when the budget then says the child can have about those 512 MiB and the blocks its
/// allocator keeps free (1 otherwise, 2 when the limit cannot be set).
[[noreturn]] void measureUnderALimit(int resource) {
    MemoryBudget::Figures const before = MemoryBudget::measure();
    std::uint64_t const used = resource == RLIMIT_AS ? before.addressSpaceUsed : before.dataUsed;
    std::uint64_t const headroom = 512 * kMiB;
    rlimit const limit{rlim_t(used + headroom), rlim_t(used + headroom)};
    if (used == 0 || setrlimit(resource, &limit) != 0) std::_Exit(2);
    MemoryBudget::Figures const after = MemoryBudget::measure();
    std::uint64_t const can = MemoryBudget::obtainable(after);
    // What the allocator keeps free counts too (inherited from this process).
    std::uint64_t const expected = headroom + after.reusable;
    std::fprintf(stderr, "can have %llu of %llu\n", static_cast<unsigned long long>(can),
                 static_cast<unsigned long long>(expected));
    // Reading the figures maps a little more; nothing else runs in the child.
    std::_Exit(can <= expected && can + 64 * kMiB > expected ? 0 : 1);
}

}  // namespace

// The limits of `ulimit -v` and `ulimit -d`, set in a child process so that this one keeps its own:
// what the child can have is the limit less what it has mapped already, but for the free blocks.
TEST(MemoryBudget, MeasuresTheProcessLimitsOfAChild) {
    EXPECT_EXIT(measureUnderALimit(RLIMIT_AS), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(measureUnderALimit(RLIMIT_DATA), ::testing::ExitedWithCode(0), "");
}

namespace {

/// In a freshly started process: many threads, let go at once, measure the budget for the first
/// time; ends with 0 when every one got its figures.
[[noreturn]] void measureFromManyThreadsAtOnce() {
    constexpr int kThreads = 32;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> measured{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            if (MemoryBudget::measure().available) measured.fetch_add(1);
        });
    for (std::thread& thread : threads) thread.join();
    std::_Exit(measured.load() == kThreads ? 0 : 1);
}

}  // namespace

// Meshing several structures measures the budget from several threads at once, and the first
// measurement of a process may be among them.
TEST(MemoryBudget, ThreadsMeasuringAtOnceInANewProcessAllGetTheirFigures) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 8; ++run)
        EXPECT_EXIT(measureFromManyThreadsAtOnce(), ::testing::ExitedWithCode(0), "");
}
