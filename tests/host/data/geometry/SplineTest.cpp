#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/Spline.h"

using namespace Kalvenor;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<Eigen::Vector3d> circlePoints(int n, double radius,
                                          Eigen::Vector3d const& center = Eigen::Vector3d::Zero()) {
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < n; ++i) {
        double const angle = 2.0 * kPi * i / n;
        points.push_back(center + radius * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0.0));
    }
    return points;
}

/// The label map as rows of characters ('#' inside, '.' outside), for readable failures.
std::string picture(std::vector<unsigned char> const& map, int width, unsigned char inside) {
    std::string text;
    for (std::size_t i = 0; i < map.size(); ++i) {
        text += map[i] == inside ? '#' : '.';
        if ((i + 1) % std::size_t(width) == 0) text += '\n';
    }
    return text;
}

}  // namespace

TEST(Spline, PassesThroughItsPointsAtEqualParameterSteps) {
    std::vector<Eigen::Vector3d> const points = {{0, 0, 0}, {1, 2, 0}, {4, 2, 1}, {5, -1, 2}, {7, 0, 0}};
    Spline open(points);
    ASSERT_EQ(open.numberOfSpans(), 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_LT((open.evaluate(i / 4.0) - points[std::size_t(i)]).norm(), 1e-12) << i;

    Spline closed(points, true);
    ASSERT_EQ(closed.numberOfSpans(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_LT((closed.evaluate(i / 5.0) - points[std::size_t(i)]).norm(), 1e-12) << i;
    EXPECT_LT((closed.evaluate(1.0) - points.front()).norm(), 1e-12);

    // Parameters outside [0, 1] are clamped; the two-argument form gives the same point.
    Eigen::Vector3d p;
    open.evaluate(1.5, p);
    EXPECT_TRUE(p.isApprox(points.back()));
    EXPECT_EQ(open.evaluate(-3.0), points.front());
}

TEST(Spline, LengthsAndArcLengthParametersOfAStraightLine) {
    // Equally spaced points on a line: the curve is the segment itself, run at constant speed.
    Spline line({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}});
    double const length = 3.0 * std::sqrt(2.0);
    EXPECT_NEAR(line.getCurveLength(0.0, 1.0), length, 1e-12);
    EXPECT_NEAR(line.getCurveLength(1.0, 0.5), 0.5 * length, 1e-12);
    EXPECT_NEAR(line.arcLengthToSplineCoord(length / 3.0), 1.0 / 3.0, 1e-10);
    EXPECT_DOUBLE_EQ(line.arcLengthToSplineCoord(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(line.arcLengthToSplineCoord(2.0 * length), 1.0);
}

TEST(Spline, UniformSamplesAreEquallySpacedAlongTheCurve) {
    // Unevenly spaced control points on a circle: the samples must still be even in arc length.
    std::vector<Eigen::Vector3d> points;
    for (double angle : {0.0, 0.3, 1.4, 1.7, 3.0, 4.1, 5.5})
        points.emplace_back(10 * std::cos(angle), 10 * std::sin(angle), 0);
    Spline spline(points, true);
    std::vector<Eigen::Vector3d> samples = {Eigen::Vector3d::Ones()};  // replaced, not appended to
    spline.getUniformSamples(41, samples, 1e-10);
    ASSERT_EQ(samples.size(), 41u);
    EXPECT_TRUE(samples.front().isApprox(points.front()));
    EXPECT_TRUE(samples.back().isApprox(points.front()));
    double const step = spline.getCurveLength() / 40.0;
    for (int i = 1; i <= 40; ++i) {
        double const t0 = spline.arcLengthToSplineCoord(step * (i - 1));
        double const t1 = spline.arcLengthToSplineCoord(step * i);
        EXPECT_NEAR(spline.getCurveLength(t0, t1), step, 1e-8) << i;
        EXPECT_TRUE(samples[std::size_t(i)].isApprox(spline.evaluate(t1), 1e-9)) << i;
    }

    struct Case {
        std::vector<Eigen::Vector3d> points;
        int n;
        std::size_t expected;
    };
    for (Case const& c : {Case{points, 0, 0}, Case{{}, 5, 0}, Case{points, 1, 1}, Case{{{1, 2, 3}}, 3, 3}}) {
        Spline(c.points).getUniformSamples(c.n, samples, 1e-10);
        EXPECT_EQ(samples.size(), c.expected) << c.n;
        for (auto const& s : samples) EXPECT_TRUE(s.isApprox(c.points.front()));
    }
}

TEST(Spline, AddPointInsertsOrAppendsAndAppendingTheFirstClosesTheCurve) {
    Spline spline;
    spline.setPoints({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
    spline.addPoint({0, 2, 0}, -1);
    spline.addPoint({1, -1, 0}, 1);
    spline.addPoint({9, 9, 9}, 42);
    std::vector<Eigen::Vector3d> const expected = {{0, 0, 0}, {1, -1, 0}, {2, 0, 0},
                                                   {2, 2, 0}, {0, 2, 0},  {9, 9, 9}};
    EXPECT_EQ(spline.points(), expected);

    Spline contour({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}});
    contour.addPoint(contour.points().front(), -1);
    EXPECT_TRUE(contour.evaluate(1.0).isApprox(Eigen::Vector3d::Zero()));
    EXPECT_GT(contour.getCurveLength(), 12.0 - 1e-9);  // at least the polygon's perimeter
}

TEST(Spline, RasterisesAPolygonOntoPixelCentresOfTheCentredFrame) {
    // 10 x 8 pixels, spacing (0.5, 0.75): pixel (i, j) has its centre at ((i - 4.5) 0.5, (j - 3.5) 0.75).
    // The square from x -1 to 1 and y -1.5 to 1.5 holds the centres of columns 3..6 and rows 2..5.
    int const width = 10, height = 8;
    Eigen::Vector3d const spacing(0.5, 0.75, 2.0);
    std::vector<Eigen::Vector3d> const square = {{-1, -1.5, 0}, {1, -1.5, 0}, {1, 1.5, 0}, {-1, 1.5, 0}};
    struct Case {
        unsigned char inside, outside;
        bool closedByRepeat;
    };
    for (Case const& c : {Case{1, 0, false}, Case{0, 255, false}, Case{7, 3, true}}) {
        std::vector<Eigen::Vector3d> points = square;
        if (c.closedByRepeat) points.push_back(points.front());
        std::vector<unsigned char> map(std::size_t(width * height), 99);
        ASSERT_TRUE(
            Spline(points).convertToLabelMap(map.data(), width, height, spacing, c.inside, c.outside, true));
        std::vector<unsigned char> expected(map.size());
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                expected[std::size_t(j * width + i)] =
                    (i >= 3 && i <= 6 && j >= 2 && j <= 5) ? c.inside : c.outside;
        EXPECT_EQ(map, expected) << picture(map, width, c.inside);
    }
}

TEST(Spline, RasterisesTheSplineThroughThePoints) {
    // A closed spline through 12 points of a circle of radius 6 mm on a 0.5 mm grid: pixels clearly
    // inside or outside the circle get their value; only a thin ring along it may go either way.
    int const size = 40;
    Eigen::Vector3d const spacing(0.5, 0.5, 1.0);
    std::vector<unsigned char> map(std::size_t(size * size), 0);
    ASSERT_TRUE(
        Spline(circlePoints(12, 6.0)).convertToLabelMap(map.data(), size, size, spacing, 1, 0, false));
    int inside = 0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            double const r = Eigen::Vector2d((i - 19.5) * 0.5, (j - 19.5) * 0.5).norm();
            unsigned char const value = map[std::size_t(j * size + i)];
            if (r < 5.9) {
                EXPECT_EQ(value, 1) << i << "," << j;
            } else if (r > 6.1) {
                EXPECT_EQ(value, 0) << i << "," << j;
            }
            inside += value;
        }
    // The disc of radius 6 mm covers about pi 36 / 0.25 pixels.
    EXPECT_NEAR(inside, kPi * 36.0 / 0.25, 20.0);

    // Six points joined by straight lines make a hexagon (about 374 pixels); the spline through
    // them bulges out towards the circle.
    auto count = [&](bool polyline) {
        std::vector<unsigned char> six(map.size(), 0);
        Spline(circlePoints(6, 6.0)).convertToLabelMap(six.data(), size, size, spacing, 1, 0, polyline);
        int n = 0;
        for (unsigned char v : six) n += v;
        return n;
    };
    EXPECT_NEAR(count(true), 3.0 * std::sqrt(3.0) / 2.0 * 36.0 / 0.25, 15.0);
    EXPECT_GT(count(false), count(true) + 40);
}

TEST(Spline, ALassoThatCrossesItselfKeepsItsLoopsInside) {
    // An outline that runs around the square twice (a freehand lasso overshooting its start) and
    // a figure eight: every enclosed pixel is inside, whatever the winding count.
    int const width = 12, height = 12;
    Eigen::Vector3d const spacing(1, 1, 1);
    std::vector<Eigen::Vector3d> twice = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0},
                                          {-4, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}};
    std::vector<unsigned char> map(std::size_t(width * height), 0);
    Spline(twice).convertToLabelMap(map.data(), width, height, spacing, 1, 0, true);
    // Pixel (i, j) has its centre at (i - 5.5, j - 5.5): the centre pixel is inside both rounds.
    EXPECT_EQ(map[std::size_t(6 * width + 6)], 1) << picture(map, width, 1);
    EXPECT_EQ(map[std::size_t(2 * width + 2)], 1) << picture(map, width, 1);
    EXPECT_EQ(map[0], 0);

    std::vector<Eigen::Vector3d> eight = {{-5, -5, 0}, {0, 0, 0}, {5, -5, 0},
                                          {5, 5, 0},   {0, 0, 0}, {-5, 5, 0}};
    Spline(eight).convertToLabelMap(map.data(), width, height, spacing, 1, 0, true);
    EXPECT_EQ(map[std::size_t(5 * width + 1)], 1) << picture(map, width, 1);   // left lobe
    EXPECT_EQ(map[std::size_t(5 * width + 10)], 1) << picture(map, width, 1);  // right lobe
    EXPECT_EQ(map[std::size_t(1 * width + 5)], 0) << picture(map, width, 1);   // between the lobes
}

TEST(Spline, DegenerateOutlinesWriteEveryPixelOutsideAndBadBuffersNothing) {
    int const width = 6, height = 5;
    Eigen::Vector3d const spacing(1, 1, 1);
    double const nan = std::nan("");
    for (auto const& points :
         std::vector<std::vector<Eigen::Vector3d>>{{},
                                                   {{0, 0, 0}},
                                                   {{0, 0, 0}, {2, 1, 0}},
                                                   {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 0, 0}},
                                                   {{0, 0, 0}, {2, 0, 0}, {nan, 2, 0}}}) {
        for (bool polyline : {true, false}) {
            std::vector<unsigned char> map(std::size_t(width * height), 42);
            EXPECT_TRUE(Spline(points).convertToLabelMap(map.data(), width, height, spacing, 1, 9, polyline));
            if (points.size() < 3 || std::isnan(points.back().x())) {
                EXPECT_EQ(map, std::vector<unsigned char>(map.size(), 9)) << points.size();
            } else {
                for (unsigned char v : map) EXPECT_TRUE(v == 1 || v == 9);
            }
        }
    }

    std::vector<Eigen::Vector3d> const triangle = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    std::vector<unsigned char> map(std::size_t(width * height), 42);
    Log::ScopedCapture capture;
    EXPECT_FALSE(Spline(triangle).convertToLabelMap(nullptr, width, height, spacing, 1, 0, true));
    EXPECT_FALSE(Spline(triangle).convertToLabelMap(map.data(), 0, height, spacing, 1, 0, true));
    EXPECT_FALSE(Spline(triangle).convertToLabelMap(map.data(), width, height, {0, 1, 1}, 1, 0, true));
    EXPECT_FALSE(Spline(triangle).convertToLabelMap(map.data(), width, height, {1, nan, 1}, 1, 0, true));
    EXPECT_EQ(map, std::vector<unsigned char>(map.size(), 42));
    EXPECT_EQ(capture.count("Cannot rasterise the spline", Log::Error), 4);

    // Points far outside the image are clipped, not a fault.
    std::vector<unsigned char> huge(std::size_t(width * height), 0);
    EXPECT_TRUE(Spline({{-1e300, -1e300, 0}, {1e300, -1e300, 0}, {0, 1e300, 0}})
                    .convertToLabelMap(huge.data(), width, height, spacing, 1, 0, true));
}

TEST(Spline, ApproximateClosedSplineKeepsEveryNthPointAndRefinesCorners) {
    // A traced square outline of side 20 with points 0.5 apart, closed by repeating its start.
    std::vector<Eigen::Vector3d> outline;
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 40; ++k) {
            double const s = -10.0 + 0.5 * k;
            Eigen::Vector3d const p[4] = {{s, -10, 0}, {10, s, 0}, {-s, 10, 0}, {-10, -s, 0}};
            outline.push_back(p[side]);
        }
    outline.push_back(outline.front());
    Spline const traced(outline);

    auto everyPoint = traced.getApproximateClosedSpline(1, true);
    ASSERT_TRUE(everyPoint);
    EXPECT_TRUE(everyPoint->isClosed());
    EXPECT_EQ(everyPoint->numberOfPoints(), 160);  // the repeated start is not kept twice

    auto coarse = traced.getApproximateClosedSpline(15, false);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->numberOfPoints(), 11);  // points 0, 15, ..., 150
    EXPECT_EQ(coarse->points()[1], outline[15]);

    // Without refinement the spline cuts the corners it skipped; with it every traced point lies
    // within half the point spacing (0.25) of the curve.
    auto deviation = [&outline](Spline const& spline) {
        std::vector<Eigen::Vector3d> const curve = spline.polyline(200);
        double worst = 0.0;
        for (Eigen::Vector3d const& p : outline) {
            double best = 1e300;
            for (Eigen::Vector3d const& q : curve) best = std::min(best, (q - p).norm());
            worst = std::max(worst, best);
        }
        return worst;
    };
    EXPECT_GT(deviation(*coarse), 1.0);
    auto refined = traced.getApproximateClosedSpline(15, true);
    ASSERT_TRUE(refined);
    EXPECT_GT(refined->numberOfPoints(), 11);
    EXPECT_LT(refined->numberOfPoints(), 160);
    EXPECT_LT(deviation(*refined), 0.25 + 0.01);

    // Too few points left: nothing.
    EXPECT_FALSE(traced.getApproximateClosedSpline(80, true));
    EXPECT_FALSE(Spline({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}).getApproximateClosedSpline(1, true));
}

TEST(Spline, ApproximatedOutlineRasterisesBackToTheRegion) {
    // The round trip of contour extraction: a traced outline of a disc, approximated by a closed
    // spline, rasterised again from the spline's control points, covers the same disc.
    int const size = 32;
    Eigen::Vector3d const spacing(1.0, 1.0, 1.0);
    std::vector<Eigen::Vector3d> outline = circlePoints(120, 9.0);
    outline.push_back(outline.front());
    auto approximation = Spline(outline).getApproximateClosedSpline(6, true);
    ASSERT_TRUE(approximation);
    std::vector<unsigned char> fromOutline(std::size_t(size * size)), fromSpline(fromOutline.size());
    Spline(outline).convertToLabelMap(fromOutline.data(), size, size, spacing, 1, 0, true);
    Spline(approximation->points()).convertToLabelMap(fromSpline.data(), size, size, spacing, 1, 0, false);
    int differences = 0;
    for (std::size_t i = 0; i < fromOutline.size(); ++i) differences += fromOutline[i] != fromSpline[i];
    EXPECT_LE(differences, 2) << picture(fromSpline, size, 1);
}
