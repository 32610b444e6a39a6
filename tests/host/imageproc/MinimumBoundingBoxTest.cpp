/*
 * Checks the box that encloses the pixels above a threshold, given as two inclusive corners.
 */
#include <gtest/gtest.h>

#include "host/imageproc/MinimumBoundingBox.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::filledSet;

TEST(MinimumBoundingBox, BoundsThePixelsAboveTheThresholdInclusively) {
    auto set = filledSet<short>({6, 5, 4}, [](int x, int y, int z) {
        return (x == 1 && y == 3 && z == 2) || (x == 4 && y == 1 && z == 1) ? 7 : (x == 5 ? -3 : 0);
    });
    Eigen::Vector3i min(-1, -1, -1), max(-1, -1, -1);
    ASSERT_TRUE(MinimumBoundingBox(set->get(), 0.0).asPixels(min, max));
    EXPECT_EQ(min, Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(max, Eigen::Vector3i(4, 3, 2));

    ASSERT_TRUE(MinimumBoundingBox(set->get(), -4.0).asPixels(min, max));
    EXPECT_EQ(min, Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(max, Eigen::Vector3i(5, 4, 3));

    // The comparison is strict: the brightest pixels equal 7, so a threshold of 7 finds none.
    // asPixels then returns false without writing, and min still holds the (0, 0, 0) of the query
    // before.
    MinimumBoundingBox const none(set->get(), 7.0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.asPixels(min, max));
    EXPECT_EQ(min, Eigen::Vector3i(0, 0, 0)) << "left alone";
    EXPECT_TRUE(MinimumBoundingBox(nullptr, 0.0).isEmpty());
}
