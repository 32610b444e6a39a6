/*
 * Fits lines, ellipses, circles and spheres to points generated from known shapes and compares the
 * result with the truth. The line, circle and sphere fits return a status: 0 for a finished fit, 1
 * for missing input or output, 2 for values that are not finite; the ellipse fit returns an empty
 * optional instead. Circle and sphere fits are iterative: the caller passes start values in the
 * same variables that receive the result, and flags hold single parameters fixed. Helpers sample
 * the shapes evenly, so most expected values follow from symmetry.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "host/data/geometry/ShapeFitting.h"

using namespace Kalvenor::Geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<Eigen::Vector2d> ellipsePoints(Ellipse2D const& ellipse, int n, double from = 0.0,
                                           double to = 2 * kPi) {
    std::vector<Eigen::Vector2d> points;
    // Dividing by n and not n - 1 leaves out the end value, so a full turn does not contain its
    // first point twice.
    for (int i = 0; i < n; ++i) points.push_back(ellipse.getPoint(from + (to - from) * i / n));
    return points;
}

}  // namespace

TEST(FitLine, TotalLeastSquaresLines) {
    struct Case {
        char const* name;
        std::vector<Eigen::Vector2d> points;
        // The line as (a, b, c) with a*x + b*y + c = 0 and (a, b) of unit length.
        Eigen::Vector3d expected;
    };
    double const s = 1.0 / std::sqrt(5.0);
    // Each line has two valid signs, so the expected values also fix the choice: b is positive,
    // and a vertical line has a = -1. For y = 2x + 1 this gives -2x + y - 1 = 0, divided by
    // sqrt(5). A single point has no direction of its own and gets the horizontal line through it,
    // here y = -2.
    Case const cases[] = {
        {"horizontal row", {{0, 3}, {1, 3}, {2, 3}, {5, 3}}, {0, 1, -3}},
        {"vertical column", {{2, -1}, {2, 0}, {2, 4}}, {-1, 0, 2}},
        // y = 2x + 1; a vertical spread that ordinary least squares in y would fit differently.
        {"steep line", {{0, 1}, {1, 3}, {2, 5}, {3, 7}}, {-2 * s, s, -s}},
        // Symmetric scatter about y = x: total least squares keeps the diagonal.
        {"scatter about the diagonal",
         {{0, 0.5}, {0.5, 0}, {2, 2.5}, {2.5, 2}},
         {-std::sqrt(0.5), std::sqrt(0.5), 0}},
        {"single point", {{4, -2}}, {0, 1, 2}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Vector3d line;
        ASSERT_EQ(fitLine(c.points, &line, nullptr), 0);
        EXPECT_TRUE(line.isApprox(c.expected, 1e-12) || (line - c.expected).norm() < 1e-12)
            << line.transpose();
    }
}

TEST(FitLine, ResidualIsTheRootMeanSquareDistance) {
    // The centroid is (1.5, 0). Squared offsets sum to 9 along x and 4 along y, so the line runs
    // along x as y = 0, and every point lies at distance 1 from it.
    std::vector<Eigen::Vector2d> const points = {{0, 1}, {0, -1}, {3, 1}, {3, -1}};
    Eigen::Vector3d line;
    double residual = -1.0;
    ASSERT_EQ(fitLine(points, &line, &residual), 0);
    EXPECT_TRUE(line.isApprox(Eigen::Vector3d(0, 1, 0), 1e-12)) << line.transpose();
    EXPECT_NEAR(residual, 1.0, 1e-12);
}

TEST(FitLine, RefusesNoPointsAndNonFinitePoints) {
    Eigen::Vector3d line(7, 7, 7);
    EXPECT_EQ(fitLine({}, &line, nullptr), 1);
    // A missing line output gets the same code as missing points, while the residual may be null,
    // as in the calls above.
    EXPECT_EQ(fitLine({{1, 1}}, nullptr, nullptr), 1);
    EXPECT_EQ(fitLine({{1, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}}, &line, nullptr), 2);
    EXPECT_EQ(line, Eigen::Vector3d(7, 7, 7)) << "nothing written on failure";
}

TEST(FitEllipse, RecoversAnEllipseFromItsBoundary) {
    double const angle = 40.0 * kPi / 180.0;
    Ellipse2D const truth({3, -2}, 4.0 * Eigen::Vector2d(std::cos(angle), std::sin(angle)), 1.5);
    // The second range covers just 2 radians of the boundary. The points lie exactly on the
    // ellipse, so the part that was not sampled must still be recovered.
    for (auto const& [from, to] : {std::pair{0.0, 2 * kPi}, std::pair{-0.5, 1.5}}) {
        SCOPED_TRACE(to - from);
        std::optional<Ellipse2D> const fitted = fitEllipse(ellipsePoints(truth, 40, from, to));
        ASSERT_TRUE(fitted);
        EXPECT_TRUE(fitted->center().isApprox(truth.center(), 1e-9));
        EXPECT_TRUE(fitted->majorSemiAxis().isApprox(truth.majorSemiAxis(), 1e-9))
            << fitted->majorSemiAxis().transpose();
        EXPECT_NEAR(fitted->minorSemiAxisLength(), 1.5, 1e-9);
    }
}

TEST(FitEllipse, MajorAxisPointsTowardsPositiveX) {
    // An axis can be given by either of its two ends. The fit returns the one with positive x, or
    // with positive y when the axis is vertical, so (0, -3) comes back as (0, 3) and (-2, -2) as
    // (2, 2).
    Ellipse2D const upright({0, 0}, {0, -3}, 1.0);
    std::optional<Ellipse2D> const fitted = fitEllipse(ellipsePoints(upright, 12));
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(fitted->majorSemiAxis().isApprox(Eigen::Vector2d(0, 3), 1e-9))
        << fitted->majorSemiAxis().transpose();
    Ellipse2D const leaning({0, 0}, {-2, -2}, 1.0);
    std::optional<Ellipse2D> const leaningFit = fitEllipse(ellipsePoints(leaning, 12));
    ASSERT_TRUE(leaningFit);
    EXPECT_TRUE(leaningFit->majorSemiAxis().isApprox(Eigen::Vector2d(2, 2), 1e-9));
}

TEST(FitEllipse, FailsWhereNoEllipseIsDetermined) {
    std::vector<Eigen::Vector2d> const collinear = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    EXPECT_FALSE(fitEllipse(collinear));
    EXPECT_FALSE(fitEllipse({{1, 1}})) << "a single point";
    EXPECT_FALSE(fitEllipse(std::vector<Eigen::Vector2d>(8, Eigen::Vector2d(2, 3)))) << "one spot";
    // An ellipse has five free parameters, so even four well-spread points leave a whole family of
    // solutions.
    EXPECT_FALSE(fitEllipse({{1, 0}, {0, 1}, {-1, 0}, {0, -1}})) << "four points";
    std::vector<Eigen::Vector2d> withNan = ellipsePoints(Ellipse2D({0, 0}, {2, 0}, 1), 10);
    // One NaN among ten otherwise good points is enough to fail the fit.
    withNan[3].x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(fitEllipse(withNan));
}

namespace {

std::vector<Eigen::Vector2d> circlePoints(Eigen::Vector2d const& center, double radius, int n,
                                          double from = 0.0, double to = 2 * kPi) {
    std::vector<Eigen::Vector2d> points;
    for (int i = 0; i < n; ++i) {
        // The end angle is left out, as in ellipsePoints(), so the points of a full turn are
        // spaced evenly and none is repeated.
        double const angle = from + (to - from) * i / n;
        points.push_back(center + radius * Eigen::Vector2d(std::cos(angle), std::sin(angle)));
    }
    return points;
}

/// Points spread over a sphere along a spiral, so that every direction is met.
std::vector<Eigen::Vector3d> spherePoints(Eigen::Vector3d const& center, double radius, int n) {
    std::vector<Eigen::Vector3d> points;
    // The golden angle, about 2.4 radians. Turning by it from point to point keeps neighbours on
    // the spiral from lining up.
    double const golden = kPi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        // Takes the middle of n equal slices of the height, so no point falls on a pole. For n = 4
        // the heights are 0.75, 0.25, -0.25 and -0.75.
        double const z = 1.0 - 2.0 * (i + 0.5) / n;
        double const ring = std::sqrt(1.0 - z * z);
        points.push_back(
            center + radius * Eigen::Vector3d(ring * std::cos(golden * i), ring * std::sin(golden * i), z));
    }
    return points;
}

}  // namespace

TEST(FitCircle, ConvergesFromTheStartValuesToTheCircle) {
    Eigen::Vector2d const truth(50.0, -30.0);
    struct Case {
        char const* name;
        std::vector<Eigen::Vector2d> points;
        Eigen::Vector2d start;
        double startRadius;
        // Flags for centre x, centre y and radius, in that order; true holds the start value.
        std::array<bool, 3> fix;
        Eigen::Vector2d expectedCenter;
        double expectedRadius;
    } const cases[] = {
        {"full circle far from the start",
         circlePoints(truth, 3.0, 12),
         {0, 0},
         1.0,
         {false, false, false},
         truth,
         3.0},
        {"quarter arc",
         circlePoints(truth, 3.0, 8, 0.3, 0.3 + kPi / 2),
         {0, 0},
         1.0,
         {false, false, false},
         truth,
         3.0},
        {"three points", circlePoints(truth, 3.0, 3, 1.0), {0, 0}, 1.0, {false, false, false}, truth, 3.0},
        {"held radius", circlePoints(truth, 3.0, 3, 1.0), {0, 0}, 3.0, {false, false, true}, truth, 3.0},
        // A held radius that does not fit keeps its value; symmetry keeps the centre.
        {"held wrong radius", circlePoints(truth, 3.0, 16), {49, -31}, 2.5, {false, false, true}, truth, 2.5},
        // With the centre held the radius is the mean distance.
        {"held centre", circlePoints(truth, 3.0, 16), truth, 1.0, {true, true, false}, truth, 3.0},
        {"held centre x", circlePoints(truth, 3.0, 16), {50, 0}, 1.0, {true, false, false}, truth, 3.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fit reads its start from these variables and overwrites them, so each case works on
        // copies.
        Eigen::Vector2d center = c.start;
        double radius = c.startRadius;
        std::array<bool, 3> fix = c.fix;
        double error = -1.0;
        ASSERT_EQ(fitCircle(c.points, center, radius, fix.data(), &error, false), 0);
        EXPECT_LT((center - c.expectedCenter).norm(), 1e-6) << center.transpose();
        EXPECT_NEAR(radius, c.expectedRadius, 1e-6);
        EXPECT_GE(error, 0.0);
        // The one case with another expected radius holds it at 2.5. Its points lie 3 from the
        // centre, so each is 0.5 off the circle and the root mean square is 0.5.
        if (c.expectedRadius == 3.0)
            EXPECT_LT(error, 1e-6);
        else
            EXPECT_NEAR(error, 0.5, 1e-6);
    }
}

TEST(FitCircle, ErrorIsTheRootMeanSquareDistanceOfNoisyPoints) {
    // With 40 points, opposite ones are 20 indices apart and so both lie outside or both inside.
    // The shifts cancel and the centre stays at (2, 3).
    std::vector<Eigen::Vector2d> points = circlePoints({2, 3}, 4.0, 40);
    // Alternate the points 0.1 outside and inside: the best circle keeps radius 4 and is off by 0.1.
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] =
            Eigen::Vector2d(2, 3) + (points[i] - Eigen::Vector2d(2, 3)) * (i % 2 ? 4.1 / 4.0 : 3.9 / 4.0);
    Eigen::Vector2d center(0, 0);
    double radius = 1.0;
    double error = 0.0;
    // A null flag pointer leaves all three parameters free.
    ASSERT_EQ(fitCircle(points, center, radius, nullptr, &error, false), 0);
    EXPECT_LT((center - Eigen::Vector2d(2, 3)).norm(), 1e-9);
    EXPECT_NEAR(radius, 4.0, 1e-9);
    EXPECT_NEAR(error, 0.1, 1e-9);
}

TEST(FitCircle, FromTheStartOnlyStaysInTheStartsValley) {
    // Three points a third of a turn apart, far from a start at the origin: from there alone the
    // free circle drifts off towards a straight line; the algebraic start finds it.
    std::vector<Eigen::Vector2d> const points = circlePoints({50, -30}, 3.0, 3, 1.0);
    Eigen::Vector2d center(0, 0);
    double radius = 1.0;
    double error = 0.0;
    // The last argument restricts the search to the given start. The call still returns 0, so the
    // status says that the fit finished, not that it is good; the error has to be looked at as
    // well.
    ASSERT_EQ(fitCircle(points, center, radius, nullptr, &error, true), 0);
    EXPECT_GT(error, 0.1);
    // The first fit overwrote both variables, so the start is restored to make the two calls
    // differ in the last argument alone.
    center = {0, 0};
    radius = 1.0;
    ASSERT_EQ(fitCircle(points, center, radius, nullptr, &error, false), 0);
    EXPECT_LT(error, 1e-9);
    EXPECT_LT((center - Eigen::Vector2d(50, -30)).norm(), 1e-6);
    // A start that already fits is kept either way, and a held radius stays.
    bool fix[3] = {false, false, true};
    center = {50, -30};
    radius = 5.0;
    ASSERT_EQ(fitCircle(points, center, radius, fix, nullptr, true), 0);
    // The points lie 3 from the centre, so a free radius would have moved to 3. The exact
    // comparison shows that a held value is not even recomputed.
    EXPECT_EQ(radius, 5.0);
}

TEST(FitCircle, UnderdeterminedPointsStayFiniteAndBadInputIsRefused) {
    // Repeated points (as random samples draw them) and a single point are no failure.
    for (std::vector<Eigen::Vector2d> const& points :
         {std::vector<Eigen::Vector2d>{{1, 1}, {1, 1}, {3, 1}}, std::vector<Eigen::Vector2d>{{2, 2}},
          std::vector<Eigen::Vector2d>(3, Eigen::Vector2d(5, 5))}) {
        Eigen::Vector2d center(0, 0);
        double radius = 1.0;
        double error = -1.0;
        // Too few distinct points leave many circles that fit equally well. Which one comes out is
        // left open: the checks ask for success, finite numbers and a radius that is not negative.
        EXPECT_EQ(fitCircle(points, center, radius, nullptr, &error, false), 0);
        EXPECT_TRUE(center.allFinite());
        EXPECT_TRUE(std::isfinite(radius));
        EXPECT_GE(radius, 0.0);
        EXPECT_TRUE(std::isfinite(error));
    }
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<Eigen::Vector2d> points;
        Eigen::Vector2d start;
        double startRadius;
        // 1 for an empty list, 2 for a value that is not finite, be it in a point, the start
        // centre or the start radius.
        int expected;
    } const refused[] = {
        {{}, {0, 0}, 1.0, 1},
        {{{1, 0}, {nan, 0}, {0, 1}}, {0, 0}, 1.0, 2},
        {{{1, 0}, {0, 1}, {-1, 0}}, {nan, 0}, 1.0, 2},
        {{{1, 0}, {0, 1}, {-1, 0}}, {0, 0}, std::numeric_limits<double>::infinity(), 2},
    };
    for (Case const& c : refused) {
        Eigen::Vector2d center = c.start;
        double radius = c.startRadius;
        // A value no fit could return, so any write to the error on refusal would be noticed.
        double error = -7.0;
        EXPECT_EQ(fitCircle(c.points, center, radius, nullptr, &error, false), c.expected);
        EXPECT_EQ(error, -7.0) << "nothing written";
    }
}

TEST(FitSphere, ConvergesWithFreeOrHeldRadius) {
    Eigen::Vector3d const truth(40.0, -20.0, 15.0);
    for (bool holdRadius : {false, true}) {
        SCOPED_TRACE(holdRadius ? "held radius" : "free radius");
        // Four points are the fewest that determine a free sphere, with three centre coordinates
        // and one radius; thirty overdetermine it.
        for (int n : {4, 30}) {
            Eigen::Vector3d center = Eigen::Vector3d::Zero();
            // A held radius must already be the true one, as the fit may not correct it; a free
            // one starts off at 1.
            double radius = holdRadius ? 3.0 : 1.0;
            // Same layout as for the circle with one more coordinate: x, y, z, then radius.
            bool fix[4] = {false, false, false, holdRadius};
            double error = -1.0;
            ASSERT_EQ(fitSphere(spherePoints(truth, 3.0, n), center, radius, fix, &error), 0);
            EXPECT_LT((center - truth).norm(), 1e-6) << n << ": " << center.transpose();
            EXPECT_NEAR(radius, 3.0, 1e-6);
            EXPECT_LT(error, 1e-6);
        }
    }
    Eigen::Vector3d center = truth;
    double radius = 1.0;
    bool fixCentre[4] = {true, true, true, false};
    ASSERT_EQ(fitSphere(spherePoints(truth, 2.0, 20), center, radius, fixCentre, nullptr), 0);
    // Held coordinates must come back bit for bit, hence the exact comparison. With the centre at
    // the truth, every distance is 2, and so is the radius.
    EXPECT_EQ(center, truth);
    EXPECT_NEAR(radius, 2.0, 1e-9);

    // The refusal codes match those of the circle fit: 1 for no points, 2 for a point that is not
    // finite.
    EXPECT_EQ(fitSphere({}, center, radius, nullptr, nullptr), 1);
    EXPECT_EQ(fitSphere({{0, 0, std::numeric_limits<double>::quiet_NaN()}}, center, radius, nullptr, nullptr),
              2);
}
