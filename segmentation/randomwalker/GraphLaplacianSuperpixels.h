#pragma once

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/data/image/TypedImage.h"
#include "host/imageproc/SuperpixelsAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacian.h"

namespace Kalvenor {

/// The superpixel graph: at every build the host's superpixel computation splits the image into
/// about "Superpixels Number" superpixels; each is one node, two superpixels are joined when any of
/// their pixels are grid neighbours (4 in a slice, 6 in a volume), and an edge weighs
/// w = exp(-beta · d) + 1e-5 with d the mean over the channels of the superpixels' mean-value
/// differences and beta = "Adaptiveness" / (largest d). When every difference is 0 all edges weigh
/// 1 + 1e-5; a difference that is not a number gives the weakest weight, 1e-5.
///
/// Seeds: a superpixel is seeded when any of its pixels carries a label 1 .. 254 (0 is free, 255 the
/// contour marker): an inside seed when its largest such label is "Active Label", an outside seed
/// otherwise. Node vectors and images map through the index map of the last successful build.
///
/// A build is refused, keeping the previous build's graph but marking it unusable (`built()`
/// false), when the computation gives no index map, an index outside its superpixels, or records
/// with fewer values than the image has channels; the seed image must be unsigned 8-bit with one
/// channel and the image's size.
class GraphLaplacianSuperpixels : public GraphLaplacian {
public:
    GraphLaplacianSuperpixels();
    ~GraphLaplacianSuperpixels() override;

    void generateGraph(SharedImage& image, SharedImage& labels) override;
    void generateImageFromVector(Eigen::VectorXf const& values, SharedImage& out) const override;
    Eigen::VectorXf generateVectorFromImage(SharedImage const& image) const override;

    void generateSeeds(TypedImage<unsigned char>* labels);

    /// The superpixels of the last successful build, record i for node i, and their index map.
    std::vector<Superpixel> const& superpixels() const { return m_superpixels; }
    std::shared_ptr<TypedImage<int>> indexMap() const { return m_map; }

    Parameter<int> superpixelsNumber{"Superpixels Number", 5000, this};
    Parameter<double> superpixelsAdaptiveness{"Superpixels Adaptiveness", 2.5, this};
    Parameter<int> superpixelsIterations{"Superpixels Iterations", 5, this};

protected:
    /// The start of a build, shared with the attenuation graph: keeps the two images, computes the
    /// superpixels of `image` (the computation's settings in `verboseFirst` order) and takes the index
    /// map and the records. False, with the log line, when the computation gave nothing usable; the
    /// previous build's state then stays, marked unusable.
    bool computeSuperpixels(SharedImage& image, SharedImage& labels, bool verboseFirst);
    /// Every node's neighbours, from the index map.
    std::vector<std::set<int>> adjacency() const;
    /// Calls `visit(i, j)` for every pair of neighbours once, i ascending, then j > i ascending.
    static void forEachPair(std::vector<std::set<int>> const& neighbours,
                            std::function<void(int, int)> const& visit);
    /// Makes an empty Laplacian over the superpixels, inserts the pairs' entries -weight(i, j) (both
    /// (i, j) and (j, i)) and completes the diagonal.
    void insertEdges(std::vector<std::set<int>> const& neighbours,
                     std::function<float(int, int)> const& weight);
    /// Checks the seed image against the map and derives the seeds; refuses the build otherwise.
    void finishBuild(SharedImage& labels);

    std::unique_ptr<SuperpixelsAlgorithm> m_computation;
    std::shared_ptr<TypedImage<int>> m_map;
    std::vector<Superpixel> m_superpixels;
    std::unordered_map<int, int> m_nodeTable;  ///< unknown node -> its position in `unknownNodes`
};

}  // namespace Kalvenor
