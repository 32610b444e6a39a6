#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;

/// Assigns every pixel of an image to the nearest of given Gaussian intensity clusters (the smallest
/// (v - mean)² / std²) and re-estimates the clusters over "NbIterations" rounds
/// ("Seg.IntensityClustering"). Means, deviations and v are in original units (stored / scale -
/// shift). With "FilterSize" above 0 the image is first smoothed by the guided filter on the GPU
/// (steered by itself). An optional unsigned 8-bit label map restricts the clustering to the pixels
/// carrying its largest value; the result (unsigned 8-bit, one channel, on the image's grid) then
/// holds 1..K there and 0 elsewhere, and without a label map 0..K-1.
///
/// The settings keep the clusters as set: a run refines a copy, printed at level 2 after "Final
/// Clusters:". Status: -1 at the start of a run and after a success; 2 with a level-4 line for no
/// clusters, more clusters than the 8-bit result holds, "NbIterations" outside 1..10 and "FilterSize"
/// beyond what reaches across the image; 3 for a missing image. A label map of the wrong type or
/// size is ignored with a level-3 line. Runs on the calling thread (which must own the GL context
/// when filtering) with OpenMP loops inside.
class IntensityClusteringAlgorithm : public Algorithm {
public:
    struct GaussianCluster {
        double mean = 0.0;
        double std = 0.0;
    };

    /// Keeps both (not owned); `labelMap` may be null.
    IntensityClusteringAlgorithm(SharedImage* image, SharedImage* labelMap);
    /// Frees a result that was not handed out, including one a `retrieveResult(false)` pointer
    /// still refers to.
    ~IntensityClusteringAlgorithm() override;

    /// One set with an image, or two sets of as many images whose first images are compatible, the
    /// second's unsigned 8-bit (the label map).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// "clustersMeans" and "clustersStd" (a missing list counts as empty; as many clusters as the
    /// shorter list holds), "FilterSize", "FilterEpsilon" and "NbIterations" (kept when missing).
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void setClusters(std::vector<std::pair<double, double>>& clusters);
    void setFilterParam(int size, double epsilon);

    void compute() override;
    /// The result image, or null. With `release` the caller owns it and the algorithm forgets it;
    /// without, the pointer lives as long as the algorithm and until the next handing out.
    SharedImage* retrieveResult(bool release);
    /// The result as the single image of a new set; empty when there is none.
    OwningDataList takeOutput() override;

    std::vector<GaussianCluster> const& clusters() const { return m_clusters; }

private:
    bool refuse(int status, std::string const& message);
    /// The largest "FilterSize" that can change the result: a window reaching across the image.
    int maxFilterSize() const;

    SharedImage* m_image;
    SharedImage* m_labelMap;
    std::unique_ptr<SharedImage> m_result;
    int m_filterSize = 0;
    double m_filterEpsilon = 0.01;
    std::vector<GaussianCluster> m_clusters;
    int m_iterations = 1;
};

}  // namespace Kalvenor
