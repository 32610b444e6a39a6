#include <gtest/gtest.h>

#include <cmath>

#include "host/data/geometry/Curve.h"

using namespace Kalvenor;

TEST(Curve, NaturalCubicThroughTheSamples) {
    // Samples (0, 0), (1, 1), (2, 0): the middle second derivative is -3, so y(0.5) = 0.5 + 1.125 / 6,
    // and the end slopes are +1.5 and -1.5, continued as straight lines.
    Curve const curve({0.0, 1.0, 2.0}, {0.0, 1.0, 0.0});
    struct Case {
        double x, y;
    };
    for (Case const& c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{0.5, 0.6875}, Case{1.5, 0.6875},
                          Case{-1, -1.5}, Case{3, -1.5}})
        EXPECT_NEAR(curve.evaluate(c.x), c.y, 1e-12) << c.x;
    EXPECT_EQ(curve.evaluate(std::vector<double>{0.0, 0.5, 1.0}),
              (std::vector<double>{0.0, curve.evaluate(0.5), 1.0}));
}

TEST(Curve, LinearDataStaysLinear) {
    Curve const curve({0, 2, 3, 7, 10}, {1, 5, 7, 15, 21});
    for (double x = -2; x <= 12; x += 0.25) EXPECT_NEAR(curve.evaluate(x), 2 * x + 1, 1e-9) << x;
}

TEST(Curve, SamplesAreSortedMergedAndFiltered) {
    double const nan = std::nan("");
    // Unsorted, a repeated x (its values averaged) and a sample with NaN (dropped).
    Curve const curve({2, 0, 1, 1, nan}, {4, 0, 1, 3, 5});
    EXPECT_EQ(curve.x(), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(curve.y(), (std::vector<double>{0, 2, 4}));
    EXPECT_NEAR(curve.evaluate(0.5), 1.0, 1e-12);
    EXPECT_TRUE(std::isnan(curve.evaluate(nan)));

    EXPECT_EQ(Curve().evaluate(3.0), 0.0);
    EXPECT_EQ(Curve({5}, {2}).evaluate(-100.0), 2.0);
    EXPECT_NEAR(Curve({0, 4}, {1, 3}).evaluate(2.0), 2.0, 1e-12);
    EXPECT_EQ(Curve({0, 1, 2}, {1, 1}).x().size(), 2u);  // unpaired x values are ignored
}
