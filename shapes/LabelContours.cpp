#include "shapes/LabelContours.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor::Seg {

namespace {

// Marching squares on a mask of zeros and ones. A cell is the 2 x 2 pixel block with upper-left
// pixel (x, y); its corners are 0 (x, y), 1 (x + 1, y), 2 (x + 1, y + 1), 3 (x, y + 1) and its side
// k joins corner k and corner (k + 1) mod 4, so sides 0 and 2 lie on rows y and y + 1, sides 1 and 3
// on columns x + 1 and x, and the cell across side k sees the same side as k + 2.

/// The two sides the one segment of a corner pattern joins (bit k: corner k inside); the diagonal
/// patterns 5 and 10 hold two segments and are listed in `kDiagonalSides`.
constexpr std::array<std::array<int, 2>, 16> kSides{{{-1, -1},
                                                     {0, 3},
                                                     {0, 1},
                                                     {1, 3},
                                                     {1, 2},
                                                     {-1, -1},
                                                     {0, 2},
                                                     {2, 3},
                                                     {2, 3},
                                                     {0, 2},
                                                     {-1, -1},
                                                     {1, 2},
                                                     {1, 3},
                                                     {0, 1},
                                                     {0, 3},
                                                     {-1, -1}}};

/// The centre of a diagonal cell of the mask is exactly at the iso value, so it counts as outside:
/// the two inside corners are cut off separately and pixels that touch at a corner stay apart.
constexpr std::array<std::array<int, 2>, 2> kDiagonalSides02{{{0, 3}, {1, 2}}};
constexpr std::array<std::array<int, 2>, 2> kDiagonalSides13{{{0, 1}, {2, 3}}};

struct Segment {
    std::array<int, 2> sides{};
    bool used = false;
};

/// The boundary loops of the mask's inside pixels in grid units (pixel centres at integers). Every
/// loop starts at the lowest-numbered cell that still holds a segment and is closed by repeating
/// its first point. The mask's outermost rows and columns must be outside.
class MaskTracer {
public:
    MaskTracer(std::vector<std::uint8_t> const& mask, int width, int height)
        : m_mask(mask),
          m_width(width),
          m_height(height),
          m_cellsPerRow(width - 1),
          m_segments(std::size_t(width - 1) * std::size_t(height - 1)) {
        for (int y = 0; y + 1 < height; ++y)
            for (int x = 0; x + 1 < width; ++x) {
                int const pattern =
                    inside(x, y) | inside(x + 1, y) << 1 | inside(x + 1, y + 1) << 2 | inside(x, y + 1) << 3;
                std::vector<Segment>& cell =
                    m_segments[std::size_t(y) * std::size_t(m_cellsPerRow) + std::size_t(x)];
                if (pattern == 5 || pattern == 10) {
                    for (auto const& sides : pattern == 5 ? kDiagonalSides02 : kDiagonalSides13)
                        cell.push_back({sides, false});
                } else if (kSides[std::size_t(pattern)][0] >= 0) {
                    cell.push_back({kSides[std::size_t(pattern)], false});
                }
            }
    }

    std::vector<std::vector<Eigen::Vector2d>> trace() {
        std::vector<std::vector<Eigen::Vector2d>> loops;
        for (std::size_t cell = 0; cell < m_segments.size(); ++cell)
            for (Segment& start : m_segments[cell])
                if (!start.used) loops.push_back(traceFrom(int(cell), start));
        return loops;
    }

private:
    int inside(int x, int y) const {
        return m_mask[std::size_t(y) * std::size_t(m_width) + std::size_t(x)] ? 1 : 0;
    }

    /// The cell across side `side` of `cell`, or -1 past the grid.
    int across(int cell, int side) const {
        int const x = cell % m_cellsPerRow;
        int const y = cell / m_cellsPerRow;
        switch (side) {
            case 0:
                return y > 0 ? cell - m_cellsPerRow : -1;
            case 1:
                return x + 1 < m_cellsPerRow ? cell + 1 : -1;
            case 2:
                return y + 2 < m_height ? cell + m_cellsPerRow : -1;
            default:
                return x > 0 ? cell - 1 : -1;
        }
    }

    /// The midpoint of side `side` of `cell`, in grid units.
    Eigen::Vector2d point(int cell, int side) const {
        double const x = cell % m_cellsPerRow;
        double const y = cell / m_cellsPerRow;
        switch (side) {
            case 0:
                return {x + 0.5, y};
            case 1:
                return {x + 1.0, y + 0.5};
            case 2:
                return {x + 0.5, y + 1.0};
            default:
                return {x, y + 0.5};
        }
    }

    /// Follows the loop through `start`, leaving first through the side whose neighbour cell comes
    /// first in the scan (the loop then starts left of the pixel at the cell's lower-right corner and
    /// goes on above it), and marks every segment it passes.
    std::vector<Eigen::Vector2d> traceFrom(int startCell, Segment& start) {
        start.used = true;
        int const first = across(startCell, start.sides[0]) < across(startCell, start.sides[1]) ? 1 : 0;
        std::vector<Eigen::Vector2d> loop{point(startCell, start.sides[std::size_t(first)])};
        int cell = startCell;
        int side = start.sides[std::size_t(1 - first)];
        while (true) {
            loop.push_back(point(cell, side));
            int const next = across(cell, side);
            if (next < 0) break;  // cannot happen on a mask with an outside frame
            int const entry = (side + 2) % 4;
            Segment* found = nullptr;
            for (Segment& candidate : m_segments[std::size_t(next)])
                if (candidate.sides[0] == entry || candidate.sides[1] == entry) found = &candidate;
            if (!found || found == &start || found->used) break;
            found->used = true;
            cell = next;
            side = found->sides[0] == entry ? found->sides[1] : found->sides[0];
        }
        return loop;
    }

    std::vector<std::uint8_t> const& m_mask;
    int m_width;
    int m_height;
    int m_cellsPerRow;
    std::vector<std::vector<Segment>> m_segments;
};

double perimeter(std::vector<Eigen::Vector2d> const& polyline) {
    double length = 0.0;
    for (std::size_t i = 0; i < polyline.size(); ++i)
        length += (polyline[(i + 1) % polyline.size()] - polyline[i]).norm();
    return length;
}

}  // namespace

std::vector<std::vector<Eigen::Vector2d>> extractContours(SharedImage const& image, unsigned char label) {
    ImageDescriptor const& descriptor = image.descriptor();
    MemImage const* memory = image.mem();
    if (!memory || memory->typeId() != UnsignedByte) return {};
    int const width = descriptor.width;
    int const height = descriptor.height;
    if (width < 3 || height < 3) return {};
    auto const* values = static_cast<TypedImage<unsigned char> const*>(memory)->pointer();

    // A cleared frame keeps every boundary inside the image, so each one is a closed loop.
    std::vector<std::uint8_t> mask(std::size_t(width) * std::size_t(height), 0);
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            std::size_t const index = std::size_t(y) * std::size_t(width) + std::size_t(x);
            mask[index] = values[index] == label ? 1 : 0;
        }

    std::vector<std::vector<Eigen::Vector2d>> loops = MaskTracer(mask, width, height).trace();

    // Pixel centre (i, j) lies at ((i + 0.5 - w/2) sx, (j + 0.5 - h/2) sy): the centred frame.
    Eigen::Array2d const spacing(descriptor.spacing.x(), descriptor.spacing.y());
    Eigen::Array2d const origin = (0.5 - Eigen::Array2d(width, height) / 2.0) * spacing;
    for (auto& loop : loops)
        for (Eigen::Vector2d& point : loop) point = (point.array() * spacing + origin).matrix();

    std::vector<double> perimeters(loops.size());
    std::transform(loops.begin(), loops.end(), perimeters.begin(), perimeter);
    std::vector<std::size_t> order(loops.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return perimeters[a] > perimeters[b]; });
    std::vector<std::vector<Eigen::Vector2d>> result;
    result.reserve(loops.size());
    for (std::size_t index : order) result.push_back(std::move(loops[index]));
    return result;
}

}  // namespace Kalvenor::Seg
