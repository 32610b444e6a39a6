#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/ImageDescriptor.h"

namespace Kalvenor {

class ImageResamplingAlgorithm;
class SharedImage;
class SharedImageSet;

/// Builds "numInterpolations" intermediate shapes between two binary 2D label images (values 0 and
/// 1): the shapes are aligned by their centres of mass when that enlarges their overlap, components
/// without partner in the other shape get a one-pixel seed there, the overlap grows towards each
/// shape by dilation restricted to it, the two growth sequences are joined into one running from the
/// first shape to the second, and frames around its middle are sampled and moved back along the
/// alignment displacement. All result frames lie on the first shape's grid.
///
/// Runs on the calling thread. Status: 1 from the start of `compute` until success, 0 after it.
class MorphologicalInterpolationAlgorithm : public Algorithm {
public:
    /// One placement of the two shapes on a common grid.
    struct LabelMapAlignmentResult {
        std::shared_ptr<SharedImage> first;
        std::shared_ptr<SharedImage> second;
        std::unique_ptr<SharedImage> intersection;  ///< 1 where both shapes are set
        std::uint64_t intersectionSize = 0;
        Eigen::Vector3d displacement = Eigen::Vector3d::Zero();  ///< millimetres; zero when unmoved
    };

    MorphologicalInterpolationAlgorithm(SharedImageSet* first, SharedImageSet* second);
    ~MorphologicalInterpolationAlgorithm() override;

    /// Two one-frame unsigned 8-bit 2D label maps of the same geometry.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// With "outputDebug" first "Intersection", "Sequence Inter->1", "Sequence Inter->2" and
    /// "Sequence 1->2", then "Interpolated"; each only when present.
    OwningDataList takeOutput() override;

    /// The "numInterpolations" frames between `first` and `second`; replaces the intermediate sets.
    /// Null when a step fails (logged).
    std::unique_ptr<SharedImageSet> interpolate(SharedImage const& first, SharedImage const& second);
    /// The unmoved placement, or the one moved together by the centre-of-mass displacement when that
    /// overlaps strictly more.
    std::unique_ptr<LabelMapAlignmentResult> computeInitialIntersection(SharedImage const& first,
                                                                        SharedImage const& second) const;
    /// `image` resampled onto `reference`'s grid after its content moved by -`t` (millimetres) in
    /// the world; null when the resampler produced nothing. The image's pose is restored.
    std::shared_ptr<SharedImage> applyDisplacement(std::shared_ptr<SharedImage> image,
                                                   Eigen::Vector3d const& t, SharedImageSet* reference) const;

    Parameter<int> numInterpolations{"numInterpolations", 1, this};
    Parameter<int> morphoKernelSize{"morphoKernelSize", 3, this};
    Parameter<bool> outputDebug{"outputDebug", false, this};

private:
    /// Frames growing from the intersection set's frame towards `target`, ending when the target is
    /// covered or a round adds no pixel.
    std::unique_ptr<SharedImageSet> growTowards(SharedImageSet const& intersection,
                                                SharedImage const& target) const;
    /// Plants seeds for components without partner; false (logged) when the components cannot be told
    /// apart in 8 bits. `origin` is the pixel of the whole frame at the alignment's pixel (0, 0).
    bool plantSeeds(LabelMapAlignmentResult& alignment, Eigen::Vector2i const& origin) const;
    /// `set` with each frame put back into a whole frame (zero outside the window).
    std::unique_ptr<SharedImageSet> wholeFrames(SharedImageSet const& set) const;
    /// The placement of `computeInitialIntersection` cut to a window of the whole frame (its first
    /// pixel and size go to `origin` and `size`): when the centres of mass coincide the unmoved
    /// placement is cut straight from the inputs.
    std::unique_ptr<LabelMapAlignmentResult> placeInWindow(SharedImage const& first,
                                                           SharedImage const& second, Eigen::Vector2i& origin,
                                                           Eigen::Vector2i& size) const;

    SharedImageSet* m_first = nullptr;
    SharedImageSet* m_second = nullptr;
    std::unique_ptr<SharedImageSet> m_intersection;
    std::unique_ptr<SharedImageSet> m_sequenceInterToFirst;
    std::unique_ptr<SharedImageSet> m_sequenceInterToSecond;
    std::unique_ptr<SharedImageSet> m_sequenceFirstToSecond;
    std::unique_ptr<SharedImageSet> m_interpolated;
    // The intersection and the three sequences above hold frames of a window of the whole frame
    // only, whose first pixel is `m_windowOrigin`: every pixel outside it is 0 in both placed
    // shapes, in the intersection and in every frame grown from it. The debug output puts them back
    // into whole frames.
    Eigen::Vector2i m_windowOrigin = Eigen::Vector2i::Zero();
    ImageDescriptor m_wholeFrame;  ///< size, spacing and pixel type of the whole frames
    std::unique_ptr<ImageResamplingAlgorithm> m_resampler;
};

}  // namespace Kalvenor
