/*
 * Checks the geometry behind slice views: axis-aligned boxes, and rectangles placed in space by a
 * matrix. The matrix columns hold the two in-plane axes, the normal and the centre, and two half
 * sizes bound the rectangle. Intersections are tested against the unbounded plane as well as the
 * rectangle, mostly with rotated planes so that swapped axes do not go unnoticed.
 */
#include <gtest/gtest.h>

#include "host/data/geometry/AlignedBox.h"
#include "host/data/geometry/Slice.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A plane through `center` with the in-plane axes of a rotation, and unit half sizes.
Slice planeOf(Eigen::Matrix3d const& axes, Eigen::Vector3d const& center, double half = 1.0) {
    // Columns 0 and 1 become the in-plane axes, column 2 the normal and column 3 the centre. The
    // half size counts from the centre, so 1.0 gives a rectangle two units wide.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = axes;
    m.block<3, 1>(0, 3) = center;
    return Slice(m, half, half);
}

Eigen::Matrix3d rotationOf(int variant) {
    // Drops the translation. The tests rely on the columns being orthogonal and of unit length.
    return Testing::nonIdentityMatrix(variant).block<3, 3>(0, 0);
}

}  // namespace

TEST(AlignedBoxTest, EmptyUntilExtendedAndTransformsItsCorners) {
    Geometry::AlignedBox box;
    EXPECT_TRUE(box.isEmpty());
    EXPECT_EQ(box.extent(), Eigen::Vector3d::Zero());
    // Extending by an empty box adds nothing, so the result is still empty.
    EXPECT_TRUE(box.extend(Geometry::AlignedBox()).isEmpty());
    // Minimum and maximum are taken per coordinate. From (1, 2, 3) and (-1, 4, 0) come the corners
    // (-1, 2, 0) and (1, 4, 3), neither of which is one of the points.
    box.extend(Eigen::Vector3d(1, 2, 3)).extend(Eigen::Vector3d(-1, 4, 0));
    EXPECT_FALSE(box.isEmpty());
    EXPECT_EQ(box.min(), Eigen::Vector3d(-1, 2, 0));
    EXPECT_EQ(box.max(), Eigen::Vector3d(1, 4, 3));
    EXPECT_EQ(box.center(), Eigen::Vector3d(0, 3, 1.5));
    EXPECT_TRUE(box.contains(Eigen::Vector3d(0, 3, 1)));
    EXPECT_FALSE(box.contains(Eigen::Vector3d(0, 5, 1)));

    Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
    translation.block<3, 1>(0, 3) = Eigen::Vector3d(10, 0, -1);
    Geometry::AlignedBox const moved = box.transformed(translation);
    EXPECT_EQ(moved.min(), Eigen::Vector3d(9, 2, -1));
    EXPECT_EQ(moved.max(), Eigen::Vector3d(11, 4, 2));
    // An empty box has no corners to move and must not turn into a box around the translation.
    EXPECT_TRUE(Geometry::AlignedBox().transformed(translation).isEmpty());
}

TEST(SliceTest, CornersRunAroundTheCentreInThePlane) {
    Eigen::Matrix3d const axes = rotationOf(1);
    Eigen::Vector3d const center(4, -2, 7);
    Slice const slice = planeOf(axes, center, 3.0);
    Eigen::Vector3d const x = axes.col(0) * 3.0, y = axes.col(1) * 3.0;
    // The signs along the two axes run (-,-), (+,-), (+,+), (-,+), so neighbouring indexes share
    // an edge.
    EXPECT_TRUE(slice.corner(0).isApprox(center - x - y));
    EXPECT_TRUE(slice.corner(1).isApprox(center + x - y));
    EXPECT_TRUE(slice.corner(2).isApprox(center + x + y));
    EXPECT_TRUE(slice.corner(3).isApprox(center - x + y));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(slice.normal().dot(slice.corner(i) - center), 0.0, 1e-12);
    EXPECT_TRUE(slice.normal().isApprox(axes.col(2)));
}

TEST(SliceTest, ThreeTiltedPlanesMeetInTheirCommonPoint) {
    Eigen::Matrix3d const r = rotationOf(0);
    Eigen::Vector3d const point(1.5, -3.0, 8.0);
    // Three mutually orthogonal planes through one point, each with a different normal of r.
    Slice const a =
        planeOf((Eigen::Matrix3d() << r.col(0), r.col(1), r.col(2)).finished(), point + 2.0 * r.col(0));
    // The columns are shifted round, so each plane has a different column as its normal: r2 for a,
    // r0 for b and r1 for c. Each centre is moved only along an in-plane axis, which keeps the
    // common point on the plane while it is not the centre.
    Slice const b = planeOf((Eigen::Matrix3d() << r.col(1), r.col(2), r.col(0)).finished(), point - r.col(1));
    Slice const c = planeOf((Eigen::Matrix3d() << r.col(2), r.col(0), r.col(1)).finished(), point + r.col(2));
    Eigen::Vector3d linePoint, lineDirection, hit;
    // The line shared by a and b runs along r1, the normal of c, so c cuts it in exactly one
    // point. The last argument, false, ignores the rectangles' edges.
    ASSERT_TRUE(a.intersect(b, linePoint, lineDirection, false));
    EXPECT_NEAR(lineDirection.norm(), 1.0, 1e-12);
    double t = 0.0;
    ASSERT_TRUE(c.intersect(linePoint, lineDirection, hit, t));
    EXPECT_TRUE(hit.isApprox(point, 1e-9)) << hit.transpose();
}

TEST(SliceTest, ParallelPlanesAndLinesDoNotIntersect) {
    Slice const a = planeOf(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    Slice const b = planeOf(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 5));
    Eigen::Vector3d p, d;
    double t = 0.0;
    EXPECT_FALSE(a.intersect(b, p, d, false));
    // The line lies one unit above the plane and its direction has no part along the normal, so it
    // never meets the plane.
    EXPECT_FALSE(a.intersect(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(1, 1, 0), p, t));
}

TEST(SliceTest, BoundedIntersectionNeedsBothRectangles) {
    Slice const floor = planeOf(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 1.0);
    Eigen::Matrix3d wallAxes;
    // Eigen fills the matrix row by row while the axes are its columns, so the columns read (1, 0,
    // 0), (0, 0, 1) and (0, -1, 0): an upright wall.
    wallAxes << 1, 0, 0, 0, 0, -1, 0, 1, 0;  // x, z and -y
    Eigen::Vector3d p, d;
    // The floor reaches from -1 to 1 in y, so a wall at 0.5 crosses it and one at 3 does not.
    EXPECT_TRUE(floor.intersect(planeOf(wallAxes, Eigen::Vector3d(0, 0.5, 0)), p, d, true));
    EXPECT_NEAR(p.y(), 0.5, 1e-12);
    EXPECT_NEAR(p.z(), 0.0, 1e-12);
    // The same wall beyond the floor's edge meets the floor's plane, not its rectangle.
    EXPECT_TRUE(floor.intersect(planeOf(wallAxes, Eigen::Vector3d(0, 3, 0)), p, d, false));
    EXPECT_FALSE(floor.intersect(planeOf(wallAxes, Eigen::Vector3d(0, 3, 0)), p, d, true));
}

TEST(SliceTest, SegmentCrossesOnlyInsideTheRectangle) {
    Slice const slice = planeOf(rotationOf(2), Eigen::Vector3d(1, 1, 1), 2.0);
    Eigen::Vector3d const n = slice.normal();
    Eigen::Vector3d const inside = slice.center() + 0.5 * slice.axisX();
    // The ends lie on opposite sides of the plane, at -1 and +3 normals, so the segment crosses it
    // a quarter of the way along.
    auto hit = slice.intersect(Eigen::Vector3d(inside - n), Eigen::Vector3d(inside + 3.0 * n));
    ASSERT_TRUE(hit.has_value());
    EXPECT_TRUE(hit->isApprox(inside, 1e-12));
    // Both ends are on the same side: the endless line would cross the rectangle, the segment does
    // not.
    EXPECT_FALSE(slice.intersect(Eigen::Vector3d(inside + n), Eigen::Vector3d(inside + 2.0 * n)).has_value());
    Eigen::Vector3d const outside = slice.center() + 3.0 * slice.axisY();
    // This segment does cross the plane, but three steps along the axis lie beyond the half size
    // of 2.
    EXPECT_FALSE(slice.intersect(Eigen::Vector3d(outside - n), Eigen::Vector3d(outside + n)).has_value());
}

TEST(SliceTest, AxisClosestFollowsTheLargestShareOfTheNormal) {
    struct Case {
        Eigen::Vector3d normal;
        int axis;
    };
    // The sign does not count, so -0.9 in y beats 0.2 in z. In the last case x and y tie at 0.5
    // and the lower axis wins.
    for (Case const& c : {Case{{0.1, -0.9, 0.2}, 1}, Case{{-0.8, 0.1, 0.3}, 0}, Case{{0.0, 0.2, -0.99}, 2},
                          Case{{0.5, 0.5, 0.1}, 0}}) {
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.block<3, 1>(0, 2) = c.normal;
        EXPECT_EQ(Slice(m, 0.0, 0.0).axisClosest(), c.axis) << c.normal.transpose();
    }
}
