/*
 * Tests reading interpolated values from images in memory and exchanging the contents of two
 * images. The fixtures are ramps whose elements count upwards in memory order, so expected results
 * can be worked out by hand from a position. Requests that cannot be met must return 0 and log an
 * error, while a refused swap must return false and leave the image as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/core/log/Log.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;
using Testing::rampImage;

namespace {

struct LookupCase {
    int interpolation;
    double x, y, z;
    double expected;
};

}  // namespace

TEST(MemImage, InterpolatedValueOnALinearRampIsExactInsideAndClampedOutside) {
    // 3 x 2 x 2 ramp: value(x, y, z) = x + 3y + 6z, pixel centres at integer positions.
    auto const image = rampImage<float>(3, 2, 2);
    // Positions are clamped per axis before the value is formed: (2.5, -1, 0.25) becomes (2, 0,
    // 0.25), giving 2 + 0 + 1.5 = 3.5. Nearest at (1.4, 0.6, 0) picks pixel (1, 1, 0), giving 1 +
    // 3 = 4.
    LookupCase const cases[] = {
        {MemImage::Nearest, 1.0, 1.0, 1.0, 10.0},   {MemImage::Nearest, 1.4, 0.6, 0.0, 4.0},
        {MemImage::Nearest, 0.5, 0.5, 0.5, 10.0},  // halves round up
        {MemImage::Linear, 0.5, 0.5, 0.0, 2.0},     {MemImage::Linear, 1.25, 0.5, 0.5, 5.75},
        {MemImage::Linear, 2.0, 1.0, 1.0, 11.0},    {MemImage::Linear, -3.0, 0.0, 0.0, 0.0},
        {MemImage::Linear, 10.0, 10.0, 10.0, 11.0}, {MemImage::Linear, 2.5, -1.0, 0.25, 3.5},
        {MemImage::Nearest, -0.6, 7.0, -2.0, 3.0},
    };
    for (LookupCase const& c : cases)
        EXPECT_DOUBLE_EQ(image->interpolatedValue(0, c.interpolation, MemImage::ClampToImage, c.x, c.y, c.z),
                         c.expected)
            << c.interpolation << " at " << c.x << " " << c.y << " " << c.z;
}

TEST(MemImage, InterpolatedValueReadsTheChannelAndDoesNotRoundIntegerTypes) {
    // Two channels: element i holds i, so channel 1 of pixel x is 2x + 1.
    auto const twoChannels = rampImage<short>(3, 1, 1, 2);
    // Halfway between 3 and 5; reading channel 0 by mistake would give 3.
    EXPECT_DOUBLE_EQ(twoChannels->interpolatedValue(1, MemImage::Linear, MemImage::ClampToImage, 1.5, 0, 0),
                     4.0);
    auto const bytes = rampImage<unsigned char>(2, 1);
    // The neighbours hold 0 and 1, so rounding the result to the pixel type would return 0.
    EXPECT_DOUBLE_EQ(bytes->interpolatedValue(0, MemImage::Linear, MemImage::ClampToImage, 0.25, 0, 0), 0.25);
    // A 2D image ignores z: every z is clamped onto its only slice.
    EXPECT_DOUBLE_EQ(bytes->interpolatedValue(0, MemImage::Linear, MemImage::ClampToImage, 1, 0, 5.0), 1.0);
}

TEST(MemImage, InterpolatedValueRefusesBadRequestsWithAnError) {
    auto const image = rampImage<float>(2, 2);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Each row spoils one argument: a channel past the end, a negative channel, the interpolation,
    // the border mode, and last a NaN position.
    struct Bad {
        int channel, interpolation, border;
        double x;
    } const cases[] = {{1, 1, 0, 0.0}, {-1, 1, 0, 0.0}, {0, 2, 0, 0.0}, {0, 1, 1, 0.0}, {0, 1, 0, nan}};
    for (Bad const& c : cases) {
        // Created anew for each case, so the count of exactly one error belongs to this request
        // alone.
        Log::ScopedCapture capture;
        // At y = 1 the ramp holds 2 or more, so a result of 0 cannot come from a pixel that was
        // read after all.
        EXPECT_EQ(image->interpolatedValue(c.channel, c.interpolation, c.border, c.x, 1.0, 0.0), 0.0);
        EXPECT_EQ(capture.count("interpolatedValue", Log::Error), 1)
            << c.channel << c.interpolation << c.border;
    }
}

TEST(MemImage, SwapContentExchangesPixelsOnlyBetweenEqualMemoryTypes) {
    auto first = rampImage<float>(2, 2);
    auto second = rampImage<float>(3, 1, 1, 1, 1.0, 10.0);
    // Taken before the swap, to show afterwards that the buffer itself changed hands and its
    // pixels were not copied.
    float* const secondPixels = second->pointer();
    // The swap goes through the base class, where the element type is not known at compile time
    // and must be checked at run time.
    MemImage& firstObject = *first;
    ASSERT_TRUE(firstObject.swapContent(*second));
    EXPECT_EQ(first->dimensions(), Eigen::Vector3i(3, 1, 1));
    EXPECT_EQ(first->pointer(), secondPixels);
    EXPECT_EQ(first->value(2, 0), 12.0f);
    EXPECT_EQ(second->dimensions(), Eigen::Vector3i(2, 2, 1));
    EXPECT_EQ(second->value(1, 1), 3.0f);

    // An int commonly takes as many bytes as a float, so comparing element sizes would not be
    // enough to refuse this swap.
    TypedImage<int> other(Eigen::Vector3i(1, 1, 1));
    EXPECT_FALSE(firstObject.swapContent(other));
    EXPECT_EQ(first->dimensions(), Eigen::Vector3i(3, 1, 1));
}
