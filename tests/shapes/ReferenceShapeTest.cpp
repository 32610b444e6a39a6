/*
 * Pins down how line and ellipse references are fitted to labelled pixels or bare 2D points, and
 * which frame and bounds come out. Small synthetic label maps with known spacing and pose go to
 * the constructors, which fit at once; the results are then read through the bounds, the origin
 * and the two mappings between world and local coordinates. A failed fit shows as isOk() being
 * false plus a logged warning, so a log capture has to be alive before the shape is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/ShapeFitting.h"
#include "shapes/ReferenceShape.h"
#include "tests/shapes/ShapesTestSupport.h"

using namespace Kalvenor;
using namespace Kalvenor::Seg;
using ShapesTesting::kPi;
using ShapesTesting::labelMap;

namespace {

// Both ends are included, so n must be at least 2: n = 1 would divide zero by zero. A sweep from 0
// to 2π therefore yields its first point again at the end.
std::vector<Eigen::Vector2d> ellipsePoints(Geometry::Ellipse2D const& ellipse, int n, double from,
                                           double to) {
    std::vector<Eigen::Vector2d> points;
    for (int i = 0; i < n; ++i) points.push_back(ellipse.getPoint(from + (to - from) * i / (n - 1)));
    return points;
}

}  // namespace

TEST(ReferenceShape, SinglePixelGivesNoUsableShape) {
    auto labels = labelMap(7, 7, [](int x, int y) { return x == 3 && y == 2 ? 1 : 0; });
    {
        // The warning is logged while fitting, so the capture opens before construction; a scope
        // per shape keeps the counts apart.
        Log::ScopedCapture capture;
        Line2DReferenceShape const line(labels->get(0), 1);
        EXPECT_FALSE(line.isOk());
        EXPECT_EQ(capture.count("Fitted an empty reference shape", Log::Warning), 1);
    }
    {
        Log::ScopedCapture capture;
        EllipseReferenceShape const ellipse(labels->get(0), 1);
        EXPECT_FALSE(ellipse.isOk());
        EXPECT_EQ(capture.count("Failed to fit ellipse", Log::Warning), 1);
        EXPECT_DOUBLE_EQ(ellipse.ellipse().minorSemiAxisLength(), 0.32) << "the default ellipse stays";
    }
}

TEST(ReferenceShape, AbsentLabelsAndEmptyListsLeaveZeroBounds) {
    auto labels = labelMap(5, 5, [](int, int) { return 0; });
    Log::ScopedCapture capture;
    // Two routes to having no points: a label that no pixel carries, and an empty list. Both end
    // in the same warning, which is why the count below is 2.
    Line2DReferenceShape const line(labels->get(0), 4);
    EllipseReferenceShape const ellipse(std::vector<Eigen::Vector2d>{});
    for (ReferenceShape const* shape :
         {static_cast<ReferenceShape const*>(&line), static_cast<ReferenceShape const*>(&ellipse)}) {
        EXPECT_FALSE(shape->isOk());
        EXPECT_TRUE(shape->is2D());
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(shape->range(axis), std::make_pair(0.0, 0.0));
    }
    EXPECT_EQ(capture.count("Got an empty list of points for fitting the reference", Log::Warning), 2);
}

TEST(Line2DReferenceShape, OriginFollowsTheLineOrientation) {
    // A row: |a| <= |b|, origin on the y axis; a column: origin on the x axis.
    Eigen::Vector3d const spacing(0.5, 2.0, 1.0);
    auto row = labelMap(
        9, 7, [](int x, int y) { return y == 2 && x >= 1 && x <= 6 ? 1 : 0; }, spacing);
    Line2DReferenceShape const horizontal(row->get(0), 1);
    ASSERT_TRUE(horizontal.isOk());
    // Coordinates are measured from the middle of the map, here column 4 and row 3. The row lies
    // at y = (2 - 3) * 2.0 = -2, and its ends at x = (1 - 4) * 0.5 = -1.5 and (6 - 4) * 0.5 = 1.
    double const rowY = row->get(0)->pixelToWorld({0, 2, 0}).y();
    EXPECT_TRUE(horizontal.origin().isApprox(Eigen::Vector3d(0, rowY, 0)));
    EXPECT_DOUBLE_EQ(horizontal.lowerBound(0), row->get(0)->pixelToWorld({1, 2, 0}).x());
    EXPECT_DOUBLE_EQ(horizontal.upperBound(0), row->get(0)->pixelToWorld({6, 2, 0}).x());
    EXPECT_NEAR(horizontal.upperBound(1), 0.0, 1e-12);

    auto column = labelMap(
        9, 7, [](int x, int y) { return x == 5 && y >= 1 ? 1 : 0; }, spacing);
    Line2DReferenceShape const vertical(column->get(0), 1);
    ASSERT_TRUE(vertical.isOk());
    double const columnX = column->get(0)->pixelToWorld({5, 0, 0}).x();
    EXPECT_TRUE(vertical.origin().isApprox(Eigen::Vector3d(columnX, 0, 0)));
    // Rows 1 to 6 leave five gaps of 2.0 each. Only the length is compared, so the direction of
    // local x along the column stays open.
    EXPECT_NEAR(vertical.upperBound(0) - vertical.lowerBound(0), 5 * 2.0, 1e-12);
}

TEST(Line2DReferenceShape, BandThicknessSpansAxisOne) {
    auto band = labelMap(
        12, 9, [](int x, int y) { return y >= 3 && y <= 5 && x >= 1 && x <= 10 ? 1 : 0; }, {1.0, 1.0, 1.0},
        ShapesTesting::inPlaneMatrix());
    Line2DReferenceShape const line(band->get(0), 1);
    ASSERT_TRUE(line.isOk());
    // The line runs through the middle row 4, so rows 3 and 5 sit one unit to either side; columns
    // 1 to 10 give the length 9.
    EXPECT_NEAR(line.lowerBound(1), -1.0, 1e-9);
    EXPECT_NEAR(line.upperBound(1), 1.0, 1e-9);
    EXPECT_NEAR(line.upperBound(0) - line.lowerBound(0), 9.0, 1e-9);
    EXPECT_EQ(line.range(2), std::make_pair(0.0, 0.0));
    // The local frame is rigid: local x runs along the band, y across it.
    Eigen::Vector3d const along =
        band->get(0)->pixelToWorld({10, 4, 0}) - band->get(0)->pixelToWorld({1, 4, 0});
    // `along` is a difference of two points, so subtracting the image of the world origin cancels
    // the translation and leaves only the rotation.
    Eigen::Vector3d const localAlong = line.worldToLocal(along) - line.worldToLocal(Eigen::Vector3d::Zero());
    EXPECT_NEAR(std::abs(localAlong.x()), 9.0, 1e-9);
    EXPECT_NEAR(localAlong.y(), 0.0, 1e-9);
}

TEST(ReferenceShape, MarginsNarrowCollapseOrWiden) {
    // A margin is taken off both ends of 0 to 10. With 7 the ends would cross at 7 and 3, so both
    // settle on the midpoint 5; a negative margin widens the range.
    struct Case {
        double margin;
        double lower, upper;
    } const cases[] = {
        {2.0, 2.0, 8.0}, {5.0, 5.0, 5.0}, {7.0, 5.0, 5.0}, {-1.0, -1.0, 11.0}, {0.0, 0.0, 10.0}};
    for (Case const& c : cases) {
        // addMargin changes the bounds in place, so each case starts from a fresh shape.
        Line2DReferenceShape line(std::vector<Eigen::Vector2d>{{0, 1}, {10, 1}});
        ASSERT_TRUE(line.isOk());
        ASSERT_EQ(line.range(0), std::make_pair(0.0, 10.0));
        line.addMargin(c.margin, 0);
        EXPECT_EQ(line.range(0), std::make_pair(c.lower, c.upper)) << c.margin;
    }
}

TEST(ReferenceShape, MappingRoundTripsUnderAnImageMatrix) {
    Eigen::Matrix4d const matrix = Testing::nonIdentityMatrix(1);
    auto band = labelMap(
        16, 12, [](int x, int y) { return std::abs(y - 0.4 * x - 3) <= 1.0 ? 1 : 0; }, {0.7, 0.9, 1.0},
        matrix);
    Line2DReferenceShape const line(band->get(0), 1);
    ASSERT_TRUE(line.isOk());
    auto rings = labelMap(24, 20, ShapesTesting::ring({11.5, 9.2}, 5.0, 7.0, 1.4), {0.7, 0.9, 1.0}, matrix);
    EllipseReferenceShape const ellipse(rings->get(0), 1);
    ASSERT_TRUE(ellipse.isOk());
    for (Eigen::Vector3d const& pixel : {Eigen::Vector3d(3, 4, 0), Eigen::Vector3d(11, 3, 0),
                                         Eigen::Vector3d(17, 14, 0), Eigen::Vector3d(12, 9, 0)}) {
        // The extra 0.75 moves the point off the image plane. The line's mapping is
        // three-dimensional and returns it whole, while the ellipse's round trip ends at z = 0 and
        // is compared with `flat`.
        Eigen::Vector3d const p = band->get(0)->pixelToWorld(pixel) + Eigen::Vector3d(0, 0, 0.75);
        EXPECT_TRUE(line.localToWorld(line.worldToLocal(p)).isApprox(p, 1e-12)) << p.transpose();
        Eigen::Vector3d const flat(p.x(), p.y(), 0.0);
        EXPECT_LT((ellipse.localToWorld(ellipse.worldToLocal(p)) - flat).norm(), 1e-9) << p.transpose();
    }
}

TEST(EllipseReferenceShape, BoundsOfARingAndOfItsOwnBoundary) {
    auto rings = labelMap(30, 26, ShapesTesting::ring({14.5, 12.5}, 6.0, 9.0, 1.3), {1, 1, 1},
                          ShapesTesting::inPlaneMatrix());
    EllipseReferenceShape const ring(rings->get(0), 1);
    ASSERT_TRUE(ring.isOk());
    // Pixels lie all round the ring, so their angles nearly fill -π to π; the tolerance covers the
    // gap between neighbouring pixels.
    EXPECT_NEAR(ring.lowerBound(0), -kPi, 0.1);
    EXPECT_NEAR(ring.upperBound(0), kPi, 0.1);
    // The ring is 3 pixels thick along y and 3 * 1.3 = 3.9 along x, and the fit runs between its
    // edges, leaving more than 1 on both sides.
    EXPECT_LT(ring.lowerBound(1), -1.0) << "inside the fitted ellipse";
    EXPECT_GT(ring.upperBound(1), 1.0) << "outside";
    EXPECT_EQ(ring.range(2), std::make_pair(0.0, 0.0));

    Geometry::Ellipse2D const truth({2, -1}, {3.0, 1.5}, 1.2);
    // An arc across the angle π: the bounds are still plain minima and maxima of the angle.
    EllipseReferenceShape const arc(ellipsePoints(truth, 30, 2.5, 3.8));
    ASSERT_TRUE(arc.isOk());
    EXPECT_NEAR(arc.lowerBound(0), -kPi, 0.2);
    EXPECT_NEAR(arc.upperBound(0), kPi, 0.2);
    EXPECT_NEAR(arc.lowerBound(1), 0.0, 1e-9);
    EXPECT_NEAR(arc.upperBound(1), 0.0, 1e-9);

    // Outside positive, inside negative.
    EllipseReferenceShape const full(ellipsePoints(truth, 40, 0.0, 2 * kPi));
    Eigen::Vector2d const c = truth.center();
    // The offset (4, 2) is 4.47 long, more than the larger axis value 3, and 0.5 is less than the
    // smaller one, 1.5, so the signs hold whatever the ellipse's rotation.
    EXPECT_GT(full.worldToLocal({c.x() + 4.0, c.y() + 2.0, 0}).y(), 0.0);
    EXPECT_LT(full.worldToLocal({c.x() + 0.5, c.y(), 0}).y(), 0.0);
    // Angle 0 with offset 0 is the ellipse point at parameter 0; the local z of 5 is dropped.
    Eigen::Vector3d const atZero = full.localToWorld({0.0, 0.0, 5.0});
    Eigen::Vector2d const expected = full.ellipse().getPoint(0.0);
    EXPECT_TRUE(atZero.isApprox(Eigen::Vector3d(expected.x(), expected.y(), 0.0), 1e-12));
}

TEST(LinearReferenceShape, MatricesStayInverse) {
    Eigen::Matrix4d const matrix = Testing::nonIdentityMatrix(2);
    LinearReferenceShape shape;
    EXPECT_TRUE(shape.isOk());
    shape.setLocalToWorldMatrix(matrix);
    EXPECT_TRUE((shape.worldToLocalMatrix() * matrix).isIdentity(1e-12));
    // The same matrix now serves the opposite direction, so an inverse left over from the first
    // call would fail here.
    shape.setWorldToLocalMatrix(matrix);
    EXPECT_TRUE((shape.localToWorldMatrix() * matrix).isIdentity(1e-12));
    Eigen::Vector3d const p(1, -2, 3);
    EXPECT_TRUE(shape.worldToLocal(p).isApprox((matrix * p.homogeneous()).head<3>()));
}
