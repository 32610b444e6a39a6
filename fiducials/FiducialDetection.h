#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <vector>

// The steps of the fiducial detection that need no image: the ring template, region sizes, the
// greedy selection of candidates, angular coverage and the RANSAC loop around a circle or sphere
// fitter. `FiducialExtractionAlgorithm` strings them together; they are kept apart so that each can
// be checked on its own.
namespace Kalvenor::FiducialDetection {

/// Odd window size in pixels covering `length` world units at `spacing`: ceil(length / spacing),
/// plus 1 when even. Computed in double: the caller compares it with the image size before turning
/// it into an integer.
double oddPixelCount(double length, double spacing);

/// Size in pixels of the fit region along one axis for `roiSize` world units: the odd count of
/// `oddPixelCount` plus 4, that is two pixels of margin on each side.
double regionPixelCount(double roiSize, double spacing);

/// Suppression distance in pixels along one axis: ceil(0.5 · diameter / spacing), at most `limit`
/// (a distance beyond the image suppresses the same as one across it).
int suppressionDistance(double diameter, double spacing, int limit);

/// The ring template of a marker of `diameter` world units on a slice of spacing (sx, sy): a window
/// of 1.2 diameters (odd sizes), zero except on the ring 0.45 · diameter < r < 0.55 · diameter
/// (r in world units), where each pixel holds the unit vector, in pixel units, that points from it
/// to the window's centre.
struct RingTemplate {
    int width = 0;
    int height = 0;
    std::vector<Eigen::Vector2f> directions;  ///< width · height entries, x fastest
    int ringPixels = 0;
    float ringShare = 0.0f;  ///< ringPixels / (width · height)
};
/// Null sizes (and no pixels) when the window would not be smaller than `maxWidth` x `maxHeight`,
/// so that a template is only ever built when it fits into the slice it scans.
RingTemplate ringTemplate(double diameter, double sx, double sy, int maxWidth, int maxHeight);

/// A candidate centre of one slice, in slice pixels, with its template score.
struct Score {
    int x = 0;
    int y = 0;
    float score = 0.0f;
};

/// Sorts `candidates` by descending score (in place) and selects greedily: the best remaining one is
/// taken and every other within `rx` columns and `ry` rows of it (inclusive) is dropped; the
/// selection stops at the first candidate whose score is below best · `scoreThreshold`.
std::vector<Score> selectScores(std::vector<Score>& candidates, double scoreThreshold, int rx, int ry);

/// A candidate centre of the volume, in voxels, with the score it had on its slice.
struct Match {
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    double score = 0.0;
};

/// Sorts `candidates` by descending score and selects greedily, dropping every candidate within
/// `radius` voxels of a selected one along each axis (inclusive); no threshold.
std::vector<Match> selectMatches(std::vector<Match> candidates, Eigen::Vector3i const& radius);

/// How many slices a scan of `slices` slices with `step` visits: ceil(slices / step); 0 for a step
/// below 1 or no slices.
std::int64_t scannedSliceCount(std::int64_t slices, std::int64_t step);

/// Angular coverage of circle inliers around `center`: 16 sectors of 22.5 degrees, a sector counted
/// when it holds at least 2 inliers; covered sectors times 1/16.
double circleCoverage(std::vector<Eigen::Vector2d> const& inliers, Eigen::Vector2d const& center);

/// Angular coverage of sphere inliers around `center`: 16 x 16 bins of the angles atan2(dy, dx) and
/// atan2(dz, dx), a bin counted when it holds an inlier; covered bins times 2/256, so that inliers all
/// around the sphere (which reach 128 of the bins) give 1.
double sphereCoverage(std::vector<Eigen::Vector3d> const& inliers, Eigen::Vector3d const& center);

template <int N>
using Point = Eigen::Matrix<double, N, 1>;

/// A circle (N = 2) or sphere (N = 3) fitter: points, centre and radius (start values in, fit out),
/// N + 1 hold flags (the radius last), the error out; 0 on success.
template <int N>
using Fitter = std::function<int(std::vector<Point<N>> const&, Point<N>&, double&, bool*, double*)>;

/// The RANSAC loop of the circle and sphere fits: 70 iterations with a fresh `std::mt19937` seeded
/// with 0; each draws N + 1 indices as the integer part of `std::uniform_real_distribution<double>`
/// over [0, n - 1) (so the last point is never part of a sample), fits them from the centre 0 and the
/// radius 0.5 · `hint` held (when `hint` >= 0) or 1 free, and counts the inliers, the points closer
/// than `tolerance` to the fitted shape. An iteration with strictly more inliers than the best so far
/// refits its inliers from its sample fit and becomes the best (ties keep the earlier iteration).
///
/// Writes `shape` = (centre, radius) and `inliers` (those of the best sample fit) and returns the
/// best refit's error; +infinity, with the zero shape and no inliers, when no iteration found an
/// inlier (also for no points); -1 at once, writing nothing, when the fitter fails.
template <int N>
double ransacFit(std::vector<Point<N>> const& points, Eigen::Matrix<double, N + 1, 1>& shape,
                 std::vector<Point<N>>& inliers, double tolerance, double hint, Fitter<N> const& fitter);

extern template double ransacFit<2>(std::vector<Point<2>> const&, Eigen::Matrix<double, 3, 1>&,
                                    std::vector<Point<2>>&, double, double, Fitter<2> const&);
extern template double ransacFit<3>(std::vector<Point<3>> const&, Eigen::Matrix<double, 4, 1>&,
                                    std::vector<Point<3>>&, double, double, Fitter<3> const&);

}  // namespace Kalvenor::FiducialDetection
