/*
 * Checks a mask that keeps an axis-aligned box of the pixel grid, optionally with rounded corners.
 * The mask is built from grid dimensions alone, then borders and roundness are set, and its
 * explicit image is compared with hand-worked values of 0 and 1, x running fastest, then y, then
 * slice. The frame handed in for that image has to match the mask's dimensions.
 */
#include "host/data/mask/CroppingMask.h"

#include "host/core/log/Log.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using Testing::frameOf;
using Testing::valuesOf;

namespace {

// The frame gets no values, since the mask needs just its dimensions. A null result would come
// back as an empty list, which matches none of the expected ones.
std::vector<int> explicitValues(CroppingMask const& mask) {
    auto frame = frameOf<unsigned char>(mask.dimensions(), {});
    return valuesOf(mask.createExplicitMask(*frame).get());
}

}  // namespace

TEST(CroppingMaskTest, StartsAsTheWholeGridWithoutRounding) {
    CroppingMask mask({3, 2, 1});
    EXPECT_EQ(mask.roundness, 0.0f);
    EXPECT_EQ(mask.lowerBorder(), Eigen::Vector3i::Zero());
    EXPECT_EQ(mask.upperBorder(), Eigen::Vector3i::Zero());
    EXPECT_EQ(explicitValues(mask), std::vector<int>(6, 1));
}

TEST(CroppingMaskTest, BordersCountPixelsFromEachFace) {
    struct Case {
        Eigen::Vector3i dims, lower, upper;
        std::vector<int> inside;
    };
    // Borders count inwards from both ends. In the first case x keeps 1..2 of 0..4 and y keeps
    // 1..2 of 0..2, so the last two rows read 0 1 1 0 0.
    Case const cases[] = {
        {{5, 3, 1}, {1, 1, 0}, {2, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0}},
        {{4, 1, 1}, {-2, 0, 0}, {1, 0, 0}, {1, 1, 1, 0}},  // a face beyond the grid
        {{4, 1, 1}, {3, 0, 0}, {2, 0, 0}, {0, 0, 0, 0}},   // crossing borders
        {{2, 1, 3}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1, 1, 0, 0}},
    };
    for (Case const& c : cases) {
        CroppingMask mask(c.dims);
        mask.setBorder(c.lower, c.upper);
        // Borders read back exactly as set, even when negative or crossing.
        EXPECT_EQ(mask.lowerBorder(), c.lower);
        EXPECT_EQ(mask.upperBorder(), c.upper);
        EXPECT_EQ(explicitValues(mask), c.inside) << c.lower.transpose() << " / " << c.upper.transpose();
    }
}

TEST(CroppingMaskTest, FullRoundnessLeavesTheInscribedDisc) {
    CroppingMask mask({5, 5, 1});
    mask.roundness = 100.0f;
    // The half size is 2.5, measured from the centre pixel. A corner at offset (2, 2) has squared
    // distance 8, above 6.25, and drops out, while (2, 1) gives 5 and stays.
    std::vector<int> const disc = {0, 1, 1, 1, 0,  //
                                   1, 1, 1, 1, 1,  //
                                   1, 1, 1, 1, 1,  //
                                   1, 1, 1, 1, 1,  //
                                   0, 1, 1, 1, 0};
    EXPECT_EQ(explicitValues(mask), disc);
    mask.roundness = 150.0f;  // counts as 100
    EXPECT_EQ(explicitValues(mask), disc);
    mask.roundness = -5.0f;  // counts as 0
    EXPECT_EQ(explicitValues(mask), std::vector<int>(25, 1));
}

TEST(CroppingMaskTest, RoundingFollowsTheBordersAndTheVolume) {
    // A disc whose box reaches beyond the grid: only the part on the grid is inside.
    CroppingMask clipped({4, 3, 1});
    clipped.roundness = 100.0f;
    clipped.setBorder({-1, 0, 0}, {0, 0, 0});  // box x -1..3, y 0..2: an ellipse of half sizes 2.5, 1.5
    // The ellipse is centred on pixel (1, 1). Pixel (3, 0) gives 4/6.25 + 1/2.25 = 1.08 and is
    // outside, while (3, 1) gives 0.64 and stays.
    EXPECT_EQ(explicitValues(clipped), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0}));

    CroppingMask volume({3, 3, 3});
    volume.roundness = 100.0f;  // the ellipsoid leaves out only the eight corners
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // With half size 1.5, a corner gives 3/2.25 = 1.33 and an edge pixel 2/2.25 =
                // 0.89.
                bool const corner = x != 1 && y != 1 && z != 1;
                EXPECT_EQ(volume.isInside(Eigen::Vector3i(x, y, z)), !corner) << x << y << z;
            }

    CroppingMask half({8, 8, 1});
    half.roundness = 50.0f;  // corner radius 2 of the half size 4: only the corner pixels go
    std::vector<int> const values = explicitValues(half);
    EXPECT_EQ(std::count(values.begin(), values.end(), 1), 60);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[63], 0);
}

TEST(CroppingMaskTest, FitsOnlyFramesOfItsDimensions) {
    CroppingMask mask({3, 2, 1});
    EXPECT_TRUE(mask.fits(*frameOf<float>({3, 2, 1}, {}, 2)));
    EXPECT_FALSE(mask.fits(*frameOf<float>({3, 2, 2}, {})));
    Log::ScopedCapture capture;
    // This frame has six pixels too, so the axes must be compared one by one.
    EXPECT_EQ(mask.createExplicitMask(*frameOf<float>({2, 3, 1}, {})), nullptr);
    EXPECT_TRUE(capture.contains("does not fit", Log::Error));
    EXPECT_EQ(mask.glMask(), nullptr);
}
