/*
 * These tests pin down how 256 label values map to eight 32-bit flag words, where a set bit means
 * locked. Locks are changed singly or all together, then read back both through the query and from
 * the raw words.
 */
#include "seg/tools/LabelLock.h"

#include <gtest/gtest.h>

using Kalvenor::Seg::LabelLock;

TEST(LabelLock, FreshLockHasEveryValueUnlocked) {
    LabelLock lock;
    ASSERT_EQ(lock.flags().size(), 8u);
    for (int v = 0; v < 256; ++v) EXPECT_FALSE(lock.locked(static_cast<unsigned char>(v))) << v;
}

TEST(LabelLock, ValueMapsToBitOfWord) {
    struct Case {
        unsigned char value;
        int word;
        unsigned int bits;
    };
    // Value v is bit v % 32 of word v / 32: 100 gives word 3, bit 4, while 31 and 32 lie on either
    // side of a word border.
    for (Case c : {Case{255, 7, 0x80000000u}, Case{32, 1, 0x1u}, Case{0, 0, 0x1u}, Case{31, 0, 0x80000000u},
                   Case{100, 3, 1u << 4}}) {
        LabelLock lock;
        lock.setLocked(c.value, true);
        for (int w = 0; w < 8; ++w) EXPECT_EQ(lock.flags()[w], w == c.word ? c.bits : 0u) << int(c.value);
        EXPECT_TRUE(lock.locked(c.value));
        lock.setLocked(c.value, false);
        EXPECT_EQ(lock.flags()[c.word], 0u);
    }
}

TEST(LabelLock, SetAllLocksAndUnlocksEveryValue) {
    LabelLock lock;
    lock.setAll(true);
    for (int v = 0; v < 256; ++v) EXPECT_TRUE(lock.locked(static_cast<unsigned char>(v)));
    for (unsigned int w : lock.flags()) EXPECT_EQ(w, 0xFFFFFFFFu);
    lock.setAll(false);
    for (unsigned int w : lock.flags()) EXPECT_EQ(w, 0u);
}
