/*
 * Checks the box filter on small images whose window means can be worked out by hand. Inputs come
 * from rowImage or fillPixels, outputs are sized from the input's descriptor, and elements
 * flattens a result for comparison in memory order. Filtered floating-point results are compared
 * within 1e-6, integer results exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "host/imageproc/Filters.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::rowImage;

namespace {

using Values = std::vector<double>;

void expectNear(Values const& actual, Values const& expected) {
    // The fatal size check leaves the helper before the loop could index past the shorter vector.
    // It returns only from this helper, so the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << "element " << i;
}

}  // namespace

TEST(Filters, BoxFilterAveragesTheWindowWithTheEdgeRepeatedBeyondTheBorder) {
    // Along x with size 3: x0 sees (0, 0, 0), x1 (0, 0, 9), x2 (0, 9, 0), x3 (9, 0, 3), x4 (0, 3, 3).
    auto row = rowImage<float>({0, 0, 9, 0, 3});
    TypedImage<float> out(row->descriptor());
    ASSERT_TRUE(Filters::boxFilter2d(*row, out, 3, 1));
    expectNear(elements(out), {0, 3, 3, 4, 2});

    // 3 x 2 image (1 2 3 / 4 5 6), size 3 x 3: separable means of the clamped windows.
    TypedImage<float> grid(Eigen::Vector3i(3, 2, 1));
    Testing::fillPixels(grid, [](int x, int y, int) { return 1 + x + 3 * y; });
    TypedImage<float> smoothed(grid.descriptor());
    ASSERT_TRUE(Filters::boxFilter2d(grid, smoothed, 3, 3));
    expectNear(elements(smoothed), {7.0 / 3, 3, 11.0 / 3, 10.0 / 3, 4, 14.0 / 3});
}

TEST(Filters, IntegerTypesRoundAndChannelsStaySeparate) {
    auto bytes = rowImage<unsigned char>({0, 0, 5, 0, 0});
    // If results already written fed the later windows, x3 would read (2, 0, 0) and round to 1
    // instead of 2.
    ASSERT_TRUE(Filters::boxFilter2d(*bytes, *bytes, 3, 1));  // in place
    EXPECT_EQ(elements(*bytes), (Values{0, 2, 2, 2, 0}));     // 5 / 3 rounds to 2

    TypedImage<short> twoChannels(Eigen::Vector3i(3, 1, 1), 2);
    short const values[] = {0, 6, 3, 0, 0, 0};  // channel 0: 0 3 0, channel 1: 6 0 0
    std::copy(values, values + 6, twoChannels.pointer());
    TypedImage<short> out(twoChannels.descriptor());
    // In channel 1, x0 averages (6, 6, 0) to 4 and x1 averages (6, 0, 0) to 2; the output
    // interleaves these with the 1 1 1 of channel 0.
    ASSERT_TRUE(Filters::boxFilter3d(twoChannels, out, 3, 1, 1));
    EXPECT_EQ(elements(out), (Values{1, 4, 1, 2, 1, 0}));
}

TEST(Filters, ThreeDimensionalFilterSmoothsAcrossSlicesAndTheTwoDimensionalOneDoesNot) {
    TypedImage<double> column(Eigen::Vector3i(1, 1, 3));
    Testing::fillPixels(column, [](int, int, int z) { return 3.0 * (z + 1); });  // 3 6 9
    TypedImage<double> out(column.descriptor());
    // The z windows are (3, 3, 6), (3, 6, 9) and (6, 9, 9).
    ASSERT_TRUE(Filters::boxFilter3d(column, out, 1, 1, 3));
    expectNear(elements(out), {4, 6, 8});
    ASSERT_TRUE(Filters::boxFilter2d(column, out, 3, 3));
    expectNear(elements(out), {3, 6, 9});
}

TEST(Filters, RefusesEvenSizesAndMismatchedOutputs) {
    auto row = rowImage<float>({1, 2, 3});
    TypedImage<float> out(row->descriptor());
    // The fill value shows whether a refused call wrote to its output.
    out.fill(-1.0f);
    TypedImage<float> wrongSize(Eigen::Vector3i(2, 1, 1));
    Log::ScopedCapture capture;
    EXPECT_FALSE(Filters::boxFilter2d(*row, out, 2, 1));
    EXPECT_FALSE(Filters::boxFilter3d(*row, out, 1, 1, 0));
    EXPECT_FALSE(Filters::boxFilter2d(*row, wrongSize, 3, 1));
    EXPECT_EQ(capture.count("Box filter", Log::Error), 3);
    EXPECT_EQ(elements(out), (Values{-1, -1, -1}));
}
