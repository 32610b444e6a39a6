#pragma once

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "tests/host/data/ImageFixtures.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Kalvenor::Testing {

/// A frame of pixel type T holding `values` (channels interleaved, then x, y, slice), placed with
/// `skewMatrix()`, so masks are seen to work on pixel indices and not on world positions.
template <typename T>
std::shared_ptr<SharedImage> frameOf(Eigen::Vector3i const& dims, std::vector<double> const& values, int channels = 1) {
    auto image = std::make_unique<TypedImage<T>>(dims, channels);
    for (std::size_t i = 0; i < values.size() && i < image->elementCount(); ++i) image->setElement(i, values[i]);
    image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    frame->setMatrix(skewMatrix());
    return frame;
}

/// The values of an unsigned 8-bit image as ints, for readable comparisons; empty for null.
inline std::vector<int> valuesOf(TypedImage<unsigned char> const* image) {
    if (!image) return {};
    return std::vector<int>(image->pointer(), image->pointer() + image->elementCount());
}

}  // namespace Kalvenor::Testing
