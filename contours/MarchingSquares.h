#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace Kalvenor {

/// Traces the iso-contours of a 2D grid of values into polylines of 2D points.
///
/// The grid is `width` x `height` values stored row by row (pixel (x, y) at y · width + x); pixel
/// (x, y) lies at ((x + first.x) · spacing.x + origin.x, (y + first.y) · spacing.y + origin.y), where
/// `first` is the grid's first pixel in a larger grid of which it is a window (zero by default). A pixel is
/// inside when its value is greater than the iso value. Each contour point lies on the side of a cell (the
/// square between four neighbouring pixels) whose two pixels are on different sides, where the linear
/// interpolation of their values meets the iso value. Saddle cells are resolved by the mean of their
/// four values.
///
/// `run` appends one polyline per connected contour: a closed contour ends on its first point again;
/// one that reaches the grid border is one open polyline from border to border. Polylines start at
/// the contour holding the lowest cell index (cells numbered row by row), so of nested contours the
/// outer one comes first. Grids smaller than 2 x 2 give nothing.
///
/// The tracer cannot check its input: `data` must hold at least width · height values, which every
/// caller checks. It keeps no state between calls, so one object, or several, may run on several
/// threads at once.
class MarchingSquares {
public:
    using Point = Eigen::Vector2d;
    using Polyline = std::vector<Point>;

    /// The piece of a contour inside one cell.
    struct EdgeSegment {
        int cellIndex = 0;
        /// neighborCells[i]: the cell across side edges[i], -1 where that side is the grid border.
        /// A contour goes on only into the piece of that cell that ends on the same side.
        std::array<int, 2> neighborCells{-1, -1};
        /// The two cell sides it joins (0 bottom, 1 right, 2 top, 3 left), in the order of `edgeTable`.
        std::array<std::uint8_t, 2> edges{};
        /// points[i] lies on side edges[i].
        std::array<Point, 2> points;
    };
    /// The pieces of each cell (one, two for a saddle), by cell index.
    using SegmentStore = std::map<int, std::vector<EdgeSegment>>;

    /// The sides joined by the single piece of each cell case (bit i: corner i inside; corners
    /// counter-clockwise from (x, y)); (-1, -1) for the empty, full and saddle cases.
    static std::array<std::array<int, 2>, 16> const edgeTable;

    template <typename T>
    void run(T const* data, int width, int height, double isoValue, std::vector<Polyline>& contours,
             Point const& origin, Point const& spacing,
             Eigen::Vector2i const& first = Eigen::Vector2i::Zero());

    /// Follows the contour from `start` one way, appending the points to `path` and removing every
    /// piece it passes (`start` included) from `segments`.
    void tracePath(EdgeSegment const& start, SegmentStore& segments, Polyline& path);

    /// Finds the piece still in `segments` that continues `current`: the piece of the cell across one
    /// of its sides that ends on that side (the side of edges[0] is tried first). On success `next`
    /// is that piece, `currentEnd` the end of `current` that joins it and `nextEnd` the end of `next`
    /// that joins `current`; otherwise nothing changes and the result is false.
    bool getNeighbor(EdgeSegment const& current, EdgeSegment& next, int& currentEnd, int& nextEnd,
                     SegmentStore const& segments);
};

extern template void MarchingSquares::run<float>(float const*, int, int, double, std::vector<Polyline>&,
                                                 Point const&, Point const&, Eigen::Vector2i const&);
extern template void MarchingSquares::run<unsigned char>(unsigned char const*, int, int, double,
                                                         std::vector<Polyline>&, Point const&, Point const&,
                                                         Eigen::Vector2i const&);
extern template void MarchingSquares::run<double>(double const*, int, int, double, std::vector<Polyline>&,
                                                  Point const&, Point const&, Eigen::Vector2i const&);

}  // namespace Kalvenor
