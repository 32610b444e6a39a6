/*
 * Tests the typed flag set through its raw bits, up to the top bit of a 32-bit enum.
 */
#include "host/core/factory/Flags.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

namespace {
enum class Attr : std::uint32_t { None = 0, A = 1, B = 2, C = 4, High = 0x80000000u };
}

TEST(Flags, SetTestCombineAndCompare) {
    Flags<Attr> flags;
    EXPECT_TRUE(flags.none());
    // None has no bits, so test() denies it even on an empty set.
    EXPECT_FALSE(flags.test(Attr::None));
    flags.set(Attr::A).set(Attr::High);
    EXPECT_TRUE(flags.test(Attr::A));
    EXPECT_TRUE(flags.test(Attr::High));
    EXPECT_FALSE(flags.test(Attr::B));
    EXPECT_EQ(flags.bits(), 0x80000001u);
    flags.reset(Attr::A);
    EXPECT_EQ(flags, Flags<Attr>(Attr::High));
    // A and C give 1 | 4 = 5; masking with C or toggling A leaves 4.
    Flags<Attr> combined = Flags<Attr>(Attr::A) | Flags<Attr>(Attr::C);
    EXPECT_EQ(combined.bits(), 5u);
    EXPECT_EQ((combined & Flags<Attr>(Attr::C)).bits(), 4u);
    EXPECT_EQ((combined ^ Flags<Attr>(Attr::A)).bits(), 4u);
    EXPECT_EQ((~combined).bits(), ~5u);
    EXPECT_TRUE(static_cast<bool>(combined));
    EXPECT_NE(combined, Flags<Attr>());
    // Compiles only while construction and test() are usable in constant expressions.
    static_assert(Flags<Attr>(Attr::B).test(Attr::B));
}
