#pragma once

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"

#include <Eigen/Geometry>

#include <memory>

namespace Kalvenor::Testing {

/// A world-to-image matrix with a rotation about a skew axis and a translation, so that tests notice
/// a transposed or inverted matrix.
inline Eigen::Matrix4d skewMatrix() {
    Eigen::Affine3d transform = Eigen::Translation3d(12.5, -4.0, 7.25) *
                                Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, -0.5).normalized());
    return transform.matrix();
}

/// An image whose element i holds i * step + offset (converted to T), so that every element differs.
template <typename T>
std::unique_ptr<TypedImage<T>> rampImage(int width, int height, int slices = 1, int channels = 1,
                                         double step = 1.0, double offset = 0.0) {
    auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(width, height, slices), channels);
    for (std::size_t i = 0; i < image->elementCount(); ++i) image->setElement(i, double(i) * step + offset);
    image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
    return image;
}

/// A frame holding a ramp image and `skewMatrix()`.
template <typename T>
std::shared_ptr<SharedImage> rampFrame(int width, int height, int slices = 1, int channels = 1, double offset = 0.0) {
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(rampImage<T>(width, height, slices, channels, 1.0, offset)));
    frame->setMatrix(skewMatrix());
    return frame;
}

}  // namespace Kalvenor::Testing
