#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Cuts the focused frame of an image set, a volume, into its 2D slices along "axis" (0 = x, 1 = y,
/// 2 = z; the in-plane axes are the other two in ascending order). The output, handed out by
/// `takeOutput`, is one new set (settings, modality and components of the input) holding the slices
/// in index order; each keeps the pixel type, channels and value mapping of the volume, takes the
/// volume's spacing along its in-plane axes as x and y and the spacing along "axis" as z, and sits
/// at the world position of the voxels it was cut from.
///
/// Status: 0 success, 3 no input, 2 an axis other than 0, 1 or 2, 1 a frame without processor copy
/// or too little memory; on failure there is no output.
class ExtractImagesFromVolumeAlgorithm : public Algorithm {
public:
    explicit ExtractImagesFromVolumeAlgorithm(SharedImageSet* volume);
    ~ExtractImagesFromVolumeAlgorithm() override;

    /// True for a list holding exactly one image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> axis{"axis", 2, this};

private:
    SharedImageSet* m_volume = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
