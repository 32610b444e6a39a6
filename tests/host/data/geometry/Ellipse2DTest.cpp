/*
 * Checks points on an ellipse and the search for the boundary point nearest to a given point. The
 * search is compared with a slow but simple reference that samples the boundary, and its result is
 * put into the ellipse equation to confirm that it lies on the curve. A further test checks that
 * the offset to the nearest point is perpendicular to the boundary, and the last one flattens the
 * ellipse to a segment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/data/geometry/Ellipse2D.h"

using namespace Kalvenor::Geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Vector2d polar(double length, double degrees) {
    double const radians = degrees * kPi / 180.0;
    return length * Eigen::Vector2d(std::cos(radians), std::sin(radians));
}

/// The smallest distance from p to densely sampled boundary points, refined around the best sample.
double sampledDistance(Ellipse2D const& ellipse, Eigen::Vector2d const& p) {
    // The dense first pass finds the right stretch of the boundary, so that the refinement does
    // not settle in another local minimum.
    int const samples = 20000;
    double bestTheta = 0.0, best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < samples; ++i) {
        double const theta = 2.0 * kPi * i / samples;
        double const d = (ellipse.getPoint(theta) - p).norm();
        if (d < best) best = d, bestTheta = theta;
    }
    double step = 2.0 * kPi / samples;
    // Each round tries one step to either side of the best angle and then halves the step. Every
    // candidate is a boundary point, so the result can never fall below the true distance, which
    // is why the test compares in one direction only.
    for (int round = 0; round < 60; ++round, step *= 0.5)
        for (double theta : {bestTheta - step, bestTheta + step}) {
            double const d = (ellipse.getPoint(theta) - p).norm();
            if (d < best) best = d, bestTheta = theta;
        }
    return best;
}

/// How far q lies from the boundary: the value of the ellipse equation in its own frame.
double boundaryResidual(Ellipse2D const& ellipse, Eigen::Vector2d const& q) {
    // Both semi-axes must be longer than 0, as they are divided by here and below.
    double const a = ellipse.majorSemiAxisLength(), b = ellipse.minorSemiAxisLength();
    Eigen::Vector2d const e = ellipse.majorSemiAxis() / a;
    Eigen::Vector2d const offset = q - ellipse.center();
    // Projects the offset onto the major axis and onto the direction 90 degrees counter-clockwise
    // from it, which undoes the rotation of the ellipse.
    double const u = offset.dot(e), v = offset.dot(Eigen::Vector2d(-e.y(), e.x()));
    return u * u / (a * a) + v * v / (b * b) - 1.0;
}

}  // namespace

TEST(Ellipse2D, PointsFollowTheEccentricAngleAboutTheMajorAxis) {
    Ellipse2D const ellipse({1, 2}, polar(3.0, 30.0), 1.0);
    // The minor axis is the major direction turned by +90 degrees, from 30 to 120.
    EXPECT_TRUE(ellipse.minorSemiAxis().isApprox(polar(1.0, 120.0), 1e-15));
    EXPECT_TRUE(ellipse.getPoint(0.0).isApprox(Eigen::Vector2d(1, 2) + polar(3.0, 30.0), 1e-15));
    EXPECT_TRUE(ellipse.getPoint(kPi / 2).isApprox(Eigen::Vector2d(1, 2) + polar(1.0, 120.0), 1e-15));
    double const theta = 0.7;
    // The angle scales the two semi-axes by its cosine and sine; except on the axes it is not the
    // direction from the center to the point.
    Eigen::Vector2d const expected = Eigen::Vector2d(1, 2) + 3.0 * std::cos(theta) * polar(1.0, 30.0) +
                                     std::sin(theta) * polar(1.0, 120.0);
    EXPECT_TRUE(ellipse.getPoint(theta).isApprox(expected, 1e-15));
}

TEST(Ellipse2D, ClosestPointOnBoundaryIsTheNearestBoundaryPoint) {
    struct Case {
        char const* name;
        Ellipse2D ellipse;
    };
    Case const ellipses[] = {
        {"eccentric, rotated", Ellipse2D({2, -1}, polar(5.0, 25.0), 1.0)},
        {"circle", Ellipse2D({0, 0}, {2, 0}, 2.0)},
        {"nearly a circle", Ellipse2D({0, 0}, {1, 0}, 0.999999)},
        {"minor longer than major", Ellipse2D({0, 0}, {1, 0}, 3.0)},
        {"very flat", Ellipse2D({0, 0}, {10, 0}, 0.01)},
    };
    // Includes the center, where several boundary points are equally near, points on the axes, one
    // a tiny step off an axis and one far outside.
    Eigen::Vector2d const offsets[] = {{0, 0},  {7, 3},      {-0.3, 0.2}, {0.5, 0},    {0, 0.5},   {-4, 0},
                                       {0, -4}, {1e-9, 0.3}, {100, -50},  {2.9, 0.01}, {-0.01, 1}, {3, 2}};
    for (Case const& c : ellipses)
        for (Eigen::Vector2d const& offset : offsets) {
            Eigen::Vector2d const p = c.ellipse.center() + offset;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset.x()) + ", " +
                         std::to_string(offset.y()));
            Eigen::Vector2d const q = c.ellipse.closestPointOnBoundary(p);
            EXPECT_NEAR(boundaryResidual(c.ellipse, q), 0.0, 1e-12);
            // Distances are compared and not points, because at the center of the circle every
            // boundary point is a correct answer.
            EXPECT_LE((q - p).norm(), sampledDistance(c.ellipse, p) + 1e-10);
        }
}

TEST(Ellipse2D, TheOffsetToTheNearestPointIsNormalToTheBoundary) {
    // The property that lets a frame map a point to (angle, distance) and back exactly.
    Ellipse2D const ellipse({0, 0}, {4, 0}, 1.5);
    for (Eigen::Vector2d const& p :
         {Eigen::Vector2d(5, 1), Eigen::Vector2d(1, 0.3), Eigen::Vector2d(-3.9, -0.2),
          Eigen::Vector2d(0.2, 1.6), Eigen::Vector2d(-2, 8)}) {
        Eigen::Vector2d const q = ellipse.closestPointOnBoundary(p);
        // A boundary point is (4 cos theta, 1.5 sin theta), so dividing by the semi-axes recovers
        // theta; the tangent is the derivative of that expression.
        double const theta = std::atan2(q.y() / 1.5, q.x() / 4.0);
        Eigen::Vector2d const tangent(-4.0 * std::sin(theta), 1.5 * std::cos(theta));
        EXPECT_NEAR((p - q).dot(tangent.normalized()), 0.0, 1e-12) << p.transpose();
    }
}

TEST(Ellipse2D, DegenerateEllipsesAnswerTheirAxisSegment) {
    // With a minor semi-axis of 0 the boundary is the segment from (-2, 0) to (2, 0): (1, 3) drops
    // straight onto it, while (-5, 1) lies beyond its end and gets the end point.
    Ellipse2D const segment({0, 0}, {2, 0}, 0.0);
    EXPECT_TRUE(segment.closestPointOnBoundary({1, 3}).isApprox(Eigen::Vector2d(1, 0)));
    EXPECT_TRUE(segment.closestPointOnBoundary({-5, 1}).isApprox(Eigen::Vector2d(-2, 0)));
}
