#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class MemImage;
class SharedImage;
class SharedImageSet;

/// Refines the labels of a label map along the edges of its image (image matting): every label's
/// 0/1 mask is smoothed by the guided filter (`GlGuidedFilter`, on the processor) with the image as
/// guide, "Number of Filterings" times, and each pixel then takes the label whose smoothed mask
/// (its alpha) is largest and above 0.5, or 0 when none is. The guide is the frame's stored values
/// mapped from their range onto [0, 1], the mean of its channels. A boundary drawn a little off an
/// image edge thus moves onto the edge, while regions far from edges keep their labels.
///
/// The filter window spans "Patch Size" pixels along each axis (reaching patch / 2 to each side);
/// "Smoothness" is its regulariser, in squared units of the normalised guide: small values follow
/// faint edges, large ones smooth like a box filter. With "Working Size" above 0, frames whose
/// longest side exceeds it are filtered on a copy scaled uniformly so that the longest side has
/// that many pixels; the alphas are scaled back linearly before the labels are chosen.
///
/// Frames pair by index; a label map of one frame pairs with the image's focused frame. With "In
/// Place" the label map's frames take the result; otherwise `takeOutput` hands out a new label map
/// (settings, modality, components and poses of the given one).
///
/// "Number of Filterings" is at most the longest side of the working grid in pixels (the frame's, or
/// "Working Size" when that is smaller): each filtering reaches at least one pixel further, so by
/// then every pixel has reached every other.
///
/// Status: 0 success, 3 a missing image or label map, 2 a label map that does not fit the image
/// (frame counts, size, not unsigned 8-bit with one channel), negative settings or more filterings
/// than the bound (a level-4 log naming the setting and the bound), 1 a failed
/// computation; on failure nothing changes and there is no output. GUI thread when the frames have
/// GPU copies (they are read through their memory copies).
class ImageMattingAlgorithm : public Algorithm {
public:
    ImageMattingAlgorithm(SharedImageSet* image, SharedImageSet* labels);
    ~ImageMattingAlgorithm() override;

    /// True for two image sets, an image and a label map of modality LABEL (in either order) with
    /// as many frames, each unsigned 8-bit with one channel and of its image frame's size.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void setParameters(int workingSize, int patchSize, float smoothness, int numFilterings);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> workingSize{"Working Size", 100, this};
    Parameter<int> patchSize{"Patch Size", 21, this};
    Parameter<double> smoothness{"Smoothness", 0.01, this};
    Parameter<int> numFilterings{"Number of Filterings", 1, this};
    Parameter<bool> inPlace{"In Place", false, this};

private:
    /// The refined labels of one label frame over its image frame; null (status set) on failure.
    std::unique_ptr<MemImage> refineFrame(SharedImage& imageFrame, SharedImage& labelFrame);

    SharedImageSet* m_image;
    SharedImageSet* m_labels;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
