#include "shapes/LabelContours.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "contours/MarchingSquares.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor::Seg {

namespace {

/// A closed loop of the mask's boundary in grid units (pixel centres at integers), as
/// `extractContours` hands it out: with x to the right and y downwards it runs with positive signed
/// area (left of a pixel, over its top, to its right), and it starts in the lowest-numbered cell it
/// passes (cells row by row, cell (x, y) spanning pixels x..x+1 and y..y+1), at the first point of
/// its piece there (of two pieces there, the upper one), so that the result does not depend on where
/// and which way the tracer went round. Ends on its first point.
struct Loop {
    std::vector<Eigen::Vector2d> points;
    int firstCell = 0;
};

Loop canonicalLoop(std::vector<Eigen::Vector2d> points, int cellsPerRow) {
    if (points.size() > 1 && points.front() == points.back()) points.pop_back();
    Loop loop;
    std::size_t const count = points.size();
    if (count < 2) {
        loop.points = std::move(points);
        return loop;
    }
    double twiceArea = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        Eigen::Vector2d const& a = points[i];
        Eigen::Vector2d const& b = points[(i + 1) % count];
        twiceArea += a.x() * b.y() - b.x() * a.y();
    }
    if (twiceArea < 0.0) std::reverse(points.begin(), points.end());

    // Both points of a piece lie on sides of its cell, so the piece's midpoint lies inside the cell.
    std::size_t first = 0;
    int firstCell = std::numeric_limits<int>::max();
    double firstTop = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        Eigen::Vector2d const& a = points[i];
        Eigen::Vector2d const& b = points[(i + 1) % count];
        Eigen::Vector2d const middle = (a + b) / 2.0;
        int const cell = int(std::floor(middle.y())) * cellsPerRow + int(std::floor(middle.x()));
        double const top = std::min(a.y(), b.y());
        if (cell < firstCell || (cell == firstCell && top < firstTop)) {
            first = i;
            firstCell = cell;
            firstTop = top;
        }
    }
    std::rotate(points.begin(), points.begin() + std::ptrdiff_t(first), points.end());
    points.push_back(points.front());
    loop.points = std::move(points);
    loop.firstCell = firstCell;
    return loop;
}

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

    // Each 4-connected region is traced alone, on its bounding box with a cleared margin: the
    // tracer then meets no cell where two regions touch at a corner, whose two pieces it could join.
    // At 0.5 the boundary passes midway between a labelled pixel and an unlabelled one, and the
    // centre of a cell with two diagonal labelled pixels (mean 0.5) counts as outside.
    std::vector<Loop> loops;
    std::vector<bool> reached(mask.size(), false);
    std::vector<std::size_t> pixels;
    for (std::size_t seed = 0; seed < mask.size(); ++seed) {
        if (!mask[seed] || reached[seed]) continue;
        reached[seed] = true;
        pixels.assign(1, seed);
        int x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (std::size_t next = 0; next < pixels.size(); ++next) {
            std::size_t const index = pixels[next];
            int const x = int(index % std::size_t(width)), y = int(index / std::size_t(width));
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            // The frame is cleared, so the four neighbours of an inside pixel lie in the image.
            for (std::size_t neighbour :
                 {index - 1, index + 1, index - std::size_t(width), index + std::size_t(width)})
                if (mask[neighbour] && !reached[neighbour]) {
                    reached[neighbour] = true;
                    pixels.push_back(neighbour);
                }
        }
        int const boxWidth = x1 - x0 + 3, boxHeight = y1 - y0 + 3;
        std::vector<std::uint8_t> box(std::size_t(boxWidth) * std::size_t(boxHeight), 0);
        for (std::size_t index : pixels) {
            int const x = int(index % std::size_t(width)) - x0 + 1,
                      y = int(index / std::size_t(width)) - y0 + 1;
            box[std::size_t(y) * std::size_t(boxWidth) + std::size_t(x)] = 1;
        }
        std::vector<MarchingSquares::Polyline> traced;
        MarchingSquares().run(box.data(), boxWidth, boxHeight, 0.5, traced, Eigen::Vector2d(x0 - 1, y0 - 1),
                              Eigen::Vector2d::Ones());
        for (auto& polyline : traced) loops.push_back(canonicalLoop(std::move(polyline), width - 1));
    }

    // Pixel centre (i, j) lies at ((i + 0.5 - w/2) sx, (j + 0.5 - h/2) sy): the centred frame.
    Eigen::Array2d const spacing(descriptor.spacing.x(), descriptor.spacing.y());
    Eigen::Array2d const origin = (0.5 - Eigen::Array2d(width, height) / 2.0) * spacing;
    std::vector<double> perimeters(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        for (Eigen::Vector2d& point : loops[i].points) point = (point.array() * spacing + origin).matrix();
        perimeters[i] = perimeter(loops[i].points);
    }

    // Longest first; loops of equal length in the order of their first cells.
    std::vector<std::size_t> order(loops.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (perimeters[a] != perimeters[b]) return perimeters[a] > perimeters[b];
        return loops[a].firstCell < loops[b].firstCell;
    });
    std::vector<std::vector<Eigen::Vector2d>> result;
    result.reserve(loops.size());
    for (std::size_t index : order) result.push_back(std::move(loops[index].points));
    return result;
}

}  // namespace Kalvenor::Seg
