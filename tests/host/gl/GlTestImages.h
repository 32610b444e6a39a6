#pragma once

// Small image fixtures for the GL tests: typed memory images filled with a deterministic pattern
// that reaches each type's maximum and (for signed types) one above its minimum, and helpers to
// compare downloads.
#include "host/data/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

namespace Kalvenor::GlTestImages {

/// The pattern value of element i: exactly representable on the GPU for every type.
template <typename T>
T patternValue(std::size_t i) {
    long long const k = static_cast<long long>(i);
    if constexpr (std::is_same_v<T, unsigned char>) return i == 0 ? 255 : T(k * 37 % 256);
    else if constexpr (std::is_same_v<T, char>) return i == 0 ? 127 : i == 1 ? -127 : T(k * 37 % 255 - 127);
    else if constexpr (std::is_same_v<T, unsigned short>) return i == 0 ? 65535 : T(k * 4099 % 65536);
    else if constexpr (std::is_same_v<T, short>) return i == 0 ? 32767 : i == 1 ? -32767 : T(k * 4099 % 65535 - 32767);
    else if constexpr (std::is_same_v<T, int>) return T(k * 104729 % (1 << 23) - (1 << 22));
    else if constexpr (std::is_same_v<T, unsigned int>) return T(k * 104729 % (1 << 23));
    else return T(float(double(k) * 0.37 - 5.0));
}

template <typename T>
std::unique_ptr<TypedImage<T>> patternImage(ImageDescriptor descriptor) {
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    for (std::size_t i = 0; i < std::size_t(image->elementCount()); ++i) image->pointer()[i] = patternValue<T>(i);
    return image;
}

/// A pattern image of any of the eight pixel types.
inline std::unique_ptr<MemImage> patternImage(ImageDescriptor const& descriptor) {
    std::unique_ptr<MemImage> result;
    dispatchPixelType(descriptor.pixelType,
                      [&](auto tag) { result = patternImage<typename decltype(tag)::type>(descriptor); });
    return result;
}

/// Whether two memory images hold the same elements; reports the first difference.
inline ::testing::AssertionResult sameElements(MemImage const& expected, MemImage const& actual) {
    if (expected.elementCount() != actual.elementCount())
        return ::testing::AssertionFailure() << "element counts " << expected.elementCount() << " and "
                                             << actual.elementCount();
    for (std::size_t i = 0; i < std::size_t(expected.elementCount()); ++i)
        if (expected.element(i) != actual.element(i))
            return ::testing::AssertionFailure() << "element " << i << ": expected " << expected.element(i) << ", got "
                                                 << actual.element(i);
    return ::testing::AssertionSuccess();
}

}  // namespace Kalvenor::GlTestImages
