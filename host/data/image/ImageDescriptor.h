#pragma once

#include "host/data/image/PixelType.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace Kalvenor {

/// Type, size, spacing and value mapping of one image frame.
///
/// Memory layout of the pixels described: channels interleaved, then x, then y, then slice.
/// Spacing is in millimetres per pixel along x, y, z; `isMetric` says whether it is known to be a real
/// physical spacing. A stored value s means the original value s / scale - shift.
class ImageDescriptor {
public:
    /// `isApprox` flag: ignore the pixel type (a label map against its intensity image).
    static constexpr int IgnorePixelType = 1;
    /// `isApprox` flag: ignore shift and scale (spacing and the spacing flag are still compared).
    static constexpr int IgnoreValueMapping = 32;
    /// `isApprox` flag: ignore spacing, the spacing flag, shift and scale.
    static constexpr int IgnoreSpacingAndValueMapping = 64;

    ImageDescriptor() = default;
    ImageDescriptor(int pixelType, int width, int height, int slices = 1, int channels = 1);
    ImageDescriptor(int pixelType, Eigen::Vector3i const& dimensions, int channels = 1);

    int pixelType = UnsignedByte;
    int width = 0;
    int height = 0;
    int slices = 0;
    int channels = 0;
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    bool isMetric = false;
    double shift = 0.0;
    double scale = 1.0;

    Eigen::Vector3i dimensions() const { return {width, height, slices}; }
    void setDimensions(Eigen::Vector3i const& dimensions, int channelCount = -1);  ///< -1 keeps the channels
    void setSpacing(Eigen::Vector3d const& newSpacing, bool metric) {
        spacing = newSpacing;
        isMetric = metric;
    }

    /// 3 if slices > 1, else 2 if height > 1, else 1.
    int dimension() const;
    /// Bytes per channel value in memory (4 for half float, whose memory copy is float).
    std::size_t typeSize() const { return pixelTypeSize(pixelType); }
    /// width * height * slices; 0 when any of them is not positive, UINT64_MAX when the product overflows.
    std::uint64_t pixelCount() const;
    /// pixelCount() * channels; same saturation rules.
    std::uint64_t elementCount() const;
    /// elementCount() * typeSize(); same saturation rules.
    std::uint64_t byteSize() const;
    /// Whether sizes and channels are positive, the pixel type has a memory type and the byte size
    /// fits into 64 bits.
    bool isValid() const;

    /// Physical size in millimetres: dimensions times spacing.
    Eigen::Vector3d extent() const;

    /// Continuous pixel coordinates (pixel centres at integers) to the centred image frame (millimetres,
    /// origin at the centre of the image).
    Eigen::Vector3d pixelToImage(Eigen::Vector3d const& pixel) const;
    /// Inverse of `pixelToImage`.
    Eigen::Vector3d imageToPixel(Eigen::Vector3d const& image) const;

    /// Stored value to original value: s / scale - shift.
    double storageToOriginal(double stored) const { return stored / scale - shift; }
    /// Original value to stored value: (v + shift) * scale.
    double originalToStorage(double original) const { return (original + shift) * scale; }

    /// Same spacing up to a relative tolerance of 1e-9 per component (NaN never matches).
    bool hasSameSpacing(ImageDescriptor const& other) const;
    /// Same type, sizes and channels; unless `IgnoreSpacingAndValueMapping` is in `flags`, also the same
    /// spacing flag and, up to a relative tolerance of 1e-9, the same spacing, shift and scale.
    /// `IgnorePixelType` leaves out the type and `IgnoreValueMapping` shift and scale; so flags 33
    /// ask for the same grid (sizes, channels, spacing) whatever the values are stored as.
    bool isApprox(ImageDescriptor const& other, int flags = 0) const;

    bool operator==(ImageDescriptor const& other) const;
    bool operator!=(ImageDescriptor const& other) const { return !(*this == other); }

    /// One line for log messages, e.g. "uint8 64x32x1x1 spacing 1 1 1".
    std::string describe() const;
};

}  // namespace Kalvenor
