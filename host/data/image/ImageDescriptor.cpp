/*
 * Derives sizes, coordinate conversions and comparisons from the fields of a frame descriptor. The
 * size functions build on one another, from pixels to elements to bytes, and carry an overflow
 * along as the largest 64-bit value, which `isValid` rejects. Comparison comes in an exact form,
 * `operator==`, and a tolerant one, `isApprox`.
 */
#include "host/data/image/ImageDescriptor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kalvenor {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    // The operand tests matter for a zero factor: a saturated count times 0 would otherwise become
    // 0 and hide the overflow.
    if (a == kSaturated || b == kSaturated || __builtin_mul_overflow(a, b, &product)) return kSaturated;
    return product;
}

bool relativelyEqual(double a, double b) {
    // Equal infinities need this exact test, because their difference is NaN and would fail the
    // comparison below.
    if (a == b) return true;
    // The limit scales with the larger magnitude: 0.5 and 0.5000000004 differ by 4e-10, within the
    // limit of about 5e-10, so they match.
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

}  // namespace

ImageDescriptor::ImageDescriptor(int pixelType, int width, int height, int slices, int channels)
    : pixelType(pixelType), width(width), height(height), slices(slices), channels(channels) {}

ImageDescriptor::ImageDescriptor(int pixelType, Eigen::Vector3i const& dimensions, int channels)
    : ImageDescriptor(pixelType, dimensions.x(), dimensions.y(), dimensions.z(), channels) {}

void ImageDescriptor::setDimensions(Eigen::Vector3i const& dimensions, int channelCount) {
    width = dimensions.x();
    height = dimensions.y();
    slices = dimensions.z();
    if (channelCount != -1) channels = channelCount;
}

int ImageDescriptor::dimension() const {
    if (slices > 1) return 3;
    return height > 1 ? 2 : 1;
}

std::uint64_t ImageDescriptor::pixelCount() const {
    // Checked before the casts, since a negative int would turn into a huge unsigned factor.
    if (width <= 0 || height <= 0 || slices <= 0) return 0;
    return saturatingProduct(saturatingProduct(std::uint64_t(width), std::uint64_t(height)), std::uint64_t(slices));
}

std::uint64_t ImageDescriptor::elementCount() const {
    if (channels <= 0) return 0;
    return saturatingProduct(pixelCount(), std::uint64_t(channels));
}

std::uint64_t ImageDescriptor::byteSize() const { return saturatingProduct(elementCount(), typeSize()); }

bool ImageDescriptor::isValid() const {
    return width > 0 && height > 0 && slices > 0 && channels > 0 && isDispatchablePixelType(pixelType) &&
           byteSize() != kSaturated;
}

Eigen::Vector3d ImageDescriptor::extent() const { return dimensions().cast<double>().cwiseProduct(spacing); }

Eigen::Vector3d ImageDescriptor::pixelToImage(Eigen::Vector3d const& pixel) const {
    Eigen::Vector3d const halfSize = 0.5 * dimensions().cast<double>();
    // The 0.5 moves from the pixel's index to its centre as measured from the image edge. For
    // width 4 and spacing 0.5, pixel 0 maps to (0 + 0.5 - 2) * 0.5 = -0.75 and pixel 3 to 0.75.
    return (pixel + Eigen::Vector3d::Constant(0.5) - halfSize).cwiseProduct(spacing);
}

Eigen::Vector3d ImageDescriptor::imageToPixel(Eigen::Vector3d const& image) const {
    Eigen::Vector3d const halfSize = 0.5 * dimensions().cast<double>();
    // Undoes the steps in reverse order: -0.75 / 0.5 + 2 - 0.5 = 0. The division requires non-zero
    // spacing on each axis.
    return image.cwiseQuotient(spacing) + halfSize - Eigen::Vector3d::Constant(0.5);
}

bool ImageDescriptor::hasSameSpacing(ImageDescriptor const& other) const {
    for (int i = 0; i < 3; ++i)
        if (!relativelyEqual(spacing[i], other.spacing[i])) return false;
    return true;
}

bool ImageDescriptor::isApprox(ImageDescriptor const& other, int flags) const {
    // No flag lifts this test, so differing sizes or channels always fail.
    if (dimensions() != other.dimensions() || channels != other.channels) return false;
    if (!(flags & IgnorePixelType) && pixelType != other.pixelType) return false;
    if (flags & IgnoreSpacingAndValueMapping) return true;
    if (isMetric != other.isMetric || !hasSameSpacing(other)) return false;
    return (flags & IgnoreValueMapping) ||
           (relativelyEqual(shift, other.shift) && relativelyEqual(scale, other.scale));
}

bool ImageDescriptor::operator==(ImageDescriptor const& other) const {
    return pixelType == other.pixelType && dimensions() == other.dimensions() && channels == other.channels &&
           spacing == other.spacing && isMetric == other.isMetric && shift == other.shift && scale == other.scale;
}

std::string ImageDescriptor::describe() const {
    return fmt::format("{} {}x{}x{}x{} spacing {} {} {}", pixelTypeName(pixelType), width, height, slices, channels,
                       spacing.x(), spacing.y(), spacing.z());
}

}  // namespace Kalvenor
