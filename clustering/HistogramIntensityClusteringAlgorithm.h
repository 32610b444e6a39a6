#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class HistogramDataComponent;
class SharedImageSet;
template <int N>
class Tensor;

/// Splits the intensity range of a one-image set at the minima of its smoothed histogram and labels
/// every pixel with the index of its range ("Seg.HistogramIntensityClustering"). Intensities are in
/// original units (stored / scale - shift). The output is an unsigned 8-bit label map (modality
/// LABEL) on the image's grid and matrix; with "debugOutput" the histogram, its smoothed form and
/// its spline ("Histogram", "Histogram smooth", "Histogram spline", one double per bin) come first.
///
/// Status: 1 from the start of a run until it succeeds (0). Settings that cannot run ("smoothRadius"
/// or "underSamplingSkip" below 1) give 2; a histogram that cannot be drawn or has fewer than three
/// bins, a constant image, no accepted minimum and more ranges than 8-bit labels hold give 1. Every
/// failure is logged at level 4. Creating the algorithm adds a `HistogramDataComponent` to the set
/// when it has none. Runs on the calling thread, which owns the GL context when the image has a GPU
/// copy; the labelling may use the expression engine's thread pool and waits for it.
class HistogramIntensityClusteringAlgorithm : public Algorithm {
public:
    /// One interval of original intensities (lower, upper) with the histogram mass behind it.
    struct Range {
        Eigen::Vector2d bounds;
        double mass = 0.0;
    };

    explicit HistogramIntensityClusteringAlgorithm(SharedImageSet& images);
    ~HistogramIntensityClusteringAlgorithm() override;

    /// One item that is an image set holding exactly one image.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The histogram tensors first (only with "debugOutput"), then the label map; what is handed out
    /// is no longer held, so a second call gives an empty list.
    OwningDataList takeOutput() override;

    /// The minima search over the spline curve `p` (one value per bin, n = p.size()) of an image of
    /// `pixelValues` values whose original range is [oMin, oMax]: the ordered ranges from oMin - 1 to
    /// oMax, or none when no minimum is accepted or the only one merges into the tail. Logs each
    /// accepted minimum at level 1 as "Found minima at index : q".
    static std::vector<Range> searchMinima(std::vector<double> const& p, std::uint64_t pixelValues,
                                           double oMin, double oMax, double clusterSizeRatio,
                                           double minMaxRatio);

    Parameter<bool> debugOutput{"debugOutput", false, this};
    Parameter<double> minValHisto{"minValHisto", 0.0, this};
    Parameter<double> maxValHisto{"maxValHisto", 0.0, this};
    Parameter<int> smoothRadius{"smoothRadius", 5, this};
    Parameter<int> underSamplingSkip{"underSamplingSkip", 10, this};
    Parameter<double> clusterSizeRatio{"clusterSizeRatio", 0.001, this};
    Parameter<double> binSizeRatio{"binSizeRatio", 1e-05, this};
    Parameter<double> minMaxRatio{"minMaxRatio", 1.3, this};

private:
    /// The set's histogram component, asked for on every use (and added when the set lost it), so
    /// that no reference outlives a component the set dropped.
    HistogramDataComponent& histogram();
    /// Logs at level 4 with the status given; returns false for the caller to hand on.
    bool fail(int status, std::string const& message);
    /// Steps 2 and 3: the histogram's bins, or false.
    bool drawHistogram(std::vector<float>& bins);
    /// Step 4: the lower limit's fold, then the upper one's.
    void foldLimits(std::vector<float>& bins) const;
    std::vector<double> smooth(std::vector<float> const& bins) const;
    std::vector<double> spline(std::vector<double> const& smoothed) const;
    void createLabelMap();
    void labelRange(int index, Range const& range);

    SharedImageSet& m_images;
    double m_oMin = 0.0;
    double m_oMax = 0.0;
    std::unique_ptr<Tensor<1>> m_histogramTensor;
    std::unique_ptr<Tensor<1>> m_smoothTensor;
    std::unique_ptr<Tensor<1>> m_splineTensor;
    std::unique_ptr<SharedImageSet> m_labelMap;
};

}  // namespace Kalvenor
