#include "labeling/Morpho.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "host/core/threading/ParallelTeam.h"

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

/// The kernel as one horizontal run [-halfWidth[d], halfWidth[d]] per row offset ±d, for
/// 0 <= d <= rowReach (rows farther away lie beyond the frame from every pixel). Both kernels are
/// symmetric and convex along rows, and their runs never widen away from the centre row. Runs are
/// clipped to `widest`: from any pixel, a run that wide already covers the whole frame row.
std::vector<int> rowHalfWidths(int radius, int rowReach, int widest, bool diamond) {
    std::vector<int> halfWidth(std::size_t(rowReach) + 1);
    auto const r2 = std::uint64_t(radius) * std::uint64_t(radius);
    for (int d = 0; d <= rowReach; ++d) {
        int half = radius - d;
        if (!diamond) {
            // The largest h with h^2 + d^2 <= radius^2, exact in integers.
            std::uint64_t const room = r2 - std::uint64_t(d) * std::uint64_t(d);
            if (std::uint64_t(widest) * std::uint64_t(widest) <= room) {
                half = widest;
            } else {
                auto h = std::uint64_t(std::sqrt(double(room)));
                while (h * h > room) --h;
                while ((h + 1) * (h + 1) <= room) ++h;
                half = int(h);
            }
        }
        halfWidth[std::size_t(d)] = std::min(half, widest);
    }
    return halfWidth;
}

/// Widens `level`, the extremum of `row` over the columns x0 + x - (h - 1) .. x0 + x + (h - 1), to
/// half-width h; columns beyond the frame take no part.
template <typename T, typename Operation>
void widen(T* level, T const* row, int x0, int columns, int width, int h) {
    using E = Extremum<T, Operation>;
    for (int x = std::max(0, h - x0); x < columns; ++x) level[x] = E::pick(level[x], row[x0 + x - h]);
    int const inside = int(std::min<std::int64_t>(columns, std::int64_t(width) - h - x0));
    for (int x = 0; x < inside; ++x) level[x] = E::pick(level[x], row[x0 + x + h]);
}

/// Filters the output tile [x0, x1) x [y0, y1). Every input row q within reach of the tile is
/// widened once, narrowest run first; each run, once reached, is folded into the output rows
/// q - d that take it through their kernel row d. `level` holds x1 - x0 values.
template <typename T, typename Operation>
void filterTile(T const* in, T* out, int width, int height, int x0, int x1, int y0, int y1,
                std::vector<int> const& halfWidth, T* level) {
    using E = Extremum<T, Operation>;
    int const columns = x1 - x0;
    auto rowStart = [width](auto* image, int y) { return image + std::size_t(y) * std::size_t(width); };
    for (int y = y0; y < y1; ++y) std::fill_n(rowStart(out, y) + x0, columns, E::start());
    int const reach = int(halfWidth.size()) - 1;
    int const qFirst = std::max(y0 - reach, 0), qLast = std::min(y1 - 1 + reach, height - 1);
    for (int q = qFirst; q <= qLast; ++q) {
        T const* row = rowStart(in, q);
        std::copy_n(row + x0, columns, level);
        int grown = 0;
        // Kernel rows d that bring row q into this tile's output rows q - d; their runs narrow
        // towards both ends of the range, so taking the narrower end each time visits them in order
        // of width and the run only ever grows.
        int first = std::max(q - (y1 - 1), -reach), last = std::min(q - y0, reach);
        while (first <= last) {
            int const d = halfWidth[std::size_t(std::abs(first))] <= halfWidth[std::size_t(std::abs(last))]
                              ? first++
                              : last--;
            int const h = halfWidth[std::size_t(std::abs(d))];
            while (grown < h) widen<T, Operation>(level, row, x0, columns, width, ++grown);
            T* target = rowStart(out, q - d) + x0;
            for (int x = 0; x < columns; ++x) target[x] = E::pick(target[x], level[x]);
        }
    }
}

}  // namespace

template <typename T>
template <typename Operation>
bool Morpho<T>::apply(T const* in, T* out, int width, int height, int radius, bool diamond) {
    if (!in || !out || width <= 0 || height <= 0) return false;
    int const r = int(std::clamp<std::int64_t>(radius, 0, std::int64_t(width - 1) + (height - 1)));
    int const widest = std::min(r, width - 1), rowReach = std::min(r, height - 1);
    // Tiles larger than the frame are clipped to one tile, so the side can stop at the frame's.
    int const side = int(
        std::min<std::int64_t>(std::max<std::int64_t>(2 * std::int64_t(r) + 1, 32), std::max(width, height)));
    int const levelColumns = std::min(side, width);
    int const tileRows = height / side, tileColumns = width / side;
    // A single row of tiles is one thread's work; a team would only cost its start.
    int const team = tileRows > 0 ? Threading::ParallelTeam::size(std::int64_t(width) * height) : 1;
    std::vector<int> halfWidth;
    std::vector<T> levels;
    try {
        halfWidth = rowHalfWidths(r, rowReach, widest, diamond);
        // One run of a tile's width per thread of the team.
        levels.resize(std::size_t(team) * std::size_t(levelColumns));
    } catch (std::bad_alloc const&) {
        return false;
    }
#pragma omp parallel num_threads(team)
    {
        T* level = levels.data() + std::size_t(omp_get_thread_num()) * std::size_t(levelColumns);
#pragma omp for schedule(static)
        for (int tileRow = 0; tileRow <= tileRows; ++tileRow) {
            int const y0 = tileRow * side, y1 = int(std::min<std::int64_t>(std::int64_t(y0) + side, height));
            for (int tileColumn = 0; tileColumn <= tileColumns && y0 < y1; ++tileColumn) {
                int const x0 = tileColumn * side;
                int const x1 = int(std::min<std::int64_t>(std::int64_t(x0) + side, width));
                if (x0 < x1)
                    filterTile<T, Operation>(in, out, width, height, x0, x1, y0, y1, halfWidth, level);
            }
        }
    }
    return true;
}

template struct Morpho<float>;
template bool Morpho<float>::apply<ErodeByBlock2D>(float const*, float*, int, int, int, bool);
template bool Morpho<float>::apply<DilateByBlock2D>(float const*, float*, int, int, int, bool);

}  // namespace Kalvenor
