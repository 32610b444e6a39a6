#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "fiducials/FiducialDetection.h"
#include "host/data/geometry/ShapeFitting.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialDetection;

namespace {

constexpr double kPi = 3.14159265358979323846;

/// Points at the middle of the given 22.5-degree sectors around `center`, `perSector` each at
/// slightly different radii.
std::vector<Eigen::Vector2d> pointsInSectors(std::vector<int> const& sectors, int perSector,
                                             Eigen::Vector2d const& center = {0, 0}) {
    std::vector<Eigen::Vector2d> points;
    for (int sector : sectors)
        for (int k = 0; k < perSector; ++k) {
            double const angle = (sector + 0.3 + 0.4 * k / perSector) * 22.5 * kPi / 180.0;
            points.push_back(center + 3.0 * Eigen::Vector2d(std::cos(angle), std::sin(angle)));
        }
    return points;
}

/// The bins a sphere point can reach: (a, b) with both angle sectors on the side of its x sign.
std::vector<std::pair<int, int>> reachableBins() {
    std::vector<std::pair<int, int>> bins;
    for (int b = 0; b < 16; ++b)
        for (int a = 0; a < 16; ++a) {
            bool const front = (a <= 3 || a >= 12) && (b <= 3 || b >= 12);
            bool const back = a >= 4 && a <= 11 && b >= 4 && b <= 11;
            if (front || back) bins.emplace_back(a, b);
        }
    return bins;
}

/// A point on the sphere of radius 3 around `center` whose angles fall into the middle of bin (a, b).
Eigen::Vector3d pointInBin(int a, int b, Eigen::Vector3d const& center) {
    double const alpha = (a + 0.5) * 22.5 * kPi / 180.0;
    double const beta = (b + 0.5) * 22.5 * kPi / 180.0;
    double const dx = a <= 3 || a >= 12 ? 1.0 : -1.0;
    Eigen::Vector3d const d(dx, dx * std::tan(alpha), dx * std::tan(beta));
    return center + 3.0 * d.normalized();
}

}  // namespace

TEST(FiducialDetection, RingTemplateOfASixMillimetreMarkerAtUnitSpacing) {
    RingTemplate const ring = ringTemplate(6.0, 1.0, 1.0, 100, 100);
    ASSERT_EQ(ring.width, 9);
    ASSERT_EQ(ring.height, 9);
    // The ring holds the offsets strictly between 2.7 and 3.3 from the centre: i² + j² of 8, 9 or 10.
    int ringPixels = 0;
    for (int j = -4; j <= 4; ++j)
        for (int i = -4; i <= 4; ++i) {
            Eigen::Vector2f const t = ring.directions[std::size_t((j + 4) * 9 + (i + 4))];
            int const squared = i * i + j * j;
            if (squared == 8 || squared == 9 || squared == 10) {
                ++ringPixels;
                EXPECT_TRUE(t.isApprox(-Eigen::Vector2f(i, j).normalized())) << i << ", " << j;
            } else {
                EXPECT_EQ(t, Eigen::Vector2f::Zero()) << i << ", " << j;
            }
        }
    EXPECT_EQ(ringPixels, 16);
    EXPECT_EQ(ring.ringPixels, 16);
    EXPECT_FLOAT_EQ(ring.ringShare, 16.0f / 81.0f);

    // Anisotropic spacing: 1.2 · 6 / 0.5 = 14.4 gives 15 columns, 7.2 / 2 = 3.6 gives 4, made 5 rows.
    RingTemplate const flat = ringTemplate(6.0, 0.5, 2.0, 100, 100);
    EXPECT_EQ(flat.width, 15);
    EXPECT_EQ(flat.height, 5);
    // Only a template smaller than the slice is built.
    EXPECT_EQ(ringTemplate(6.0, 1.0, 1.0, 9, 100).ringPixels, 0);
    EXPECT_EQ(ringTemplate(6.0, 1.0, 1.0, 10, 10).width, 9);
    EXPECT_EQ(ringTemplate(std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0, 10, 10).ringPixels, 0);
    EXPECT_EQ(ringTemplate(1e300, 1e-300, 1.0, 10, 10).ringPixels, 0);
}

TEST(FiducialDetection, RegionAndSuppressionSizes) {
    EXPECT_EQ(regionPixelCount(10.0, 1.0), 15.0) << "10 made 11, plus 4";
    EXPECT_EQ(regionPixelCount(10.0, 0.5), 25.0) << "20 made 21, plus 4";
    EXPECT_EQ(oddPixelCount(7.2, 1.0), 9.0);
    EXPECT_EQ(suppressionDistance(6.0, 1.0, 100), 3);
    EXPECT_EQ(suppressionDistance(6.0, 0.8, 100), 4);
    EXPECT_EQ(suppressionDistance(1e300, 1e-300, 50), 50) << "bounded by the image";
}

TEST(FiducialDetection, CandidateSelectionSuppressesNeighboursAndStopsAtTheThreshold) {
    // Two pixels apart in both directions (within rx = ry = 3): the weaker goes.
    std::vector<Score> close = {{20, 20, 0.5f}, {22, 22, 0.9f}};
    std::vector<Score> kept = selectScores(close, 0.75, 3, 3);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].x, 22);
    EXPECT_EQ(close[0].x, 22) << "sorted in place";

    // Exactly rx columns or ry rows apart is still within reach: the weaker goes.
    for (Score const& neighbour : {Score{23, 20, 0.8f}, Score{20, 17, 0.8f}, Score{17, 23, 0.8f}}) {
        std::vector<Score> edge = {neighbour, {20, 20, 0.9f}};
        kept = selectScores(edge, 0.75, 3, 3);
        ASSERT_EQ(kept.size(), 1u) << neighbour.x << " " << neighbour.y;
        EXPECT_EQ(kept[0].x, 20);
    }

    // Four pixels apart in one direction: both stay, best first.
    std::vector<Score> apart = {{20, 20, 0.8f}, {24, 20, 0.9f}};
    kept = selectScores(apart, 0.75, 3, 3);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].x, 24);
    EXPECT_EQ(kept[1].x, 20);

    // A candidate below best · threshold ends the selection, even when a weaker one further down
    // stands alone.
    std::vector<Score> weak = {{10, 10, 1.0f}, {40, 40, 0.7f}, {80, 80, 0.74f}};
    kept = selectScores(weak, 0.75, 3, 3);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].x, 10);
    std::vector<Score> none;
    EXPECT_TRUE(selectScores(none, 0.75, 3, 3).empty());
}

TEST(FiducialDetection, VolumeCandidatesKeepTheBestSliceOfAMarker) {
    // One marker seen on slices 40, 42 and 44; rx = ry = rz = 3 for a diameter of 6 at spacing 1.
    std::vector<Match> const seen = {{{30, 30, 40}, 0.7}, {{30, 30, 42}, 0.9}, {{30, 30, 44}, 0.8}};
    std::vector<Match> kept = selectMatches(seen, {3, 3, 3});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].center, Eigen::Vector3d(30, 30, 42));

    kept = selectMatches({{{30, 30, 40}, 0.7}, {{33, 27, 43}, 0.9}}, {3, 3, 3});
    ASSERT_EQ(kept.size(), 1u) << "3 voxels apart along each axis is within reach";
    EXPECT_EQ(kept[0].center.x(), 33.0);

    kept = selectMatches({{{30, 30, 40}, 0.7}, {{34, 30, 40}, 0.9}}, {3, 3, 3});
    ASSERT_EQ(kept.size(), 2u) << "4 voxels apart in x";
    EXPECT_EQ(kept[0].center.x(), 34.0);
}

TEST(FiducialDetection, ScannedSliceCounts) {
    EXPECT_EQ(scannedSliceCount(100, 2), 50);
    EXPECT_EQ(scannedSliceCount(101, 2), 51);
    EXPECT_EQ(scannedSliceCount(100, 1), 100);
    EXPECT_EQ(scannedSliceCount(3, 1000000), 1);
    EXPECT_EQ(scannedSliceCount(100, 0), 0);
    EXPECT_EQ(scannedSliceCount(0, 2), 0);
}

TEST(FiducialDetection, CircleCoverageCountsSectorsWithTwoInliers) {
    std::vector<int> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(circleCoverage(pointsInSectors(twelve, 2, {5, -2}), {5, -2}), 0.75);
    std::vector<int> thirteen = twelve;
    thirteen.push_back(15);
    EXPECT_EQ(circleCoverage(pointsInSectors(thirteen, 2, {5, -2}), {5, -2}), 0.8125);
    // A sector with a single inlier does not count.
    std::vector<Eigen::Vector2d> points = pointsInSectors(twelve, 2);
    std::vector<Eigen::Vector2d> const single = pointsInSectors({14}, 1);
    points.insert(points.end(), single.begin(), single.end());
    EXPECT_EQ(circleCoverage(points, {0, 0}), 0.75);
    // Exactly 360 degrees cannot happen from atan2; the angle just below 0 falls into sector 15.
    EXPECT_EQ(circleCoverage({{1, -1e-12}, {1, -2e-12}}, {0, 0}), 0.0625);
}

TEST(FiducialDetection, SphereCoverageCountsTwiceEachCoveredBin) {
    Eigen::Vector3d const centre(1, 2, 3);
    std::vector<std::pair<int, int>> const bins = reachableBins();
    ASSERT_EQ(bins.size(), 128u);
    auto coverageOfFirst = [&](std::size_t count) {
        std::vector<Eigen::Vector3d> points;
        for (std::size_t i = 0; i < count; ++i)
            points.push_back(pointInBin(bins[i].first, bins[i].second, centre));
        return sphereCoverage(points, centre);
    };
    EXPECT_EQ(coverageOfFirst(102), 0.796875);
    EXPECT_EQ(coverageOfFirst(103), 0.8046875);
    EXPECT_EQ(coverageOfFirst(128), 1.0);
    // One inlier is enough for a bin; a second in the same bin adds nothing.
    EXPECT_EQ(sphereCoverage({pointInBin(0, 0, centre), pointInBin(0, 0, centre)}, centre), 2.0 / 256.0);
}

TEST(FiducialDetection, RansacIsReproducibleAndFindsTheCircleAmongOutliers) {
    // 30 points on r = 3 with noise and 10 outliers, the tolerance half a pixel. The circle lies
    // around the origin, where the free fits start: from a start far from a sample of three points
    // the fit spends its whole iteration budget before the algebraic start wins, which is slow in
    // sanitizer builds and checks nothing more here.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::uniform_real_distribution<double> anywhere(-6.0, 6.0);
    Eigen::Vector2d const truth(0.5, -0.25);
    std::vector<Eigen::Vector2d> points;
    for (int i = 0; i < 30; ++i) {
        double const angle = 2.0 * kPi * i / 30.0;
        points.push_back(truth + (3.0 + noise(random)) * Eigen::Vector2d(std::cos(angle), std::sin(angle)));
    }
    for (int i = 0; i < 10; ++i)
        points.push_back(truth + Eigen::Vector2d(anywhere(random), anywhere(random)));
    std::shuffle(points.begin(), points.end(), random);

    Fitter<2> const fitter = [](auto const& sample, Eigen::Vector2d& center, double& radius, bool* fix,
                                double* error) {
        return Geometry::fitCircle(sample, center, radius, fix, error, false);
    };
    for (double hint : {6.0, -1.0}) {
        SCOPED_TRACE(hint);
        Eigen::Vector3d circle, again;
        std::vector<Eigen::Vector2d> inliers, inliersAgain;
        double const error = ransacFit<2>(points, circle, inliers, 0.25, hint, fitter);
        double const errorAgain = ransacFit<2>(points, again, inliersAgain, 0.25, hint, fitter);
        EXPECT_EQ(circle, again);
        EXPECT_EQ(inliers, inliersAgain);
        EXPECT_EQ(error, errorAgain);
        EXPECT_LT((circle.head<2>() - truth).norm(), 0.05) << circle.transpose();
        EXPECT_NEAR(circle.z(), 3.0, hint > 0 ? 0.0 : 0.05);
        EXPECT_GE(inliers.size(), 30u);
        EXPECT_LT(inliers.size(), 34u);
    }
}

TEST(FiducialDetection, RansacNeverSamplesTheLastPoint) {
    // Point i sits at x = i, so the spy reads the drawn indices off the sample. Its circles catch no
    // point, so every call is a sample fit.
    std::vector<Eigen::Vector2d> points;
    for (int i = 0; i < 10; ++i) points.emplace_back(i, 0.0);
    std::set<int> drawn;
    int calls = 0;
    Fitter<2> const spy = [&](auto const& sample, Eigen::Vector2d& center, double& radius, bool*,
                              double* error) {
        ++calls;
        EXPECT_EQ(sample.size(), 3u);
        for (auto const& p : sample) drawn.insert(int(p.x()));
        center = {0, 1000};
        radius = 1.0;
        *error = 0.0;
        return 0;
    };
    Eigen::Vector3d circle(9, 9, 9);
    std::vector<Eigen::Vector2d> inliers = {{1, 1}};
    EXPECT_EQ(ransacFit<2>(points, circle, inliers, 0.5, -1.0, spy), std::numeric_limits<double>::infinity());
    EXPECT_EQ(calls, 70);
    EXPECT_EQ(*drawn.begin(), 0);
    EXPECT_EQ(*drawn.rbegin(), 8);
    EXPECT_EQ(circle, Eigen::Vector3d::Zero()) << "nothing found: the zero circle";
    EXPECT_TRUE(inliers.empty());
}

TEST(FiducialDetection, RansacTiesKeepTheEarlierIteration) {
    // Four points at distance 5 from the origin, four at distance 8 and two at 11. The spy's circle
    // around the origin catches the points at its radius: iteration 5 gets radius 5, iteration 9
    // radius 8 (the same count), the others a radius that catches nothing.
    std::vector<Eigen::Vector2d> points;
    for (double r : {5.0, 8.0})
        for (int k = 0; k < 4; ++k) points.push_back(r * Eigen::Vector2d(std::cos(k), std::sin(k)));
    points.push_back({11, 0});
    points.push_back({0, 11});
    int iteration = -1;
    std::vector<int> refits;
    Fitter<2> const spy = [&](auto const& sample, Eigen::Vector2d& center, double& radius, bool* fix,
                              double* error) {
        *error = 0.25;
        EXPECT_TRUE(fix[2]) << "a hint holds the radius";
        if (sample.size() != 3) {
            refits.push_back(iteration);  // keep the sample fit's circle
            return 0;
        }
        ++iteration;
        EXPECT_EQ(radius, 1.5) << "half the hint";
        center = {0, 0};
        radius = iteration == 5 ? 5.0 : iteration == 9 ? 8.0 : 50.0;
        return 0;
    };
    Eigen::Vector3d circle;
    std::vector<Eigen::Vector2d> inliers;
    EXPECT_EQ(ransacFit<2>(points, circle, inliers, 0.1, 3.0, spy), 0.25);
    EXPECT_EQ(refits, std::vector<int>{5});
    EXPECT_EQ(circle, Eigen::Vector3d(0, 0, 5));
    EXPECT_EQ(inliers, std::vector<Eigen::Vector2d>(points.begin(), points.begin() + 4));
}

TEST(FiducialDetection, RansacFirstIterationThatCatchesEverythingStays) {
    std::vector<Eigen::Vector3d> points;
    for (int k = 0; k < 16; ++k)
        points.push_back(2.0 * Eigen::Vector3d(std::cos(k), std::sin(k), 0.1 * k).normalized());
    int sampleFits = 0;
    int refits = 0;
    Fitter<3> const spy = [&](auto const& sample, Eigen::Vector3d& center, double& radius, bool* fix,
                              double* error) {
        EXPECT_FALSE(fix[3]) << "no hint: a free radius";
        *error = 0.5;
        if (sample.size() == 4) {
            ++sampleFits;
            EXPECT_EQ(radius, 1.0) << "the free radius starts at 1";
            center = Eigen::Vector3d::Zero();
            radius = 2.0;
        } else {
            ++refits;
            *error = 0.125;
        }
        return 0;
    };
    Eigen::Vector4d sphere;
    std::vector<Eigen::Vector3d> inliers;
    EXPECT_EQ(ransacFit<3>(points, sphere, inliers, 0.01, -1.0, spy), 0.125);
    EXPECT_EQ(sampleFits, 70);
    EXPECT_EQ(refits, 1);
    EXPECT_EQ(inliers.size(), 16u);
}

TEST(FiducialDetection, RansacGuardsEmptyAndSinglePointListsAndStopsAtAFitterFailure) {
    int calls = 0;
    Fitter<2> const counting = [&](auto const&, Eigen::Vector2d&, double&, bool*, double*) {
        ++calls;
        return 0;
    };
    Eigen::Vector3d circle(1, 2, 3);
    std::vector<Eigen::Vector2d> inliers = {{1, 1}};
    EXPECT_EQ(ransacFit<2>({}, circle, inliers, 0.5, 6.0, counting), std::numeric_limits<double>::infinity());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(circle, Eigen::Vector3d::Zero());
    EXPECT_TRUE(inliers.empty());

    // One point: every sample is that point three times.
    Fitter<2> const single = [&](auto const& sample, Eigen::Vector2d& center, double& radius, bool*,
                                 double* error) {
        for (auto const& p : sample) EXPECT_EQ(p, Eigen::Vector2d(4, 4));
        center = {4, 1};
        *error = 0.0;
        return 0;
    };
    EXPECT_EQ(ransacFit<2>({{4, 4}}, circle, inliers, 0.5, 6.0, single), 0.0);
    EXPECT_EQ(circle, Eigen::Vector3d(4, 1, 3));
    EXPECT_EQ(inliers.size(), 1u);

    // A failing fitter ends the fit at once and writes nothing.
    int failures = 0;
    Fitter<2> const failing = [&](auto const&, Eigen::Vector2d&, double&, bool*, double*) {
        ++failures;
        return 1;
    };
    circle = {7, 7, 7};
    EXPECT_EQ(ransacFit<2>({{0, 0}, {1, 0}, {0, 1}}, circle, inliers, 0.5, -1.0, failing), -1.0);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(circle, Eigen::Vector3d(7, 7, 7));
}
