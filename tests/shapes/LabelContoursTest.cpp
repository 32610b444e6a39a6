/*
 * Pins down the exact loops traced around a label: where the points lie, their order and
 * direction, and how many loops come back. Each test paints a small map from a function of x and
 * y, has extractContours() trace one label and compares points, lengths or areas. Loops repeat
 * their first point at the end, and pixels on the image frame are never traced as part of a
 * region.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/testing/ImageFixtures.h"
#include "shapes/LabelContours.h"
#include "tests/shapes/ShapesTestSupport.h"

using namespace Kalvenor;
using namespace Kalvenor::Seg;
using ShapesTesting::labelMap;
using Polyline = std::vector<Eigen::Vector2d>;

namespace {

// The map lives just for this call; the polylines are returned by value and do not depend on it.
std::vector<Polyline> contoursOf(int width, int height, std::function<int(int, int)> const& value,
                                 Eigen::Vector3d const& spacing = {1.0, 1.0, 1.0}, unsigned char label = 1) {
    auto labels = labelMap(width, height, value, spacing);
    return extractContours(*labels->get(0), label);
}

// Both corners are inclusive, so box(2, 2, 2, 2) is a single pixel.
std::function<int(int, int)> box(int x0, int y0, int x1, int y1) {
    return [=](int x, int y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1 ? 1 : 0; };
}

// Adds up the listed segments only; the closing edge counts because a loop ends on its first
// point. Writing i + 1 < size() also keeps an empty line from underflowing.
double perimeter(Polyline const& line) {
    double length = 0.0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) length += (line[i + 1] - line[i]).norm();
    return length;
}

/// With x to the right and y downwards.
double signedArea(Polyline const& line) {
    double area = 0.0;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        area += line[i].x() * line[i + 1].y() - line[i + 1].x() * line[i].y();
    return area / 2.0;
}

void expectPoints(Polyline const& actual, Polyline const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    // isApprox() compares relative to the vectors' length and so fails near the origin; the plain
    // distance covers points there.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(actual[i].isApprox(expected[i], 1e-12) || (actual[i] - expected[i]).norm() < 1e-12)
            << i << ": " << actual[i].transpose() << " instead of " << expected[i].transpose();
}

}  // namespace

TEST(LabelContours, OnePixelIsCircledFromItsLeftSideOverItsTop) {
    // The origin is the image centre, here the centre of pixel (2, 2). Points sit halfway to the
    // four neighbours, so spacings of 2 and 3 below move them to 1 and 1.5.
    expectPoints(contoursOf(5, 5, box(2, 2, 2, 2)).at(0),
                 {{-0.5, 0}, {0, -0.5}, {0.5, 0}, {0, 0.5}, {-0.5, 0}});
    auto const scaled = contoursOf(5, 5, box(2, 2, 2, 2), {2.0, 3.0, 1.0});
    ASSERT_EQ(scaled.size(), 1u);
    expectPoints(scaled[0], {{-1, 0}, {0, -1.5}, {1, 0}, {0, 1.5}, {-1, 0}});
}

TEST(LabelContours, BlocksAreClosedLoopsWithCutCorners) {
    struct Case {
        int x0, y0, x1, y1;
        std::size_t points;
        double perimeter;
    };
    double const corners = 2.0 * std::sqrt(2.0);
    // A w x h block gives 2(w + h) points plus the repeated one: 13 for 3 x 3 and for 4 x 2. Its
    // length is 2(w - 1) + 2(h - 1) plus four cut corners of sqrt(0.5) each. The last box touches
    // the frame, where row 0 and column 0 drop out, so it is traced as 2 x 2 with 9 points.
    for (Case const& c : {Case{1, 1, 3, 3, 13, 8 + corners}, Case{2, 1, 5, 2, 13, 8 + corners},
                          Case{0, 0, 2, 2, 9, 4 + corners}}) {
        auto const contours = contoursOf(7, 5, box(c.x0, c.y0, c.x1, c.y1));
        ASSERT_EQ(contours.size(), 1u) << c.x0 << "," << c.y0;
        Polyline const& loop = contours[0];
        EXPECT_EQ(loop.size(), c.points) << c.x0 << "," << c.y0;
        EXPECT_EQ(loop.front(), loop.back());
        EXPECT_NEAR(perimeter(loop), c.perimeter, 1e-12);
        EXPECT_GT(signedArea(loop), 0.0);
    }
}

TEST(LabelContours, HoleGivesASecondLoopAfterTheOuterOne) {
    // A 5 x 5 square with its centre pixel missing; the hole's boundary starts left of the hole.
    auto const contours =
        contoursOf(7, 7, [](int x, int y) { return box(1, 1, 5, 5)(x, y) && !(x == 3 && y == 3); });
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(contours[0].size(), 21u);
    expectPoints(contours[1], {{-0.5, 0}, {0, -0.5}, {0.5, 0}, {0, 0.5}, {-0.5, 0}});
    EXPECT_GT(signedArea(contours[0]), 0.0);
    // The hole runs in the same direction as the outer loop, so the sign of the area cannot tell
    // the two apart.
    EXPECT_GT(signedArea(contours[1]), 0.0);
}

TEST(LabelContours, SeparateRegionsLongestFirstAndCornerNeighboursApart) {
    // A single pixel first in scan order, then a 2 x 2 block further down.
    auto const regions =
        contoursOf(8, 8, [](int x, int y) { return (x == 5 && y == 1) || box(2, 4, 3, 5)(x, y); });
    // The block is found second but has 8 + 1 points against 4 + 1, so the result is ordered by
    // length and not by discovery.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].size(), 9u);
    EXPECT_EQ(regions[1].size(), 5u);

    // Pixels touching only at a corner come back as two loops of their own.
    auto const diagonal =
        contoursOf(6, 6, [](int x, int y) { return (x == 2 && y == 2) || (x == 3 && y == 3); });
    ASSERT_EQ(diagonal.size(), 2u);
    for (Polyline const& loop : diagonal) {
        EXPECT_EQ(loop.size(), 5u);
        EXPECT_EQ(loop.front(), loop.back());
    }
    // The other diagonal is checked too, since a tracer that turns one way could join the pixels
    // in just one of the two.
    auto const antiDiagonal =
        contoursOf(6, 6, [](int x, int y) { return (x == 3 && y == 2) || (x == 2 && y == 3); });
    ASSERT_EQ(antiDiagonal.size(), 2u);
    for (Polyline const& loop : antiDiagonal) EXPECT_EQ(loop.size(), 5u);
}

TEST(LabelContours, NothingToTrace) {
    EXPECT_TRUE(contoursOf(5, 5, box(2, 2, 2, 2), {1, 1, 1}, 2).empty()) << "absent label";
    EXPECT_TRUE(contoursOf(5, 5, [](int x, int y) { return x == 0 || y == 4 || x == 4 || y == 0; }).empty())
        << "label on the frame only";
    // Images less than three pixels wide or high consist of frame only, so even a fully labelled
    // one gives nothing.
    EXPECT_TRUE(contoursOf(2, 5, [](int, int) { return 1; }).empty());
    EXPECT_TRUE(contoursOf(5, 1, [](int, int) { return 1; }).empty());
    // Other pixel types are not label maps.
    std::shared_ptr<SharedImage> const ramp = Testing::rampFrame<unsigned short>(5, 5);
    EXPECT_TRUE(extractContours(*ramp, 12).empty());
}

TEST(LabelContours, LabelZeroTracesTheUnlabelledInside) {
    // Zero is treated like any other label; the zeros here all lie on the frame and therefore do
    // not count.
    auto const contours = contoursOf(5, 5, box(1, 1, 3, 3), {1, 1, 1}, 0);
    EXPECT_TRUE(contours.empty()) << "every inside pixel is labelled";
    auto const around = contoursOf(5, 5, box(2, 2, 2, 2), {1, 1, 1}, 0);
    ASSERT_EQ(around.size(), 2u) << "the inside ring's outer and inner boundary";
    // The zeros form a 3 x 3 block with its centre missing: 12 + 1 points outside, 4 + 1 around
    // the labelled pixel.
    EXPECT_EQ(around[0].size(), 13u);
    EXPECT_EQ(around[1].size(), 5u);
}
