/*
 * Intersects infinite lines and bounded segments with one axis-aligned box and checks which
 * alternative the result variant holds: a segment, a single point, or nullptr for no contact.
 * Tables of cases go through intersection() and then expectResult(), which first checks the
 * alternative and then its coordinates. Empty boxes and NaN coordinates are checked apart from the
 * tables. The last test covers the line types themselves: points, directions, capped lengths and
 * polymorphic copies.
 */
#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "host/data/geometry/Intersection.h"

using namespace Kalvenor;
using namespace Kalvenor::Geometry;

namespace {

Eigen::Vector3d const kBoxMin(0, 0, 0);
Eigen::Vector3d const kBoxMax(10, 10, 10);

// A Point case fills in first alone and a Nothing case neither vector, so the unused ones keep
// their zero defaults and are not compared.
struct Expected {
    enum Kind { Segment, Point, Nothing } kind;
    Eigen::Vector3d first = Eigen::Vector3d::Zero();
    Eigen::Vector3d second = Eigen::Vector3d::Zero();
};

// The ASSERT checks return from this helper alone, before std::get could throw on the wrong
// alternative; the calling loop then goes on with its next case. SCOPED_TRACE adds the case name
// to each failure.
void expectResult(LineBoxIntersection const& result, Expected const& expected, char const* name) {
    SCOPED_TRACE(name);
    switch (expected.kind) {
        case Expected::Segment: {
            ASSERT_TRUE(std::holds_alternative<LineSegment>(result));
            LineSegment const& segment = std::get<LineSegment>(result);
            // isApprox scales its tolerance by the smaller norm, so an expected corner at the
            // origin, as in the diagonal case, is met by exact zeros alone.
            EXPECT_TRUE(segment.start().isApprox(expected.first, 1e-12)) << segment.start().transpose();
            EXPECT_TRUE(segment.end().isApprox(expected.second, 1e-12)) << segment.end().transpose();
            break;
        }
        case Expected::Point:
            ASSERT_TRUE(std::holds_alternative<Eigen::Vector3d>(result));
            EXPECT_TRUE(std::get<Eigen::Vector3d>(result).isApprox(expected.first, 1e-12));
            break;
        case Expected::Nothing:
            EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(result));
            break;
    }
}

}  // namespace

TEST(LineBoxIntersection, InfiniteLines) {
    struct Case {
        char const* name;
        Eigen::Vector3d point, direction;
        Expected expected;
    };
    // Each axis limits the line parameter t to an interval, and the box is hit where all three
    // overlap. For "missing", x needs t from -20 to -10 while y = 20 - 0.1t needs 100 to 200, so
    // nothing remains. For "touching a corner", x allows -10 to 0 and y allows 0 to 10, which
    // leaves the one point at t = 0.
    Case const cases[] = {
        {"crossing along +x", {-5, 5, 5}, {1, 0, 0}, {Expected::Segment, {0, 5, 5}, {10, 5, 5}}},
        {"entry follows the direction", {5, 5, 5}, {-2, 0, 0}, {Expected::Segment, {10, 5, 5}, {0, 5, 5}}},
        {"diagonal", {-1, -1, -1}, {1, 1, 1}, {Expected::Segment, {0, 0, 0}, {10, 10, 10}}},
        {"along an edge of the box", {10, 10, -3}, {0, 0, 1}, {Expected::Segment, {10, 10, 0}, {10, 10, 10}}},
        {"touching a corner", {10, 10, 10}, {1, -1, 0}, {Expected::Point, {10, 10, 10}}},
        {"parallel outside", {5, 11, 5}, {1, 0, 0}, {Expected::Nothing}},
        {"missing", {20, 20, 0}, {1, -0.1, 0}, {Expected::Nothing}},
        {"zero direction inside", {1, 2, 3}, {0, 0, 0}, {Expected::Point, {1, 2, 3}}},
        {"zero direction outside", {-1, 2, 3}, {0, 0, 0}, {Expected::Nothing}},
    };
    AlignedBox const box(kBoxMin, kBoxMax);
    for (Case const& c : cases)
        expectResult(intersection(box, Line(c.point, c.direction)), c.expected, c.name);
}

TEST(LineBoxIntersection, Segments) {
    struct Case {
        char const* name;
        Eigen::Vector3d start, end;
        Expected expected;
    };
    // A segment gives just the part between its ends, so the box may shorten it at either side.
    // Contact at one position, as when x runs from -10 to 0, comes back as a point and not as a
    // segment of zero length.
    Case const cases[] = {
        {"inside", {1, 2, 3}, {4, 5, 6}, {Expected::Segment, {1, 2, 3}, {4, 5, 6}}},
        {"leaving", {5, 5, 5}, {20, 5, 5}, {Expected::Segment, {5, 5, 5}, {10, 5, 5}}},
        {"entering", {-10, 5, 5}, {5, 5, 5}, {Expected::Segment, {0, 5, 5}, {5, 5, 5}}},
        {"ending before the box", {-10, 5, 5}, {-1, 5, 5}, {Expected::Nothing}},
        {"starting after the box", {11, 5, 5}, {20, 5, 5}, {Expected::Nothing}},
        {"ending on the face", {-10, 5, 5}, {0, 5, 5}, {Expected::Point, {0, 5, 5}}},
        {"one point inside", {3, 3, 3}, {3, 3, 3}, {Expected::Point, {3, 3, 3}}},
        {"one point outside", {-3, 3, 3}, {-3, 3, 3}, {Expected::Nothing}},
    };
    AlignedBox const box(kBoxMin, kBoxMax);
    for (Case const& c : cases)
        expectResult(intersection(box, LineSegment(c.start, c.end)), c.expected, c.name);
}

TEST(LineBoxIntersection, EmptyBoxesAndNonFiniteLinesGiveNothing) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(
        std::holds_alternative<std::nullptr_t>(intersection(AlignedBox(), Line({0, 0, 0}, {1, 0, 0}))));
    AlignedBox const box(kBoxMin, kBoxMax);
    // One NaN coordinate is enough to give nothing, even for the segment below, whose start lies
    // inside the box.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(intersection(box, Line({nan, 5, 5}, {1, 0, 0}))));
    EXPECT_TRUE(
        std::holds_alternative<std::nullptr_t>(intersection(box, LineSegment({5, 5, 5}, {nan, 5, 5}))));
}

TEST(LineKinds, DirectionLengthAndClones) {
    Line const line({1, 2, 3}, {0, 2, 0});
    EXPECT_EQ(line.point(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(line.direction(), Eigen::Vector3d(0, 2, 0)) << "kept as given, not normalised";
    // The argument is an upper limit: an unbounded line returns the limit itself, a segment the
    // smaller of the limit and its own length.
    EXPECT_EQ(line.length(2147483647.0), 2147483647.0);
    // (1, 2, 3) + 1.5 * (0, 2, 0) = (1, 5, 3), so the parameter counts multiples of the direction,
    // not units of distance.
    EXPECT_EQ(line.at(1.5), Eigen::Vector3d(1, 5, 3));

    LineSegment const segment({1, 1, 1}, {4, 5, 1});
    EXPECT_EQ(segment.direction(), Eigen::Vector3d(3, 4, 0));
    // The difference (3, 4, 0) has length 5, which is below the first limit and above the limit of
    // 2 in the next check.
    EXPECT_DOUBLE_EQ(segment.length(2147483647.0), 5.0);
    EXPECT_DOUBLE_EQ(segment.length(2.0), 2.0);
    EXPECT_TRUE(LineSegment({2, 2, 2}, {2, 2, 2}).direction().isZero(0.0));

    std::unique_ptr<LineBase> const copy = segment.clone();
    // clone() returns a base pointer, so the casts here and below show that the copy keeps its
    // concrete type.
    auto const* copiedSegment = dynamic_cast<LineSegment const*>(copy.get());
    ASSERT_NE(copiedSegment, nullptr);
    EXPECT_EQ(*copiedSegment, segment);
    EXPECT_NE(dynamic_cast<Line const*>(line.clone().get()), nullptr);
}
