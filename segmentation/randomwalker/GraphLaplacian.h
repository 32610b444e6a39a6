#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <array>
#include <cstdint>
#include <vector>

#include "host/core/properties/Configurable.h"
#include "host/core/properties/Parameter.h"

namespace Kalvenor {

class SharedImage;

/// The graph of one pyramid level of a random-walker segmentation: its Laplacian and the split of its
/// nodes into seeded nodes (value 1 inside the object, 0 outside) and unknown nodes, whose values the
/// solver computes. Subclasses build it from an image and a seed image (pixels or superpixels as
/// nodes) and move node values between vectors (one entry per unknown node, in the order of
/// `unknownNodes`) and images of the seed image's geometry.
///
/// Seed images hold label values: L ("Active Label") marks inside seeds, L + 1 outside seeds, every
/// other value is free. A stored value b counts as the low 8 bits of the integer part of
/// b / scale - shift + 0.5 (see `seedLabel`).
///
/// A build either succeeds (`built()`, the Laplacian has one row per node and every node is in one
/// of the two lists) or is refused with an error log and leaves no graph: the solver must not use
/// it. One thread uses a graph object at a time; it takes no lock.
class GraphLaplacian : public Configurable {
public:
    using Matrix = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;

    GraphLaplacian();
    ~GraphLaplacian() override;
    GraphLaplacian(GraphLaplacian const&) = delete;
    GraphLaplacian& operator=(GraphLaplacian const&) = delete;

    /// Builds the graph of `image` with the seeds of `labels` (unsigned 8-bit, one channel, the
    /// image's geometry); both must stay alive while the graph is used.
    virtual void generateGraph(SharedImage& image, SharedImage& labels) = 0;
    /// Writes the value of every node into `out` (the seed image's geometry, a processor copy): `values`
    /// for the unknown nodes, the seed values for the seeded ones.
    virtual void generateImageFromVector(Eigen::VectorXf const& values, SharedImage& out) const = 0;
    /// One value per unknown node read from `image` (the seed image's geometry); zeros when it does
    /// not fit.
    virtual Eigen::VectorXf generateVectorFromImage(SharedImage const& image) const = 0;

    /// exp((|d| - dmin) · (-beta)) + eps in single precision: 1 + eps for the most similar pair,
    /// falling towards eps as the difference grows.
    static float computeEdgeWeight(float d, float beta, float dmin, float eps);

    /// Inserts the diagonal: each entry (j, j) is minus the sum of column j's entries, so that every
    /// column sums to zero. Call once, after all off-diagonal entries.
    void fillLaplacianDiagonal();

    /// Whether the last build made a graph the solver may use.
    bool built() const { return m_built; }

    /// The label 0 .. 255 of a stored seed value b with the image's shift and scale: the low 8 bits of
    /// trunc(b / scale - shift + 0.5); -1 (no label) when that is not a finite number.
    static int seedLabel(double stored, double shift, double scale);
    /// `seedLabel` of every stored unsigned 8-bit value.
    static std::array<int, 256> seedLabels(double shift, double scale);

    Parameter<unsigned short> activeLabel{"Active Label", 1, this};
    Parameter<double> adaptiveness{"Adaptiveness", 100.0, this};

    SharedImage* image = nullptr;   ///< the image of the last build
    SharedImage* labels = nullptr;  ///< the seed image of the last build
    Matrix laplacian;
    std::vector<float> seedValues;            ///< 1 inside, 0 outside, parallel to `seededNodes`
    std::vector<std::uint64_t> seededNodes;   ///< ascending
    std::vector<std::uint64_t> unknownNodes;  ///< ascending

protected:
    /// Drops the graph (after a refused build): empty Laplacian and node lists.
    void clearGraph();

    bool m_built = false;
};

}  // namespace Kalvenor
