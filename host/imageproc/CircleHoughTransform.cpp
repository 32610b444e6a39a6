/*
 * Scores circles by letting edge pixels vote for centres in a stack of slices, one per radius.
 * compute checks region, radii and thresholds, takes the gradient of the whole image, has edgesOf
 * pick the strong pixels and sweptDirections turn each into voting directions, then adds the votes
 * into m_detection and divides them by the outline length. Edges and directions are finished
 * before the parallel loop, which only reads them. The image is held by reference, and the region
 * and radii are fixed at construction.
 */
#include "host/imageproc/CircleHoughTransform.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/imageproc/ItkOperations.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ImageProcessing";
constexpr double kPi = 3.14159265358979323846;
/// Step of the swept voting directions, in radians.
constexpr double kSweepStep = 0.05;
/// Gradients below this fraction of the largest value are taken as float rounding.
constexpr double kNoiseFloor = 1e-5;

/// An edge pixel with the unit direction of its gradient and its strength (the gradient's length
/// over the longest one's).
struct Edge {
    // Position in the whole image, not relative to the search region.
    int x;
    int y;
    Eigen::Vector2d direction;
    float strength;
};

void logRefusal(std::string const& reason) {
    KALVENOR_LOG(Log::Error, kCategory, "Circle Hough transform: " + reason);
}

std::string regionText(Eigen::Vector4i const& region, Eigen::Vector2i const& radii) {
    return "region (" + std::to_string(region[0]) + ", " + std::to_string(region[1]) + ", " +
           std::to_string(region[2]) + ", " + std::to_string(region[3]) + "), radii (" +
           std::to_string(radii[0]) + ", " + std::to_string(radii[1]) + ")";
}

/// The pixels whose gradient is longer than `fraction` of the longest one. Gradients within the
/// rounding noise of the values (`valueScale` their largest magnitude) make no edges, so that a flat
/// image has none.
std::vector<Edge> edgesOf(std::vector<Eigen::Vector2f> const& gradient, int width, double fraction,
                          double valueScale) {
    float longest = 0.0f;
    for (Eigen::Vector2f const& g : gradient) longest = std::max(longest, g.norm());
    std::vector<Edge> edges;
    // The noise floor grows with the values: at a largest magnitude of 1000 the longest gradient
    // must exceed 0.01. Below a magnitude of 1 the floor stays at 0.00001.
    if (!(double(longest) > kNoiseFloor * std::max(valueScale, 1.0))) return edges;
    double const threshold = fraction * double(longest);
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        // The strict comparison drops zero gradients even at fraction 0, so the division by length
        // is defined. At a fraction of 1 or more no edge is left. The index runs row by row: at
        // width 100, index 205 is x 5, y 2.
        double const length = double(gradient[i].norm());
        if (length > threshold && length > 0.0)
            edges.push_back({int(i % std::size_t(width)), int(i / std::size_t(width)),
                             gradient[i].cast<double>() / length, float(length / double(longest))});
    }
    return edges;
}

/// The voting directions of one edge: its gradient turned by every swept angle.
std::vector<Eigen::Vector2d> sweptDirections(Eigen::Vector2d const& direction, double sweepAngle) {
    std::vector<Eigen::Vector2d> directions;
    // The small tolerance keeps the last step from being lost to rounding. An angle of 0.1 gives
    // five directions from -0.1 to 0.1; 0.12 also gives five, from -0.12 to 0.08, since the steps
    // count from the negative end.
    for (double angle = -sweepAngle; angle <= sweepAngle + 1e-12; angle += kSweepStep) {
        double const c = std::cos(angle), s = std::sin(angle);
        directions.emplace_back(c * direction.x() - s * direction.y(), s * direction.x() + c * direction.y());
        if (sweepAngle <= 0.0) break;
    }
    return directions;
}

}  // namespace

CircleHoughTransform::CircleHoughTransform(TypedImage<float> const& image, Eigen::Vector4i const& region,
                                           Eigen::Vector2i const& radii)
    : m_image(image), m_region(region), m_radii(radii) {}

CircleHoughTransform::~CircleHoughTransform() = default;

std::int64_t CircleHoughTransform::detectionValues(Eigen::Vector4i const& region,
                                                   Eigen::Vector2i const& radii) {
    // Both end radii count, hence the + 1: a region of 100 x 50 with radii 10 to 19 needs 50000
    // values. The first factor is widened so that the product is formed in 64 bits.
    if (region[2] < 1 || region[3] < 1 || radii[0] < 0 || radii[1] < radii[0]) return -1;
    return std::int64_t(region[2]) * region[3] * (std::int64_t(radii[1]) - radii[0] + 1);
}

bool CircleHoughTransform::compute(float gradientThreshold, float sweepAngle) {
    // Dropped first, so that each refusal below leaves a null matrix instead of old scores.
    m_detection.reset();
    int const width = m_image.width(), height = m_image.height();
    std::int64_t const values = detectionValues(m_region, m_radii);
    // A negative count already covers empty regions and bad radii, which leaves the origin and the
    // far edges to test. The sums are widened so that a large origin plus width cannot wrap.
    if (values < 0 || m_region[0] < 0 || m_region[1] < 0 || std::int64_t(m_region[0]) + m_region[2] > width ||
        std::int64_t(m_region[1]) + m_region[3] > height) {
        logRefusal(regionText(m_region, m_radii) + " do not fit an image of " + std::to_string(width) +
                   " x " + std::to_string(height) + " pixels");
        return false;
    }
    if (values > kMaxDetectionValues) {
        logRefusal(regionText(m_region, m_radii) + " need " + std::to_string(values) + " scores, more than " +
                   std::to_string(kMaxDetectionValues));
        return false;
    }
    // The negated comparisons refuse NaN too. A sweep of pi to either side already covers the full
    // circle.
    if (!(gradientThreshold >= 0.0f) || !(sweepAngle >= 0.0f) || sweepAngle > float(kPi)) {
        logRefusal("invalid gradient threshold " + std::to_string(gradientThreshold) + " or sweep angle " +
                   std::to_string(sweepAngle));
        return false;
    }

    std::vector<Eigen::Vector2f> gradient;
    if (!ItkOperations::gaussianGradient2D(m_image, 1.0, gradient)) return false;
    // Largest magnitude over all elements, which edgesOf needs for its noise floor.
    double valueScale = 0.0;
    for (std::size_t i = 0; i < m_image.elementCount(); ++i)
        valueScale = std::max(valueScale, std::abs(double(m_image.pointer()[i])));
    std::vector<Edge> const edges = edgesOf(gradient, width, double(gradientThreshold), valueScale);
    // The votes are added up in place, so the matrix must start at zero. Running out of memory
    // here becomes an ordinary refusal.
    try {
        m_detection =
            TypedImage<float>::zeros(Eigen::Vector3i(m_region[2], m_region[3], m_radii[1] - m_radii[0] + 1));
    } catch (std::bad_alloc const&) {
        logRefusal("not enough memory for " + std::to_string(values) + " scores");
        return false;
    }

    // directions[e] belongs to edges[e]. The number of directions depends on the sweep angle
    // alone, so the first entry's size stands for all edges in the work estimate below.
    std::vector<std::vector<Eigen::Vector2d>> directions;
    directions.reserve(edges.size());
    for (Edge const& edge : edges) directions.push_back(sweptDirections(edge.direction, double(sweepAngle)));

    int const radiusCount = m_detection->slices();
    float* scores = m_detection->pointer();
    // Each radius writes only its own slice, so the radii are voted in parallel.
    std::int64_t const votes = std::int64_t(radiusCount) * std::int64_t(edges.size()) *
                               std::int64_t(directions.empty() ? 1 : directions[0].size());
#pragma omp parallel for schedule(dynamic) num_threads(Threading::ParallelTeam::size(votes))
    for (int k = 0; k < radiusCount; ++k) {
        double const radius = double(m_radii[0] + k);
        float* slice = scores + std::size_t(k) * std::size_t(m_region[2]) * std::size_t(m_region[3]);
        for (std::size_t e = 0; e < edges.size(); ++e)
            for (Eigen::Vector2d const& direction : directions[e]) {
                // The centre is rounded in image pixels and then shifted to the region: an edge at
                // x 20 with radius 5 and direction x -1 votes for 15, which is column 5 of a
                // region starting at 10.
                long const cx = std::lround(edges[e].x + radius * direction.x()) - m_region[0];
                long const cy = std::lround(edges[e].y + radius * direction.y()) - m_region[1];
                // Edges outside the region vote as well, so their centres can miss it. Without
                // this test a vote could land in another radius's slice or outside the matrix.
                if (cx >= 0 && cy >= 0 && cx < m_region[2] && cy < m_region[3])
                    slice[std::size_t(cy) * std::size_t(m_region[2]) + std::size_t(cx)] += edges[e].strength;
            }
        // At radius 10 the outline is about 62.8, so votes summing to 31.4 score 0.5. Radius 0
        // would otherwise divide by zero.
        float const outline = radius > 0.0 ? float(2.0 * kPi * radius) : 1.0f;
        std::size_t const count = std::size_t(m_region[2]) * std::size_t(m_region[3]);
        for (std::size_t i = 0; i < count; ++i) slice[i] /= outline;
    }
    return true;
}

}  // namespace Kalvenor
