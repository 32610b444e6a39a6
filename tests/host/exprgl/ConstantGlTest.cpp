/*
 * Checks how a double constant becomes a float, either the nearest one or the closest one on the
 * requested side of the value.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "host/exprgl/ConstantGl.h"

using namespace Kalvenor::ImageMath::internal;

TEST(ConstantGl, RoundsToTheNearestFloatOrTowardTheSideItIsToldOf) {
    using R = ConstantGl::Rounding;
    float const tenth = 0.1f;  // above 0.1
    // The float just below 0.1f, so the two enclose the double 0.1.
    float const below = std::nextafter(tenth, 0.0f);
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        float nearest;
        float downward;
        float upward;
    };
    for (Case const& c : {
             // Directions follow the number line, not the magnitude: -0.1 goes down to -0.1f, away
             // from zero. 16777217 is 2^24 + 1, halfway between two floats, and the nearest rule
             // takes the even one.
             Case{0.1, tenth, below, tenth},
             Case{-0.1, -tenth, -tenth, -below},
             Case{double(tenth), tenth, tenth, tenth},
             Case{2.5, 2.5f, 2.5f, 2.5f},
             Case{16777217.0, 16777216.0f, 16777216.0f, 16777218.0f},
             Case{1e300, HUGE_VALF, FLT_MAX, HUGE_VALF},
             Case{-1e300, -HUGE_VALF, -HUGE_VALF, -FLT_MAX},
             Case{double(FLT_MAX), FLT_MAX, FLT_MAX, FLT_MAX},
             Case{inf, HUGE_VALF, HUGE_VALF, HUGE_VALF},
             Case{-inf, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF},
             Case{1e-300, 0.0f, 0.0f, std::numeric_limits<float>::denorm_min()},
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(roundedToFloat(c.value, R::Nearest), c.nearest);
        EXPECT_EQ(roundedToFloat(c.value, R::Downward), c.downward);
        EXPECT_EQ(roundedToFloat(c.value, R::Upward), c.upward);
    }
    // NaN equals nothing, itself included, so it cannot sit in the table.
    for (R rounding : {R::Nearest, R::Downward, R::Upward})
        EXPECT_TRUE(std::isnan(roundedToFloat(std::nan(""), rounding)));
}
