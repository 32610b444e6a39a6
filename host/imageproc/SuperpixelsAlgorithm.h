#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class MemImage;
class SharedImage;
class SharedImageSet;

/// One superpixel of a `SuperpixelsAlgorithm` run.
struct Superpixel {
    /// Mean position of its pixel centres in the frame's centred image frame, in the units of the
    /// spacing: pixel column = x / spacing.x + (width - 1) / 2, and alike for y and z.
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    /// Mean stored value of its pixels, one entry per channel.
    std::vector<float> intensity;
    /// Number of its pixels.
    std::uint64_t size = 0;
};

/// Splits one image frame into superpixels with SLIC (simple linear iterative clustering): compact
/// regions of similar values grown from a regular grid of about "Number of superpixels" seeds.
///
/// Values are compared after scaling every channel by the frame's value range (over all channels)
/// times "Adaptiveness": the squared value difference adds to the squared distance in grid cells,
/// so a larger adaptiveness lets superpixels follow intensity edges more closely, a smaller one
/// keeps them compact. "Number of iterations" bounds the clustering rounds. Every superpixel is
/// connected. Indices run from 0 to n - 1 in the order of each superpixel's first pixel, or in a
/// fixed shuffled order with "Random indices" (handy for display). "Verbose" logs the count and the
/// time at level 2.
///
/// Results: `superpixels()` lists the records, record i for index i; `takeOutput` hands out the
/// index map once, a signed 32-bit image set on the frame's grid and pose named "Superpixels".
/// Status: 0 success, 3 no frame or no processor copy, 2 bad settings (fewer than one superpixel or
/// iteration), 1 a failed clustering; on failure there are no records and no output.
class SuperpixelsAlgorithm : public Algorithm {
public:
    /// The clustering itself: fills `labels` (one per pixel, any values; the algorithm renumbers
    /// them) for `values` (channels interleaved, scaled as described above) and returns success.
    using Clustering = std::function<bool(std::vector<float> const& values, int channels,
                                          Eigen::Vector3i const& size, Eigen::Vector3i const& gridSize,
                                          int iterations, std::vector<std::uint32_t>& labels)>;

    explicit SuperpixelsAlgorithm(SharedImage* image);
    ~SuperpixelsAlgorithm() override;

    /// True for a list holding exactly one image set with a frame; the algorithm works on the
    /// focused frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    std::vector<Superpixel> const& superpixels() const { return m_superpixels; }

    /// Replaces the SLIC clustering of every algorithm made afterwards (tests use it to get known
    /// superpixels); an empty function restores SLIC.
    static void setClustering(Clustering clustering);

    Parameter<bool> randomIndices{"Random indices", false, this};
    Parameter<bool> verbose{"Verbose", false, this};
    Parameter<int> numberOfSuperpixels{"Number of superpixels", 2000, this};
    Parameter<double> adaptiveness{"Adaptiveness", 2.5, this};
    Parameter<int> numberOfIterations{"Number of iterations", 5, this};

private:
    bool cluster(MemImage const& image, std::vector<std::int32_t>& indices);
    void measure(MemImage const& image, std::vector<std::int32_t> const& indices, int count);

    SharedImage* m_image = nullptr;
    std::vector<Superpixel> m_superpixels;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
