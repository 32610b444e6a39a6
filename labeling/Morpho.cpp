#include "labeling/Morpho.h"

#include <algorithm>
#include <limits>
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
    // runs of its neighbouring rows.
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
    // Runs wider than the frame reach no further than the whole row.
    int const widest = std::min(radius, width - 1);
    int const tileRows = height / side, tileColumns = width / side;
#pragma omp parallel
    {
        // Per tile and per input row q the tile needs, runs[q][h][x] is the extremum of row q over
        // the columns x - h .. x + h (columns beyond the frame are neutral), built from h - 1 by
        // two more values. A pixel then takes one value per kernel row, so the work per pixel
        // grows with the radius rather than with its square.
        std::vector<T> padded(std::size_t(side) + 2 * std::size_t(radius));
        std::vector<T> accumulator(static_cast<std::size_t>(side)), runs;
#pragma omp for schedule(static)
        for (int tileRow = 0; tileRow <= tileRows; ++tileRow) {
            int const y0 = tileRow * side, y1 = std::min(y0 + side, height);
            if (y0 >= y1) continue;
            int const qFirst = std::max(y0 - radius, 0), qLast = std::min(y1 - 1 + radius, height - 1);
            for (int tileColumn = 0; tileColumn <= tileColumns; ++tileColumn) {
                int const x0 = tileColumn * side, x1 = std::min(x0 + side, width);
                if (x0 >= x1) continue;
                std::size_t const columns = std::size_t(x1 - x0), levels = std::size_t(widest) + 1;
                runs.resize(std::size_t(qLast - qFirst + 1) * levels * columns);
                for (int q = qFirst; q <= qLast; ++q) {
                    T const* row = in + std::size_t(q) * std::size_t(width);
                    // padded[k] is column x0 - radius + k of row q.
                    for (int k = 0; k < int(columns) + 2 * radius; ++k) {
                        int const x = x0 - radius + k;
                        padded[std::size_t(k)] = x >= 0 && x < width ? row[x] : E::start();
                    }
                    T* level = runs.data() + std::size_t(q - qFirst) * levels * columns;
                    for (std::size_t x = 0; x < columns; ++x) level[x] = padded[x + std::size_t(radius)];
                    for (int h = 1; h <= widest; ++h) {
                        T const* previous = level;
                        level += columns;
                        T const* left = padded.data() + radius - h;
                        T const* right = padded.data() + radius + h;
                        for (std::size_t x = 0; x < columns; ++x)
                            level[x] = E::pick(previous[x], E::pick(left[x], right[x]));
                    }
                }
                for (int y = y0; y < y1; ++y) {
                    std::fill(accumulator.begin(), accumulator.begin() + std::ptrdiff_t(columns), E::start());
                    int const dyFirst = std::max(-radius, -y), dyLast = std::min(radius, height - 1 - y);
                    for (int dy = dyFirst; dy <= dyLast; ++dy) {
                        T const* level =
                            runs.data() + (std::size_t(y + dy - qFirst) * levels +
                                           std::size_t(std::min(extent[std::size_t(dy + radius)], widest))) *
                                              columns;
                        for (std::size_t x = 0; x < columns; ++x)
                            accumulator[x] = E::pick(accumulator[x], level[x]);
                    }
                    std::copy(accumulator.begin(), accumulator.begin() + std::ptrdiff_t(columns),
                              out + std::size_t(y) * std::size_t(width) + std::size_t(x0));
                }
            }
        }
    }
}

template struct Morpho<float>;
template void Morpho<float>::apply<ErodeByBlock2D>(float const*, float*, int, int, int, bool);
template void Morpho<float>::apply<DilateByBlock2D>(float const*, float*, int, int, int, bool);

}  // namespace Kalvenor
