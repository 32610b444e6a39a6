#include "labeling/Morpho.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <type_traits>
#include <vector>

namespace Kalvenor {

namespace {

template <typename T, typename Operation>
struct Extremum;

template <typename T>
struct Extremum<T, ErodeByBlock2D> {
    static T start() { return std::numeric_limits<T>::max(); }
    static T pick(T a, T b) { return std::min(a, b); }
};

template <typename T>
struct Extremum<T, DilateByBlock2D> {
    static T start() { return std::numeric_limits<T>::lowest(); }
    static T pick(T a, T b) { return std::max(a, b); }
};

}  // namespace

template <typename T>
template <typename Operation>
void Morpho<T>::apply(T const* in, T* out, int width, int height, int radius, bool diamond) {
    using E = Extremum<T, Operation>;
    if (!in || !out || width <= 0 || height <= 0) return;
    radius = std::max(radius, 0);
    // The kernel as one horizontal run [-extent[dy], extent[dy]] per row offset dy: both kernel
    // shapes are symmetric and convex along rows, so a pixel's value is the extremum over 2r + 1
    // contiguous runs, each clipped at the image edge.
    std::vector<int> extent(std::size_t(2 * radius + 1));
    for (int dy = -radius; dy <= radius; ++dy) {
        int half = radius - std::abs(dy);
        if (!diamond) {
            half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= radius * radius) ++half;
        }
        extent[std::size_t(dy + radius)] = half;
    }
    int const side = std::max(2 * radius + 1, 32);
    int const tileRows = height / side, tileColumns = width / side;
#pragma omp parallel for schedule(static)
    for (int tileRow = 0; tileRow <= tileRows; ++tileRow) {
        int const y0 = tileRow * side, y1 = std::min(y0 + side, height);
        for (int tileColumn = 0; tileColumn <= tileColumns; ++tileColumn) {
            int const x0 = tileColumn * side, x1 = std::min(x0 + side, width);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    T value = E::start();
                    int const dyFirst = std::max(-radius, -y), dyLast = std::min(radius, height - 1 - y);
                    for (int dy = dyFirst; dy <= dyLast; ++dy) {
                        int const half = extent[std::size_t(dy + radius)];
                        T const* row = in + std::size_t(y + dy) * std::size_t(width);
                        int const first = std::max(x - half, 0), last = std::min(x + half, width - 1);
                        for (int q = first; q <= last; ++q) value = E::pick(value, row[q]);
                    }
                    out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
                }
        }
    }
}

template struct Morpho<float>;
template void Morpho<float>::apply<ErodeByBlock2D>(float const*, float*, int, int, int, bool);
template void Morpho<float>::apply<DilateByBlock2D>(float const*, float*, int, int, int, bool);

}  // namespace Kalvenor
