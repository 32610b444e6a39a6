#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "host/core/threading/ThreadStacks.h"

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
