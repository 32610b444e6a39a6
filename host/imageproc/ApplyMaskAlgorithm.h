#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Restricts every frame of an image set to a mask: a pixel is kept where the mask's channel 0 is
/// not zero, and every channel of it gets the stored value 0 elsewhere.
///
/// The mask of frame i is the mask image given to the constructor; else frame i of the mask set (its
/// focused frame when the two sets differ in frame count); else, with neither, the mask attached to
/// the frame itself (`SharedImage::mask`, in its explicit form). A mask must have its frame's width,
/// height and slices.
///
/// "Crop automatically": each result is cut to the bounding box of its kept pixels, its pose moved so
/// that the kept pixels stay where they were in the world; a frame without kept pixels keeps its size.
/// "Create new image": the results form a new set (settings, modality and components of the input)
/// handed out by `takeOutput`; otherwise they replace the frames' pixels in place.
///
/// Status: 0 success, 3 no input or a frame without a mask, 2 a mask that does not fit its frame, 1 a
/// failed run; on failure nothing changes and there is no output.
class ApplyMaskAlgorithm : public Algorithm {
public:
    /// The input and an optional set of mask images.
    explicit ApplyMaskAlgorithm(SharedImageSet* input, SharedImageSet const* maskSet = nullptr);
    /// The input and one mask image for all of its frames.
    ApplyMaskAlgorithm(SharedImageSet* input, std::shared_ptr<SharedImage> mask);
    ~ApplyMaskAlgorithm() override;

    /// True for a list of two image sets with frames (input, masks), or of one whose every frame
    /// carries a mask.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<bool> cropAutomatically{"Crop automatically", false, this};
    Parameter<bool> createNewImage{"Create new image", true, this};

private:
    /// The 0/1 mask of frame i, or null after setting the status.
    std::unique_ptr<TypedImage<unsigned char>> maskOf(SharedImage& frame, int index);

    SharedImageSet* m_input = nullptr;
    SharedImageSet const* m_maskSet = nullptr;
    std::shared_ptr<SharedImage> m_mask;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
