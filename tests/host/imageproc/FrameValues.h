#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// Writes `value(x, y, z)` into every pixel (channel 0) of a typed image.
template <typename T, typename Fn>
void fillPixels(TypedImage<T>& image, Fn value) {
    for (int z = 0; z < image.slices(); ++z)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setValue(T(value(x, y, z)), x, y, z);
}

/// A one-frame set of pixel type T (non-identity pose, spacing of `makeImageSet`) filled by `value`.
template <typename T, typename Fn>
std::unique_ptr<SharedImageSet> filledSet(Eigen::Vector3i const& dims, Fn value, int variant = 0) {
    ImageSetOptions options;
    options.pixelType = Utils::pixelTypeId<T>();
    options.dims = dims;
    auto set = makeImageSet(options);
    set->setMatrix(nonIdentityMatrix(variant));
    fillPixels(static_cast<TypedImage<T>&>(*set->mem(0)), value);
    return set;
}

/// A typed image of one row holding `values` (one channel, spacing 1).
template <typename T>
std::unique_ptr<TypedImage<T>> rowImage(std::initializer_list<double> values) {
    auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(int(values.size()), 1, 1));
    std::size_t i = 0;
    for (double v : values) image->setElement(i++, v);
    return image;
}

/// The stored values of an image, element by element.
inline std::vector<double> elements(MemImage const& image) {
    std::vector<double> values(std::size_t(image.elementCount()));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = image.element(i);
    return values;
}

}  // namespace Kalvenor::Testing
