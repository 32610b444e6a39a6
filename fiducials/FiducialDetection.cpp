/*
 * Supplies the numeric steps of marker detection as free functions that keep no state between
 * calls. World lengths become pixel windows, a ring template holds the expected gradient
 * directions, and greedy selection thins the scored candidates of a slice and then those of the
 * volume. For the edge points around a candidate, the RANSAC loop looks for the circle or sphere
 * with the most inliers, and the coverage functions tell how far those inliers reach around its
 * centre. Sizes stay in double until they have been compared with an image size, because
 * converting an oversized or NaN double to int is undefined.
 */
#include "fiducials/FiducialDetection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace Kalvenor::FiducialDetection {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRansacIterations = 70;

/// Angle of (x, y) in degrees in [0, 360].
double degrees(double y, double x) {
    double const angle = std::atan2(y, x) * 180.0 / kPi;
    return angle < 0.0 ? angle + 360.0 : angle;
}

/// Sector of an angle in degrees: 22.5 degrees each, 360 falling into sector 0.
int sector(double angle) {
    // 359 / 22.5 is 15.96 and gives sector 15; 360 gives 16, which the remainder wraps to 0 so
    // that the bin arrays are not overrun.
    return int(angle / 22.5) % 16;
}

}  // namespace

double oddPixelCount(double length, double spacing) {
    // A length of 10 at spacing 1 gives 10, which is even and becomes 11; 7.2 at spacing 0.5 gives
    // 14.4, rounded up to 15. An odd count has a middle pixel to centre the window on.
    double const count = std::ceil(length / spacing);
    return std::fmod(count, 2.0) == 0.0 ? count + 1.0 : count;
}

double regionPixelCount(double roiSize, double spacing) {
    // Adding 4 keeps the count odd, so the region reaches equally far on both sides of its middle
    // pixel.
    return oddPixelCount(roiSize, spacing) + 4.0;
}

int suppressionDistance(double diameter, double spacing, int limit) {
    double const distance = std::ceil(0.5 * diameter / spacing);
    if (!(distance < double(limit))) return limit;  // also NaN
    return std::max(0, int(distance));
}

RingTemplate ringTemplate(double diameter, double sx, double sy, int maxWidth, int maxHeight) {
    RingTemplate ring;
    double const width = oddPixelCount(1.2 * diameter, sx);
    double const height = oddPixelCount(1.2 * diameter, sy);
    // Written as a negated conjunction so that NaN is refused too; past this line both sizes fit
    // an int.
    if (!(width >= 1.0 && width < double(maxWidth) && height >= 1.0 && height < double(maxHeight)))
        return ring;
    ring.width = int(width);
    ring.height = int(height);
    int const hx = ring.width / 2;
    int const hy = ring.height / 2;
    ring.directions.assign(std::size_t(ring.width) * std::size_t(ring.height), Eigen::Vector2f::Zero());
    for (int j = -hy; j <= hy; ++j)
        for (int i = -hx; i <= hx; ++i) {
            double const r = std::hypot(i * sx, j * sy);
            // With diameter 6 and spacing 0.5 the ring lies between 2.7 and 3.3 units: the pixel 6
            // columns from the centre (r = 3.0) is on it, those at 5 and 7 columns are not. The
            // centre pixel (r = 0) is skipped here, so the vector normalised below is not null.
            if (!(0.45 * diameter < r && r < 0.55 * diameter)) continue;
            Eigen::Vector2d const towardsCentre = -Eigen::Vector2d(i, j).normalized();
            ring.directions[std::size_t(j + hy) * std::size_t(ring.width) + std::size_t(i + hx)] =
                towardsCentre.cast<float>();
            ++ring.ringPixels;
        }
    ring.ringShare = float(ring.ringPixels) / float(ring.width * ring.height);
    return ring;
}

std::vector<Score> selectScores(std::vector<Score>& candidates, double scoreThreshold, int rx, int ry) {
    std::sort(candidates.begin(), candidates.end(),
              [](Score const& a, Score const& b) { return a.score > b.score; });
    std::vector<Score> selected;
    if (candidates.empty()) return selected;
    double const best = candidates.front().score;
    // Candidates still in the race, in score order; a suppressed one is marked rather than erased.
    std::vector<bool> removed(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (removed[i]) continue;
        Score const& c = candidates[i];
        // The threshold is relative to the best score: with a best of 0.8 and a threshold of 0.75,
        // selection ends at the first score below 0.6. Stopping is enough because the rest score
        // no higher.
        if (best * scoreThreshold > double(c.score)) break;
        selected.push_back(c);
        // Only selected candidates suppress others; one that was itself suppressed is skipped
        // above and removes nothing.
        for (std::size_t k = i + 1; k < candidates.size(); ++k)
            if (!removed[k] && std::abs(candidates[k].x - c.x) <= rx && std::abs(candidates[k].y - c.y) <= ry)
                removed[k] = true;
    }
    return selected;
}

std::vector<Match> selectMatches(std::vector<Match> candidates, Eigen::Vector3i const& radius) {
    std::sort(candidates.begin(), candidates.end(),
              [](Match const& a, Match const& b) { return a.score > b.score; });
    std::vector<Match> selected;
    std::vector<bool> removed(candidates.size(), false);
    Eigen::Vector3d const limit = radius.cast<double>();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (removed[i]) continue;
        selected.push_back(candidates[i]);
        for (std::size_t k = i + 1; k < candidates.size(); ++k)
            if (!removed[k] &&
                ((candidates[k].center - candidates[i].center).cwiseAbs().array() <= limit.array()).all())
                removed[k] = true;
    }
    return selected;
}

std::int64_t scannedSliceCount(std::int64_t slices, std::int64_t step) {
    if (step < 1 || slices < 1) return 0;
    // 100 slices with step 3 give 33 and a remainder, so 34 visits, the last one at slice 99. The
    // visit with the highest index still lies inside the volume.
    return slices / step + (slices % step != 0 ? 1 : 0);
}

double circleCoverage(std::vector<Eigen::Vector2d> const& inliers, Eigen::Vector2d const& center) {
    std::array<int, 16> bins{};
    for (Eigen::Vector2d const& q : inliers)
        ++bins[std::size_t(sector(degrees(q.y() - center.y(), q.x() - center.x())))];
    int const covered = int(std::count_if(bins.begin(), bins.end(), [](int n) { return n >= 2; }));
    // 13 covered sectors give 0.8125, 12 give 0.75.
    return covered * 0.0625;
}

double sphereCoverage(std::vector<Eigen::Vector3d> const& inliers, Eigen::Vector3d const& center) {
    std::array<int, 256> bins{};
    for (Eigen::Vector3d const& q : inliers) {
        Eigen::Vector3d const d = q - center;
        // Both angles share dx, whose sign places them in the same half of their circles; that is
        // why about half of the 256 bins stay out of reach.
        int const a = sector(degrees(d.y(), d.x()));
        int const b = sector(degrees(d.z(), d.x()));
        ++bins[std::size_t(16 * b + a)];
    }
    int const covered = int(std::count_if(bins.begin(), bins.end(), [](int n) { return n >= 1; }));
    return 2.0 * covered / 256.0;
}

template <int N>
double ransacFit(std::vector<Point<N>> const& points, Eigen::Matrix<double, N + 1, 1>& shape,
                 std::vector<Point<N>>& inliers, double tolerance, double hint, Fitter<N> const& fitter) {
    std::size_t const n = points.size();
    bool const fixed = hint >= 0.0;
    // The constant seed makes repeated runs on the same points give the same fit.
    std::mt19937 engine(0);
    // The last point is never drawn; with one point there is only point 0, and with none nothing to
    // draw from at all (the range would be empty).
    std::uniform_real_distribution<double> draw(0.0, n >= 2 ? double(n) - 1.0 : 1.0);
    auto drawIndex = [&]() -> std::size_t {
        if (n < 2) return 0;
        // The cap guards against a draw that rounds up to the upper end of the range.
        return std::min(std::size_t(draw(engine)), n - 2);
    };

    std::size_t bestCount = 0;
    Point<N> bestCenter = Point<N>::Zero();
    double bestRadius = 0.0;
    double bestError = std::numeric_limits<double>::infinity();
    std::vector<Point<N>> bestInliers;
    std::vector<Point<N>> sample(N + 1);
    std::vector<Point<N>> current;
    for (int iteration = 0; iteration < kRansacIterations && n > 0; ++iteration) {
        // Indices are drawn with replacement, so a sample may hold the same point more than once.
        for (Point<N>& point : sample) point = points[drawIndex()];
        Point<N> center = Point<N>::Zero();
        // The hint is a diameter, hence the half.
        double radius = fixed ? 0.5 * hint : 1.0;
        std::array<bool, N + 1> flags{};
        flags[N] = fixed;
        double error = 0.0;
        if (fitter(sample, center, radius, flags.data(), &error) != 0) return -1.0;

        current.clear();
        for (Point<N> const& point : points)
            if (std::abs((point - center).norm() - radius) < tolerance) current.push_back(point);
        // With a best count of 0 at the start, this also skips a fit without inliers.
        if (current.size() <= bestCount) continue;
        // Centre and radius still hold the sample fit and serve as start values. The inliers are
        // not counted again afterwards, so they belong to the sample fit while the stored shape
        // and error come from this refit.
        if (fitter(current, center, radius, flags.data(), &error) != 0) return -1.0;
        bestCenter = center;
        bestRadius = radius;
        bestError = error;
        bestCount = current.size();
        bestInliers = current;
    }
    shape << bestCenter, bestRadius;
    inliers = std::move(bestInliers);
    return bestError;
}

// The template's body is in this source file, so other sources can link only the dimensions
// instantiated here.
template double ransacFit<2>(std::vector<Point<2>> const&, Eigen::Matrix<double, 3, 1>&,
                             std::vector<Point<2>>&, double, double, Fitter<2> const&);
template double ransacFit<3>(std::vector<Point<3>> const&, Eigen::Matrix<double, 4, 1>&,
                             std::vector<Point<3>>&, double, double, Fitter<3> const&);

}  // namespace Kalvenor::FiducialDetection
