#pragma once

// Image fixtures shared by the data, image-processing and GL suites: typed images with known,
// distinct values, frames placed with a non-identity matrix, and comparisons of memory images.
// Data only: nothing here needs a display or a GL context.
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace Kalvenor::Testing {

/// An image whose element i holds i * step + offset (converted to T), so that every element
/// differs; spacing (0.5, 0.75, 2.0).
template <typename T>
std::unique_ptr<TypedImage<T>> rampImage(int width, int height, int slices = 1, int channels = 1,
                                         double step = 1.0, double offset = 0.0) {
    auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(width, height, slices), channels);
    for (std::size_t i = 0; i < image->elementCount(); ++i) image->setElement(i, double(i) * step + offset);
    image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
    return image;
}

/// A frame holding a ramp image, placed with `nonIdentityMatrix()`.
template <typename T>
std::shared_ptr<SharedImage> rampFrame(int width, int height, int slices = 1, int channels = 1,
                                       double offset = 0.0) {
    auto frame = std::make_shared<SharedImage>(
        std::unique_ptr<MemImage>(rampImage<T>(width, height, slices, channels, 1.0, offset)));
    frame->setMatrix(nonIdentityMatrix());
    return frame;
}

/// A frame of pixel type T holding `values` (channels interleaved, then x, y, slice; missing values
/// are 0), placed with `nonIdentityMatrix()`, so that code working on pixel indices is told apart
/// from code working on world positions.
template <typename T>
std::shared_ptr<SharedImage> frameOf(Eigen::Vector3i const& dims, std::vector<double> const& values,
                                     int channels = 1) {
    auto image = std::make_unique<TypedImage<T>>(dims, channels);
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        image->setElement(i, i < values.size() ? values[i] : 0.0);
    image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    frame->setMatrix(nonIdentityMatrix());
    return frame;
}

/// The values of an unsigned 8-bit image as ints, for readable comparisons; empty for null.
inline std::vector<int> valuesOf(TypedImage<unsigned char> const* image) {
    if (!image) return {};
    return std::vector<int>(image->pointer(), image->pointer() + image->elementCount());
}

/// The pattern value of element i: reaches each type's maximum and (for signed types) one above
/// its minimum, and is exactly representable in a GPU texture of the type.
template <typename T>
T patternValue(std::size_t i) {
    long long const k = static_cast<long long>(i);
    if constexpr (std::is_same_v<T, unsigned char>)
        return i == 0 ? 255 : T(k * 37 % 256);
    else if constexpr (std::is_same_v<T, char>)
        return i == 0 ? 127 : i == 1 ? -127 : T(k * 37 % 255 - 127);
    else if constexpr (std::is_same_v<T, unsigned short>)
        return i == 0 ? 65535 : T(k * 4099 % 65536);
    else if constexpr (std::is_same_v<T, short>)
        return i == 0 ? 32767 : i == 1 ? -32767 : T(k * 4099 % 65535 - 32767);
    else if constexpr (std::is_same_v<T, int>)
        return T(k * 104729 % (1 << 23) - (1 << 22));
    else if constexpr (std::is_same_v<T, unsigned int>)
        return T(k * 104729 % (1 << 23));
    else
        return T(float(double(k) * 0.37 - 5.0));
}

template <typename T>
std::unique_ptr<TypedImage<T>> patternImage(ImageDescriptor descriptor) {
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    for (std::size_t i = 0; i < std::size_t(image->elementCount()); ++i)
        image->pointer()[i] = patternValue<T>(i);
    return image;
}

/// A pattern image of any of the eight pixel types.
std::unique_ptr<MemImage> patternImage(ImageDescriptor const& descriptor);

/// Whether two memory images hold the same elements; reports the first difference.
::testing::AssertionResult sameElements(MemImage const& expected, MemImage const& actual);

/// A float volume placed with a non-identity matrix whose values rise along x (0 to 100 over the
/// width), with a bright cube of value 1000 around pixel (8, 6, 4).
std::unique_ptr<SharedImageSet> makeGradientVolume(Eigen::Vector3i const& dims = {32, 24, 16});

}  // namespace Kalvenor::Testing
