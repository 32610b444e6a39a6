/*
 * Shared arithmetic of the random-walker graphs: edge weights, the Laplacian's diagonal and the
 * decoding of stored seed values, plus the reset that leaves no graph behind.
 */
#include "segmentation/randomwalker/GraphLaplacian.h"

#include <cmath>
#include <limits>

namespace Kalvenor {

GraphLaplacian::GraphLaplacian() = default;

GraphLaplacian::~GraphLaplacian() = default;

float GraphLaplacian::computeEdgeWeight(float d, float beta, float dmin, float eps) {
    return std::exp((std::fabs(d) - dmin) * (-beta)) + eps;
}

void GraphLaplacian::fillLaplacianDiagonal() {
    for (int column = 0; column < laplacian.outerSize(); ++column) {
        float sum = 0.0f;
        for (Matrix::InnerIterator entry(laplacian, column); entry; ++entry) sum += entry.value();
        // Eigen's `insert` needs a free position, so no diagonal entry may exist yet. Off-diagonal
        // entries -0.5 and -0.25 give 0.75.
        laplacian.insert(column, column) = -sum;
    }
    laplacian.makeCompressed();
}

int GraphLaplacian::seedLabel(double stored, double shift, double scale) {
    double const value = std::trunc(stored / scale - shift + 0.5);
    // Huge finite values are refused too, since they could not be cast to 64 bits.
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<std::int64_t>::max() / 2))
        return -1;
    // Negative values wrap: -1 becomes 255.
    return int(std::int64_t(value) & 0xff);
}

std::array<int, 256> GraphLaplacian::seedLabels(double shift, double scale) {
    std::array<int, 256> labels{};
    for (int stored = 0; stored < 256; ++stored)
        labels[std::size_t(stored)] = seedLabel(double(stored), shift, scale);
    return labels;
}

void GraphLaplacian::clearGraph() {
    laplacian.resize(0, 0);
    // `resize` keeps the entry buffers allocated; `squeeze` releases them.
    laplacian.data().squeeze();
    seedValues.clear();
    seededNodes.clear();
    unknownNodes.clear();
    m_built = false;
}

}  // namespace Kalvenor
