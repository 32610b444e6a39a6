#pragma once

#include <algorithm>

#include "imagemath/Coordinates.h"
#include "imagemath/Evaluator.h"

namespace Kalvenor::ImageMath::internal {

/// A coordinate of the pixel p = (x, y, z) for channel c = p[3]; the element index is not read.
/// Entry 0 of each list is copied when the evaluator is made; the arithmetic is that of
/// `ImageDescriptor::pixelToImage` and of the matrix's rows.
template <typename C>
inline constexpr bool isLeafValue<Coordinates<C>> = true;

template <typename C, bool MapsValues>
struct Evaluator<Coordinates<C>, MapsValues> {
    static constexpr bool readsPosition = true;
    static constexpr bool computesRuns = true;
    using Value = double;

    explicit Evaluator(Coordinates<C> const& leaf)
        : linear(leaf.isLinear()),
          form(leaf.linearForms().front()),
          type(leaf.coordinateType()),
          axisFactors(leaf.axisFactors()),
          halfSize(0.5 * leaf.descriptor().dimensions().template cast<double>()),
          spacing(leaf.descriptor().spacing),
          matrix(leaf.matrix()) {}

    [[gnu::always_inline]] Value value(std::int64_t, Eigen::Vector4i const& p) const {
        double const x = p[0];
        double const y = p[1];
        double const z = p[2];
        if (linear) return (x * form[0] + z * form[2]) + (y * form[1] + form[3]);
        int const c = p[3];
        // Channel 3 and above is the homogeneous 1; a negative channel reads as one too.
        if (c < 0 || c > 2) return 1.0;
        switch (type) {
            case CoordinateIndex:
                return static_cast<double>(p[c]);
            case CoordinateScaledIndex: {
                double const factor = axisFactors[c];
                return p[c] * factor + factor * 0.5;
            }
            case CoordinateImage:
                return imageCoordinates(x, y, z)[c];
            default:
                return matrix.row(c).template head<3>().dot(imageCoordinates(x, y, z)) + matrix(c, 3);
        }
    }

    /// The run's values computed with the choices of `value` made once; along a run only x changes.
    bool prepare(Run const& run) {
        double* const out = computed.values;
        Eigen::Vector4i const& p = run.position;
        int const c = p[3];
        if (linear) {
            double const y = p[1];
            double const z = p[2];
            for (int k = 0; k < run.count; ++k) {
                double const x = p[0] + k;
                out[k] = (x * form[0] + z * form[2]) + (y * form[1] + form[3]);
            }
        } else if (c < 0 || c > 2) {
            std::fill(out, out + run.count, 1.0);
        } else if (type == CoordinateIndex || type == CoordinateScaledIndex) {
            // Channel 0 is x, which grows along the run; the others stay.
            int const step = c == 0 ? 1 : 0;
            if (type == CoordinateIndex) {
                for (int k = 0; k < run.count; ++k) out[k] = static_cast<double>(p[c] + step * k);
            } else {
                double const factor = axisFactors[c];
                for (int k = 0; k < run.count; ++k) out[k] = (p[c] + step * k) * factor + factor * 0.5;
            }
        } else {
            for (int k = 0; k < run.count; ++k) out[k] = value(0, run.positionAt(k));
        }
        return true;
    }
    template <bool>
    [[gnu::always_inline]] double at(int k) const {
        return computed.values[k];
    }

    /// The centred image coordinates of the pixel, as `ImageDescriptor::pixelToImage`.
    Eigen::Vector3d imageCoordinates(double x, double y, double z) const {
        return (Eigen::Vector3d(x, y, z) + Eigen::Vector3d::Constant(0.5) - halfSize).cwiseProduct(spacing);
    }

    bool linear;
    Eigen::Vector4d form;
    CoordinateType type;
    Eigen::Vector3d axisFactors;
    Eigen::Vector3d halfSize;
    Eigen::Vector3d spacing;
    Eigen::Matrix4d matrix;
    RunValues<double> computed;
};

}  // namespace Kalvenor::ImageMath::internal
