/*
 * Turns a grid of pixel values into iso-contour polylines in two phases. The first visits the
 * cells between four neighbouring pixels and stores, under the cell's index, the one or two short
 * pieces that cut it, with the crossing points and the cells they lead to. The second takes pieces
 * out of that store and chains them across shared sides until it is empty, so a piece ends up in
 * one polyline only. Removal is what stops a trace from turning back or circling a closed contour
 * again.
 */
#include "contours/MarchingSquares.h"

#include <algorithm>

namespace Kalvenor {

// The two sides a contour crosses, indexed by a cell's corner bits. Sides are numbered 0 at the
// smaller y, 1 at the larger x, 2 at the larger y and 3 at the smaller x. An index and its
// complement share a pair, since swapping above and below leaves the line in place. -1 marks the
// uncrossed cells 0 and 15 and the saddles 5 and 10, which `run` handles without the table.
std::array<std::array<int, 2>, 16> const MarchingSquares::edgeTable = {{
    {-1, -1},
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
    {-1, -1},
}};

namespace {

using Point = MarchingSquares::Point;
using EdgeSegment = MarchingSquares::EdgeSegment;

/// The values and positions of one cell's corners, counter-clockwise from its lower-left pixel.
struct Cell {
    std::array<double, 4> values;
    std::array<Point, 4> positions;

    /// Where the iso value crosses side `edge`, from corner `edge` to corner `edge + 1`.
    Point crossing(int edge, double isoValue) const {
        int const a = edge, b = (edge + 1) % 4;
        // Only for a side with one corner above the iso value and one not, so the divisor is not
        // 0. With values 2 and 6 and iso value 3, t is 0.25, a quarter of the way from a to b.
        double const t = (isoValue - values[a]) / (values[b] - values[a]);
        return t * positions[b] + (1.0 - t) * positions[a];
    }
};

/// The side of the cell across side `edge`.
int oppositeSide(int edge) {
    // Neighbours number their common side differently: side 1 of a cell is side 3 of the cell to
    // its right.
    return (edge + 2) % 4;
}

}  // namespace

// Adds to `contours` without clearing it; a grid without a full cell leaves it as it was.
template <typename T>
void MarchingSquares::run(T const* data, int width, int height, double isoValue,
                          std::vector<Polyline>& contours, Point const& origin, Point const& spacing,
                          Eigen::Vector2i const& first) {
    if (width < 2 || height < 2) return;
    SegmentStore segments;
    int const cellsPerRow = width - 1;
    // Rows are tightly packed, `width` values each; the index is widened before multiplying so
    // large images do not overflow int.
    auto value = [&](int x, int y) {
        return double(data[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    };
    // `first` is the pixel index of data[0], so a cropped grid keeps its place: x = 2 with first
    // 10, spacing 0.5 and origin 3 gives 9.
    auto position = [&](int x, int y) {
        return Point(double(x + first.x()) * spacing.x() + origin.x(),
                     double(y + first.y()) * spacing.y() + origin.y());
    };

    for (int y = 0; y + 1 < height; ++y) {
        for (int x = 0; x + 1 < width; ++x) {
            Cell cell;
            int const px[4] = {x, x + 1, x + 1, x};
            int const py[4] = {y, y, y + 1, y + 1};
            int caseIndex = 0;
            std::array<bool, 4> above{};
            for (int corner = 0; corner < 4; ++corner) {
                cell.values[corner] = value(px[corner], py[corner]);
                cell.positions[corner] = position(px[corner], py[corner]);
                // A value equal to the iso value counts as not above; the crossing then falls
                // exactly on that corner.
                above[corner] = cell.values[corner] > isoValue;
                if (above[corner]) caseIndex |= 1 << corner;
            }
            if (caseIndex == 0 || caseIndex == 15) continue;
            // Counts cells, not pixels: with width 5 a row has 4 cells, and cell (2, 1) is 6.
            int const cellIndex = y * cellsPerRow + x;
            // The cells across the bottom, right, top and left sides; -1 on the grid border.
            std::array<int, 4> const across = {
                y > 0 ? cellIndex - cellsPerRow : -1, x + 2 < width ? cellIndex + 1 : -1,
                y + 2 < height ? cellIndex + cellsPerRow : -1, x > 0 ? cellIndex - 1 : -1};

            std::vector<std::array<int, 2>> pieces;
            if (caseIndex == 5 || caseIndex == 10) {
                // In a saddle two diagonal corners are above, and the mean decides whether they
                // connect. With corners 0 and 2 at 8, the others at 0 and iso value 3, the mean 4
                // is above, so the pieces cut off corners 1 and 3; at iso value 5 they cut off
                // corners 0 and 2.
                double const centre =
                    0.25 * (cell.values[0] + cell.values[1] + cell.values[2] + cell.values[3]);
                bool const centreAbove = centre > isoValue;
                if ((caseIndex == 5) == centreAbove)
                    pieces = {{0, 1}, {2, 3}};
                else
                    pieces = {{0, 3}, {1, 2}};
            } else {
                pieces = {edgeTable[std::size_t(caseIndex)]};
            }
            for (std::array<int, 2> const& piece : pieces) {
                // Entry i of `edges`, `neighborCells` and `points` describes the same end of the
                // piece; tracing relies on this pairing.
                EdgeSegment segment;
                segment.cellIndex = cellIndex;
                segment.edges = {std::uint8_t(piece[0]), std::uint8_t(piece[1])};
                segment.neighborCells = {across[std::size_t(piece[0])], across[std::size_t(piece[1])]};
                segment.points = {cell.crossing(piece[0], isoValue), cell.crossing(piece[1], isoValue)};
                segments[cellIndex].push_back(segment);
            }
        }
    }

    while (!segments.empty()) {
        // A copy, because `tracePath` removes the stored piece. front() is valid since a cell
        // leaves the store with its last piece.
        EdgeSegment const start = segments.begin()->second.front();
        Polyline forward;
        tracePath(start, segments, forward);
        EdgeSegment other;
        int currentEnd = 0, nextEnd = 0;
        // `start` has left the store, but its copy still knows its neighbours. A closed contour is
        // used up by now, so nothing is found.
        if (getNeighbor(start, other, currentEnd, nextEnd, segments)) {
            // The trace started inside an open contour: the other side, reversed, goes in front.
            Polyline backward;
            tracePath(other, segments, backward);
            if (!backward.empty()) backward.erase(backward.begin());
            std::reverse(backward.begin(), backward.end());
            backward.insert(backward.end(), forward.begin(), forward.end());
            contours.push_back(std::move(backward));
        } else {
            contours.push_back(std::move(forward));
        }
    }
}

void MarchingSquares::tracePath(EdgeSegment const& start, SegmentStore& segments, Polyline& path) {
    EdgeSegment current = start;
    int currentEnd = 0, nextEnd = 0;
    bool first = true;
    while (true) {
        if (auto cell = segments.find(current.cellIndex); cell != segments.end()) {
            std::vector<EdgeSegment>& pieces = cell->second;
            // The whole entry goes with its last piece; otherwise the loop in `run` would not end.
            if (pieces.size() == 1) {
                segments.erase(cell);
            } else {
                // A saddle's two pieces have no side in common, so the sides identify the one to
                // remove.
                auto same = std::find_if(pieces.begin(), pieces.end(), [&](EdgeSegment const& piece) {
                    return piece.edges == current.edges;
                });
                if (same != pieces.end()) pieces.erase(same);
            }
        }
        // `getNeighbor` overwrites `current`, while the points of the piece being left are still
        // needed.
        EdgeSegment const previous = current;
        if (getNeighbor(previous, current, currentEnd, nextEnd, segments)) {
            // The first piece also gives the end the trace moves away from; later pieces add only
            // their exit point, so a shared crossing is not written twice.
            if (first) path.push_back(previous.points[std::size_t(1 - currentEnd)]);
            path.push_back(previous.points[std::size_t(currentEnd)]);
            first = false;
            continue;
        }
        if (first) {
            path.push_back(previous.points[0]);
            path.push_back(previous.points[1]);
        } else {
            // A failed search leaves `nextEnd` at the side this piece was entered by, so the
            // opposite end is the last point. On a closed contour it lies where the path began, so
            // the start point is repeated.
            path.push_back(previous.points[std::size_t(1 - nextEnd)]);
        }
        return;
    }
}

bool MarchingSquares::getNeighbor(EdgeSegment const& current, EdgeSegment& next, int& currentEnd,
                                  int& nextEnd, SegmentStore const& segments) {
    // A contour crosses a side shared by two cells in both of them, so the piece that continues
    // `current` across its side edges[i] is the one piece of the cell across that side that ends
    // on it. Of a saddle's two pieces only one does; the other, even when it is all that is left of
    // the cell, belongs to another stretch of contour and is never joined.
    for (int end = 0; end < 2; ++end) {
        auto cell = segments.find(current.neighborCells[std::size_t(end)]);
        // -1 stands for the grid border, where open contours end.
        if (current.neighborCells[std::size_t(end)] < 0 || cell == segments.end()) continue;
        int const side = oppositeSide(current.edges[std::size_t(end)]);
        for (EdgeSegment const& piece : cell->second) {
            for (int pieceEnd = 0; pieceEnd < 2; ++pieceEnd) {
                if (piece.edges[std::size_t(pieceEnd)] != side) continue;
                next = piece;
                currentEnd = end;
                nextEnd = pieceEnd;
                return true;
            }
        }
    }
    return false;
}

// The template is defined in this source file, so other pixel types need an instantiation here to
// link.
template void MarchingSquares::run<float>(float const*, int, int, double, std::vector<Polyline>&,
                                          Point const&, Point const&, Eigen::Vector2i const&);
template void MarchingSquares::run<unsigned char>(unsigned char const*, int, int, double,
                                                  std::vector<Polyline>&, Point const&, Point const&,
                                                  Eigen::Vector2i const&);
template void MarchingSquares::run<double>(double const*, int, int, double, std::vector<Polyline>&,
                                           Point const&, Point const&, Eigen::Vector2i const&);

}  // namespace Kalvenor
