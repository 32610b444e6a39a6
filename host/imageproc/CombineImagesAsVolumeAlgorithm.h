#pragma once

#include <memory>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Stacks 2D frames of equal size, pixel type and channels into one volume along "axis" (0 = x,
/// 1 = y, 2 = z): frame k becomes the slice at index k of that axis and its x and y run along the
/// other two axes in ascending order, the inverse of `ExtractImagesFromVolumeAlgorithm`. The slices
/// are "sliceSpacing" millimetres apart; 0 takes the first frame's z spacing (which the extraction
/// sets to the volume's spacing along the axis). The volume is placed so that the first frame's
/// pixels keep their world positions. The output, handed out by `takeOutput`, is a new set with
/// that one frame.
///
/// Status: 0 success, 3 no frames, 2 an invalid axis, a negative spacing, or frames that are not 2D
/// or differ in size, type or channels; 1 a frame without processor copy or too little memory.
class CombineImagesAsVolumeAlgorithm : public Algorithm {
public:
    /// `sliceSpacing` fills the parameter of that name. The frames are not owned and must outlive
    /// `compute`.
    CombineImagesAsVolumeAlgorithm(std::vector<SharedImage*> const& frames, double sliceSpacing);
    ~CombineImagesAsVolumeAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> axis{"axis", 2, this};
    Parameter<double> sliceSpacing{"sliceSpacing", 0.0, this};

private:
    bool checkFrames();

    std::vector<SharedImage*> m_frames;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
