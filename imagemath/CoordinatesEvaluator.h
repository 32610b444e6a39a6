#pragma once

#include "imagemath/Coordinates.h"
#include "imagemath/Evaluator.h"

namespace Kalvenor::ImageMath::internal {

/// A coordinate of the pixel p = (x, y, z) for channel c = p[3]; the element index is not read.
/// Entry 0 of each list is read in place; nothing is allocated, so workers may share one leaf.
template <typename C>
struct Evaluator<Coordinates<C>> {
    static double value(Coordinates<C> const& leaf, std::int64_t, Eigen::Vector4i const& p) {
        double const x = p[0];
        double const y = p[1];
        double const z = p[2];
        if (leaf.isLinear()) {
            Eigen::Vector4d const& form = leaf.linearForms().front();
            return (x * form[0] + z * form[2]) + (y * form[1] + form[3]);
        }
        int const c = p[3];
        // Channel 3 and above is the homogeneous 1; a negative channel reads as one too.
        if (c < 0 || c > 2) return 1.0;
        switch (leaf.coordinateType()) {
            case CoordinateIndex:
                return static_cast<double>(p[c]);
            case CoordinateScaledIndex: {
                double const factor = leaf.axisFactors()[c];
                return p[c] * factor + factor * 0.5;
            }
            case CoordinateImage:
                return leaf.descriptor().pixelToImage(Eigen::Vector3d(x, y, z))[c];
            default: {
                Eigen::Vector3d const image = leaf.descriptor().pixelToImage(Eigen::Vector3d(x, y, z));
                Eigen::Matrix4d const& matrix = leaf.matrix();
                return matrix.row(c).head<3>().dot(image) + matrix(c, 3);
            }
        }
    }
};

}  // namespace Kalvenor::ImageMath::internal
