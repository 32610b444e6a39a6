/*
 * Checks the replacement of pixel values by rules that map old values to new ones, written
 * straight into the input set. rowSet lays a list of numbers out as a one-row image, so that each
 * expected result can be read as a plain list. The tests cover rule order, masks, float pixels,
 * and settings that must be refused before a pixel changes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ReplaceValuesAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::filledSet;

namespace {

using Values = std::vector<double>;

template <typename T>
std::unique_ptr<SharedImageSet> rowSet(Values const& values) {
    return filledSet<T>({int(values.size()), 1, 1}, [&](int x, int, int) { return values[std::size_t(x)]; });
}

}  // namespace

TEST(ReplaceValuesAlgorithm, ReplacesAllRulesInOnePass) {
    struct Case {
        std::vector<unsigned short> from, to;
        Values expected;
    } const cases[] = {
        {{1, 0},
         {0, 253},
         {253, 0, 2, 0, 253, 5}},              // swapping regions: the second rule never sees the first's
        {{1, 1}, {7, 9}, {0, 7, 2, 7, 0, 5}},  // a repeated old value follows its first rule
        {{}, {}, {0, 1, 2, 1, 0, 5}},
        {{5, 2}, {255, 255}, {0, 1, 255, 1, 0, 255}},
    };
    for (Case const& c : cases) {
        // The algorithm overwrites its input, so each case needs a fresh row. In the first case
        // the old 1s become 0 and stay 0; applying the rules one after the other would turn them
        // into 253.
        auto set = rowSet<unsigned char>({0, 1, 2, 1, 0, 5});
        ReplaceValuesAlgorithm replace(set.get(), nullptr);
        replace.setReplaceValues(c.from, c.to);
        replace.compute();
        EXPECT_EQ(replace.status(), 0);
        EXPECT_EQ(elements(*set->mem(0)), c.expected);
    }
}

TEST(ReplaceValuesAlgorithm, AMaskRestrictsTheChangeToItsNonZeroPixels) {
    auto set = rowSet<unsigned short>({0, 1, 2, 1, 0, 300});
    auto mask = rowSet<unsigned char>({1, 1, 0, 0, 1, 1});
    ReplaceValuesAlgorithm replace(set.get(), mask.get());
    replace.setReplaceValues({1, 0, 300}, {0, 253, 1000});
    replace.compute();
    EXPECT_EQ(replace.status(), 0);
    // Index 3 holds a 1, which has a rule, but the mask is 0 there and the pixel keeps its value.
    EXPECT_EQ(elements(*set->mem(0)), (Values{253, 0, 2, 1, 253, 1000}));
}

TEST(ReplaceValuesAlgorithm, OnlyWholeValuesMatchInFloatImages) {
    auto set = rowSet<float>({1.0, 1.5, -1.0, 2.0});
    ReplaceValuesAlgorithm replace(set.get(), nullptr);
    replace.setReplaceValues({1, 2}, {10, 20});
    replace.compute();
    EXPECT_EQ(replace.status(), 0);
    // 1.5 must not be cut down to 1 and matched by the first rule.
    EXPECT_EQ(elements(*set->mem(0)), (Values{10, 1.5, -1, 20}));
}

TEST(ReplaceValuesAlgorithm, RefusesSettingsThatWouldCorruptTheImage) {
    struct Case {
        std::vector<unsigned short> from, to;
        bool wrongMask;
        char const* message;
    } const cases[] = {
        {{1}, {300}, false, "does not fit"},  // 300 is no unsigned 8-bit value
        {{1, 2}, {3}, false, "differ in length"},
        {{1}, {3}, true, "mask does not fit"},
    };
    for (Case const& c : cases) {
        auto set = rowSet<unsigned char>({0, 1, 2});
        // Two mask pixels against three image pixels, so the sizes cannot match.
        auto mask = rowSet<unsigned char>({1, 1});
        ReplaceValuesAlgorithm replace(set.get(), c.wrongMask ? mask.get() : nullptr);
        replace.setReplaceValues(c.from, c.to);
        Log::ScopedCapture capture;
        replace.compute();
        EXPECT_EQ(replace.status(), 2) << c.message;
        EXPECT_TRUE(capture.contains(c.message, Log::Error)) << c.message;
        // The checks must come before any write. Storing 300 in 8 bits would otherwise leave 300 -
        // 256 = 44 in the middle pixel.
        EXPECT_EQ(elements(*set->mem(0)), (Values{0, 1, 2}));
    }
}

TEST(ReplaceValuesAlgorithm, IsCompatibleWithASetAndAnOptionalMask) {
    auto set = rowSet<unsigned char>({0});
    auto mask = rowSet<unsigned char>({1});
    EXPECT_TRUE(ReplaceValuesAlgorithm::createCompatible(DataList({set.get()}), nullptr));
    EXPECT_TRUE(ReplaceValuesAlgorithm::createCompatible(DataList({set.get(), mask.get()}), nullptr));
    EXPECT_FALSE(ReplaceValuesAlgorithm::createCompatible(DataList(), nullptr));
}
