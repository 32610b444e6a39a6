#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "host/data/image/TypedImage.h"

namespace Kalvenor::LinearSampling {

/// Linear interpolation on a grid of positions whose x depends only on the column, y only on the
/// row and z only on the slice: the neighbours and weights of each axis are found once per
/// position along it, instead of once per pixel.
///
/// Along one axis of an image of `size` pixels: for every position (in the image's pixel
/// coordinates) the two neighbours and the weight of the upper one, the position first clamped to
/// the image, as `TypedImage::linearValue` computes them.
struct Axis {
    std::vector<int> lower, upper;
    std::vector<double> weight;
};

/// The axis for `count` positions, position(p) for p in [0, count).
template <typename Position>
Axis axis(int count, int size, Position&& position) {
    Axis samples;
    samples.lower.resize(std::size_t(std::max(count, 0)));
    samples.upper.resize(samples.lower.size());
    samples.weight.resize(samples.lower.size());
    for (int p = 0; p < count; ++p) {
        double const clamped = std::clamp(double(position(p)), 0.0, double(size - 1));
        double const base = std::floor(clamped);
        samples.lower[std::size_t(p)] = int(base);
        samples.upper[std::size_t(p)] = std::min(int(base) + 1, size - 1);
        samples.weight[std::size_t(p)] = clamped - base;
    }
    return samples;
}

/// `image.linearValue(channel, x, y, z)` for the positions i of `x`, j of `y` and k of `z`: the
/// same corners in the same order with the same products, so the same value.
template <typename T>
double value(TypedImage<T> const& image, int channel, Axis const& x, std::size_t i, Axis const& y,
             std::size_t j, Axis const& z, std::size_t k) {
    int const xs[2] = {x.lower[i], x.upper[i]}, ys[2] = {y.lower[j], y.upper[j]},
              zs[2] = {z.lower[k], z.upper[k]};
    double const xw[2] = {1.0 - x.weight[i], x.weight[i]}, yw[2] = {1.0 - y.weight[j], y.weight[j]},
                 zw[2] = {1.0 - z.weight[k], z.weight[k]};
    double result = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        int const hx = corner & 1, hy = (corner >> 1) & 1, hz = (corner >> 2) & 1;
        double const cornerWeight = 1.0 * xw[hx] * yw[hy] * zw[hz];
        if (cornerWeight != 0.0)
            result += cornerWeight * double(image.value(xs[hx], ys[hy], zs[hz], channel));
    }
    return result;
}

}  // namespace Kalvenor::LinearSampling
