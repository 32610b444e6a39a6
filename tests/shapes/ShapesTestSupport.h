#pragma once

// Fixtures of the shape tests: small 2D label maps with chosen spacing and pose.
#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::ShapesTesting {

constexpr double kPi = 3.14159265358979323846;

/// A world-to-image pose that turns the image within the world x-y plane (30° about z) and moves it.
inline Eigen::Matrix4d inPlaneMatrix() {
    Eigen::Affine3d const transform =
        Eigen::Translation3d(4.0, -2.5, 0.0) * Eigen::AngleAxisd(kPi / 6.0, Eigen::Vector3d::UnitZ());
    return transform.matrix();
}

/// A one-frame unsigned 8-bit label map (modality LABEL) of w x h pixels whose pixel (x, y) holds
/// `value(x, y)`.
inline std::unique_ptr<SharedImageSet> labelMap(int width, int height,
                                                std::function<int(int, int)> const& value,
                                                Eigen::Vector3d const& spacing = {1.0, 1.0, 1.0},
                                                Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity()) {
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.dims = {width, height, 1};
    options.modality = Data::LABEL;
    options.spacing = spacing;
    options.identityMatrix = true;
    auto set = Testing::makeImageSet(options);
    set->setMatrix(matrix);
    auto& image = static_cast<TypedImage<unsigned char>&>(*set->mem(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setValue((unsigned char)value(x, y), x, y, 0);
    return set;
}

/// Label 1 on the pixels whose centres lie within `inner` .. `outer` of `center` (pixels), after
/// stretching x by `stretch` (an elliptical ring for stretch != 1).
inline std::function<int(int, int)> ring(Eigen::Vector2d const& center, double inner, double outer,
                                         double stretch = 1.0) {
    return [=](int x, int y) {
        double const r = Eigen::Vector2d((x - center.x()) / stretch, y - center.y()).norm();
        return r >= inner && r <= outer ? 1 : 0;
    };
}

}  // namespace Kalvenor::ShapesTesting
