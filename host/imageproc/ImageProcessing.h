#pragma once

#include <Eigen/Core>
#include <memory>

#include "host/core/factory/Flags.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class MemImage;

/// Small image operations that are a loop over the pixels. Every function works on the stored values
/// of a memory image (channels interleaved, then x, y, slice) and never throws: bad arguments give an
/// empty result or `false` and an error log in "ImageProcessing"; a result that does not fit into
/// memory gives an empty result as well.
namespace ImageProcessing {

/// How `createFloat` maps the values.
enum Normalization : int {
    StoredValues = 0,    ///< the stored values; shift and scale are kept, so original values stay
    OriginalValues = 1,  ///< the original values (stored / scale - shift); shift 0, scale 1
    UnitInterval = 2,    ///< stored values mapped linearly from [min, max] onto [0, 1] (a constant
                         ///< image gives 0); shift 0, scale 1
    LabelValues = 3,     ///< the stored values, as `StoredValues`; named for label maps whose values
                         ///< must survive unchanged
};

/// What `createPadded` writes into the new margins.
enum PaddingMode : int {
    PadWithZero = 0,  ///< stored value 0
    PadWithEdge = 2,  ///< the value of the closest pixel of the image (replicated edge)
};

/// Option bits of `createThresholded`. A pixel is set when its original value (stored / scale -
/// shift) passes the test; the result has the input's size and channels.
enum ThresholdingOptions : int {
    AboveThreshold = 1,       ///< v > t (also the test when neither this nor `AtOrAboveThreshold` is given)
    InsideRange = 4,          ///< lower <= v <= upper; the range form of `createThresholded`
    AtOrAboveThreshold = 8,   ///< v >= t
    MaskOutput = 16,          ///< unsigned 8-bit result holding 0 and 1
    UnsignedByteOutput = 32,  ///< unsigned 8-bit result holding 0 and 1 (same effect as `MaskOutput`)
};

/// A 32-bit float copy of every channel, its values mapped as `normalization` says. Spacing and sizes
/// are kept.
std::unique_ptr<TypedImage<float>> createFloat(MemImage const& image, Normalization normalization);

/// A copy larger by `lower` pixels before and `upper` pixels after the image along x, y and z (a 2D
/// image may grow along z too), the margins filled as `mode` says. Type, channels, spacing, shift and
/// scale are kept. `parallel` lets the copy run on several threads; the result does not depend on it.
/// Negative margins are refused.
std::unique_ptr<MemImage> createPadded(MemImage const& image, PaddingMode mode, Eigen::Vector3i const& lower,
                                       Eigen::Vector3i const& upper, bool parallel);
template <typename T>
std::unique_ptr<TypedImage<T>> createPadded(TypedImage<T> const& image, PaddingMode mode,
                                            Eigen::Vector3i const& lower, Eigen::Vector3i const& upper,
                                            bool parallel);

/// The block of `extent` pixels whose first pixel is `offset`. A negative offset component centres
/// the block along that axis (offset (size - extent) / 2, so that margins added equally on both
/// sides come off again). A block that leaves the image or an extent below 1 is refused.
std::unique_ptr<MemImage> createCropped(MemImage const& image, Eigen::Vector3i const& extent,
                                        Eigen::Vector3i const& offset);
template <typename T>
std::unique_ptr<TypedImage<T>> createCropped(TypedImage<T> const& image, Eigen::Vector3i const& extent,
                                             Eigen::Vector3i const& offset);

/// A binary image marking the pixels whose original value passes the threshold test of `options`
/// (`AboveThreshold` or `AtOrAboveThreshold`). With `MaskOutput` or `UnsignedByteOutput` the result
/// is unsigned 8-bit; otherwise it has the input's type, shift 0 and scale 1. Both tests together,
/// or `InsideRange`, are refused here.
std::unique_ptr<MemImage> createThresholded(MemImage const& image, double threshold,
                                            Flags<ThresholdingOptions> options);
/// The same for the closed interval [range(0), range(1)] of original values (`InsideRange` may be
/// given or not; the single-threshold bits are refused).
std::unique_ptr<MemImage> createThresholded(MemImage const& image, Eigen::Vector2d const& range,
                                            Flags<ThresholdingOptions> options);

/// How `createGrayscale` combines colour channels.
enum ColourWeighting : int {
    EqualWeights = 0,  ///< the plain mean of the colour channels
};

/// A one-channel copy: with `channel` 0 or more that channel; with -1 the combination of the colour
/// channels by `weighting` (one channel is copied, a second channel is taken as opacity and ignored,
/// as is the fourth of four). Sizes, spacing, shift and scale are kept. A channel the image does not
/// have or an unknown weighting is refused.
template <typename T>
std::unique_ptr<TypedImage<T>> createGrayscale(TypedImage<T> const& image, int channel, int weighting);

/// What `createDownsampled` keeps of each block of pixels.
enum DownsamplingReduction : int {
    FirstOfBlock = 0,  ///< the block's first pixel
    BlockAverage = 1,  ///< the mean of the block (integer types round to nearest)
};

/// A copy smaller by `factors` along x, y and z: each result pixel stands for a block of factors
/// pixels, starting at pixel 0 (a remainder at the high end is dropped; an axis shorter than its
/// factor gives one pixel for all of it). The spacing grows by the factors actually applied; type,
/// channels, shift and scale are kept. `parallel` lets the copy run on several threads; the result
/// does not depend on it. Factors below 1 are refused. Both are instantiated for float.
template <typename T>
std::unique_ptr<TypedImage<T>> createDownsampled(TypedImage<T> const& image, Eigen::Vector3i const& factors,
                                                 bool parallel, int reduction);

/// Inverts the stored values in place: with `useImageRange` v becomes min + max - v, min and max
/// being the image's own smallest and largest stored value (so a 0/1 mask swaps its values); without
/// it v becomes lowest + highest - v of the pixel type (255 - v for unsigned 8-bit, -v for floats).
void computeInverted(MemImage& image, bool useImageRange);

/// Mirrors the image in place along one axis (0 columns, 1 rows, 2 slices). Works on every pixel
/// type and channel count: whole pixels are exchanged, channels stay together. A bad axis is
/// refused with an error log and changes nothing; returns whether the image was flipped.
bool computeFlipped(MemImage& image, int axis);

}  // namespace ImageProcessing
}  // namespace Kalvenor
