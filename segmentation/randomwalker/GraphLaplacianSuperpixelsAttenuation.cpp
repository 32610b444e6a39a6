/*
 * Builds the superpixel graph whose edge weights depend on row-attenuated values and on how
 * sideways the step between two centres is. The base class computes the superpixels and the index
 * map; the records are then normalised, attenuated and given pixel centres in place. One pass over
 * the neighbour pairs finds the range of differences, a second turns them into weights, and
 * finishBuild derives the seeds. Both passes read the rewritten records, so that rewrite must be
 * complete before the first pair is visited.
 */
#include "segmentation/randomwalker/GraphLaplacianSuperpixelsAttenuation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/data/image/SharedImage.h"

namespace Kalvenor {

namespace {
constexpr float kEpsilon = 1e-5f;
}

GraphLaplacianSuperpixelsAttenuation::GraphLaplacianSuperpixelsAttenuation() = default;

GraphLaplacianSuperpixelsAttenuation::~GraphLaplacianSuperpixelsAttenuation() = default;

void GraphLaplacianSuperpixelsAttenuation::generateGraph(SharedImage& image, SharedImage& labels) {
    if (!computeSuperpixels(image, labels, true)) return;
    std::vector<std::set<int>> const neighbours = adjacency();
    std::size_t const channels = std::size_t(image.descriptor().channels);

    // Normalise and attenuate the values, and turn the centres into pixel positions.
    float vmin = std::numeric_limits<float>::max(), vmax = -std::numeric_limits<float>::max();
    // One range serves all channels, and it must be known before the next loop overwrites the
    // values. A NaN value fails both comparisons and leaves the range as it was.
    for (Superpixel const& superpixel : m_superpixels)
        for (std::size_t c = 0; c < channels; ++c) {
            vmin = std::min(vmin, superpixel.intensity[c]);
            vmax = std::max(vmax, superpixel.intensity[c]);
        }
    float const range = vmax - vmin;
    // When all values are equal this avoids dividing by zero, and they all normalise to 0.
    float const scale = range < 1e-10f ? 1e10f : 1.0f / range;
    Eigen::Vector3d const spacing = image.descriptor().spacing;
    Eigen::Vector3d const size = image.descriptor().dimensions().cast<double>();
    double const mapHeight = double(m_map->height());
    double const vertical = verticalPenalty.value();
    for (Superpixel& superpixel : m_superpixels) {
        Eigen::Vector3d pixel;
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (superpixel.center[axis] / spacing[axis] - 0.5) + size[axis] * 0.5;
        // With height 100, penalty 2 and a centre on row 49 the exponent is 50 / 100 * -2 = -1, so
        // the values are scaled by about 0.63.
        float const factor =
            1.0f - float(std::exp(((mapHeight - 1.0) - pixel.y()) / mapHeight * (-vertical)));
        for (std::size_t c = 0; c < channels; ++c)
            superpixel.intensity[c] = ((superpixel.intensity[c] - vmin) * scale) * factor;
        superpixel.center = pixel;
    }

    double const horizontal = horizontalPenalty.value();
    auto difference = [&](int i, int j) {
        Superpixel const& a = m_superpixels[std::size_t(i)];
        Superpixel const& b = m_superpixels[std::size_t(j)];
        double const dx = std::fabs(a.center.x() - b.center.x()), dy = std::fabs(a.center.y() - b.center.y());
        // With dx = 3, dy = 1 and a penalty of 0.04 the horizontal share adds 0.04 * 3 / 4 = 0.03.
        double const steps = double(float(dx + dy));
        // Centres on the same column and row (possible in volumes) have no horizontal share.
        float d = steps > 0.0 ? float(horizontal * dx / steps) : 0.0f;
        for (std::size_t c = 0; c < channels; ++c) d += std::fabs(a.intensity[c] - b.intensity[c]);
        return d;
    };
    float dmin = std::numeric_limits<float>::max(), dmax = -std::numeric_limits<float>::max();
    // A NaN difference fails both tests, so it cannot spoil dmin or dmax for the other edges.
    forEachPair(neighbours, [&](int i, int j) {
        float const d = difference(i, j);
        if (d < dmin) dmin = d;
        if (d > dmax) dmax = d;
    });
    float const beta = dmax > 0.0f ? float(adaptiveness.value()) / dmax : 0.0f;
    // Subtracting dmin gives the most similar pair the weight 1 + 1e-5. With adaptiveness 2.5,
    // dmin 0.1 and dmax 0.5, beta is 5 and the least similar pair gets exp(-2), about 0.135.
    insertEdges(neighbours, [&](int i, int j) {
        float const d = difference(i, j);
        return std::isnan(d) ? kEpsilon : std::exp(-beta * (d - dmin)) + kEpsilon;
    });
    finishBuild(labels);
}

}  // namespace Kalvenor
