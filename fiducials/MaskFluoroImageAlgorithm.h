#pragma once

#include <Eigen/Core>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Finds the part of a fluoroscopy image that shows the detector's field of view and attaches it to
/// the image as its mask (`SharedImage::setMask`); it produces no data.
///
/// "mode" 0, image intensifier: the field of view is a bright disc. A circle Hough transform on a grey
/// copy, shrunk by "downsampleFactor" (0 searches at full size, as 1 does), finds the best circle
/// with a radius in "radiusRange" (input pixels; the default is a third to a half of the image's
/// smaller side, plus 10); the mask is the disc of that circle less "margin" pixels of radius. No
/// circle, or no radius left after the margin, sets no mask (logged at level 3).
///
/// "mode" 1, flat field: the field of view is the exposed area, the largest connected region of pixels
/// that are not 0; columns up to the right-most one holding a coloured overlay pixel (channels farther
/// than "colorThreshold" in total from grey) are taken off its low-x side.
///
/// Runs on the thread that calls `compute` (the GUI thread). Status: 1 at entry and on every failure
/// and refusal, 0 when the run finished (also without a mask). Settings below their bounds are
/// refused with a level-4 line; settings beyond what the image allows (a "downsampleFactor" past its
/// larger side, a search of more circle scores than `CircleHoughTransform::kMaxDetectionValues`) with
/// a level-4 line naming the setting and its bound, counted as a `WorkBound` refusal; other failures
/// are logged at level 4 in "MaskFluoroImage" ("Memory allocation failed" when memory ran out) or by
/// the runner. The image's mask changes only on success.
class MaskFluoroImageAlgorithm : public Algorithm {
public:
    enum Mode : int { ImageIntensifier = 0, FlatField = 1 };

    /// The image is not owned and must outlive the algorithm.
    explicit MaskFluoroImageAlgorithm(SharedImage& image);
    ~MaskFluoroImageAlgorithm() override;

    /// True for a list of exactly one item that is a 2D image set of exactly one image.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// Always an empty list: the result is the image's mask.
    OwningDataList takeOutput() override;

    Parameter<Mode> mode{"mode", ImageIntensifier, this};
    Parameter<int> downsampleFactor{"downsampleFactor", 1, this};
    Parameter<int> margin{"margin", 3, this};
    Parameter<Eigen::Vector2i> radiusRange{"radiusRange", Eigen::Vector2i(-1, -1), this};
    Parameter<double> colorThreshold{"colorThreshold", 0.1, this};

private:
    /// Step 2 of `compute`: the settings' own rules and their bounds for this image.
    bool settingsAreUsable();
    /// The two modes on the float copy of the image; true when the run finished.
    bool maskImageIntensifier(TypedImage<float> const& floatCopy);
    bool maskFlatField(std::unique_ptr<TypedImage<float>> floatCopy);
    /// The right-most column of a coloured overlay pixel of the float copy, 0 without colour channels.
    int overlayColumnBound(TypedImage<float>& floatCopy) const;

    SharedImage& m_image;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
