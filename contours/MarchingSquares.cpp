#include "contours/MarchingSquares.h"

#include <algorithm>
#include <cstdlib>

#include "host/core/log/Log.h"

namespace Kalvenor {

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
        double const t = (isoValue - values[a]) / (values[b] - values[a]);
        return t * positions[b] + (1.0 - t) * positions[a];
    }
};

/// Appends `cellIndex` to the first piece of `neighbour` that crosses side `side` (a single piece
/// takes it without a test).
void linkBack(std::vector<EdgeSegment>& neighbour, int side, int cellIndex) {
    if (neighbour.size() == 1) {
        neighbour.front().neighborCells.push_back(cellIndex);
        return;
    }
    for (EdgeSegment& segment : neighbour) {
        if (segment.edges[0] == side || segment.edges[1] == side) {
            segment.neighborCells.push_back(cellIndex);
            return;
        }
    }
}

bool differByTwo(int a, int b) {
    return std::abs(a - b) == 2;
}

/// Whether an end of `a` and an end of `b` lie on one cell side, opposite in the two cells, at the
/// same crossing point.
bool sharesSide(EdgeSegment const& a, EdgeSegment const& b) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            if (differByTwo(a.edges[std::size_t(i)], b.edges[std::size_t(j)]) &&
                (a.points[std::size_t(i)] - b.points[std::size_t(j)]).norm() <= 1e-6)
                return true;
    return false;
}

}  // namespace

template <typename T>
void MarchingSquares::run(T const* data, int width, int height, double isoValue,
                          std::vector<Polyline>& contours, Point const& origin, Point const& spacing) {
    if (width < 2 || height < 2) return;
    SegmentStore segments;
    int const cellsPerRow = width - 1;
    auto value = [&](int x, int y) {
        return double(data[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    };
    auto position = [&](int x, int y) {
        return Point(double(x) * spacing.x() + origin.x(), double(y) * spacing.y() + origin.y());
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
                above[corner] = cell.values[corner] > isoValue;
                if (above[corner]) caseIndex |= 1 << corner;
            }
            if (caseIndex == 0 || caseIndex == 15) continue;
            int const cellIndex = y * cellsPerRow + x;
            int const left = cellIndex - 1, below = cellIndex - cellsPerRow;

            // The pieces of this cell, each with the neighbour cells already scanned.
            struct Piece {
                int first, second;
                bool linkBelow, linkLeft;
            };
            std::vector<Piece> pieces;
            if (caseIndex == 5 || caseIndex == 10) {
                double const centre =
                    0.25 * (cell.values[0] + cell.values[1] + cell.values[2] + cell.values[3]);
                bool const centreAbove = centre > isoValue;
                if ((caseIndex == 5) == centreAbove) {
                    pieces.push_back({0, 1, y > 0, false});
                    pieces.push_back({2, 3, false, x > 0});
                } else {
                    pieces.push_back({0, 3, y > 0, x > 0});
                    pieces.push_back({1, 2, false, false});
                }
            } else {
                bool const crossesLeft = above[0] != above[3], crossesBelow = above[0] != above[1];
                pieces.push_back({edgeTable[caseIndex][0], edgeTable[caseIndex][1], y > 0 && crossesBelow,
                                  x > 0 && crossesLeft});
            }

            for (Piece const& piece : pieces) {
                EdgeSegment segment;
                segment.cellIndex = cellIndex;
                segment.edges = {std::uint8_t(piece.first), std::uint8_t(piece.second)};
                segment.points = {cell.crossing(piece.first, isoValue),
                                  cell.crossing(piece.second, isoValue)};
                // Single pieces list the left cell before the one below; saddle pieces the reverse.
                bool const single = pieces.size() == 1;
                auto addLeft = [&] {
                    if (!piece.linkLeft) return;
                    segment.neighborCells.push_back(left);
                    if (auto found = segments.find(left); found != segments.end())
                        linkBack(found->second, 1, cellIndex);
                };
                auto addBelow = [&] {
                    if (!piece.linkBelow) return;
                    segment.neighborCells.push_back(below);
                    if (auto found = segments.find(below); found != segments.end())
                        linkBack(found->second, 2, cellIndex);
                };
                if (single) {
                    addLeft();
                    addBelow();
                } else {
                    addBelow();
                    addLeft();
                }
                segments[cellIndex].push_back(std::move(segment));
            }
        }
    }

    while (!segments.empty()) {
        EdgeSegment const start = segments.begin()->second.front();
        Polyline forward;
        tracePath(start, segments, forward);
        EdgeSegment other;
        int currentEnd = 0, nextEnd = 0;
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
            if (pieces.size() == 1) {
                segments.erase(cell);
            } else {
                auto same = std::find_if(pieces.begin(), pieces.end(), [&](EdgeSegment const& piece) {
                    return piece.edges == current.edges;
                });
                if (same != pieces.end()) pieces.erase(same);
            }
        }
        EdgeSegment const previous = current;
        if (getNeighbor(previous, current, currentEnd, nextEnd, segments)) {
            if (first) path.push_back(previous.points[std::size_t(1 - currentEnd)]);
            path.push_back(previous.points[std::size_t(currentEnd)]);
            first = false;
            continue;
        }
        if (first) {
            path.push_back(previous.points[0]);
            path.push_back(previous.points[1]);
        } else {
            path.push_back(previous.points[std::size_t(1 - nextEnd)]);
        }
        return;
    }
}

bool MarchingSquares::getNeighbor(EdgeSegment const& current, EdgeSegment& next, int& currentEnd,
                                  int& nextEnd, SegmentStore const& segments) {
    if (current.neighborCells.empty() || segments.empty()) return false;
    EdgeSegment const* candidate = nullptr;
    for (int cellIndex : current.neighborCells) {
        auto cell = segments.find(cellIndex);
        if (cell == segments.end()) continue;
        if (cell->second.size() == 1) {
            candidate = &cell->second.front();
            break;
        }
        // Of a saddle's two pieces only the one across the side shared with `current` continues it:
        // its end lies on that side, where `current` has an end too. Sides that merely pair up
        // (differ by 2) are not enough: the other piece may sit in the opposite corner.
        for (EdgeSegment const& piece : cell->second) {
            if (sharesSide(current, piece)) {
                candidate = &piece;
                break;
            }
        }
        if (candidate) break;
    }
    if (!candidate) return false;
    next = *candidate;

    int const pairs[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    int matches = 0;
    for (auto const& pair : pairs) {
        if (differByTwo(current.edges[std::size_t(pair[0])], next.edges[std::size_t(pair[1])])) {
            currentEnd = pair[0];
            nextEnd = pair[1];
            ++matches;
        }
    }
    if (matches != 2) return true;
    // Both pieces cross their cells the same way: the ends that meet are the ones at the same point.
    int closeEnds = 0;
    for (auto const& pair : pairs) {
        if ((current.points[std::size_t(pair[0])] - next.points[std::size_t(pair[1])]).norm() <= 1e-6) {
            currentEnd = pair[0];
            nextEnd = pair[1];
            ++closeEnds;
        }
    }
    if (closeEnds != 1) KALVENOR_LOG(Log::Debug, "", "MarchingSquares: Ambiguous case");
    return true;
}

template void MarchingSquares::run<float>(float const*, int, int, double, std::vector<Polyline>&,
                                          Point const&, Point const&);
template void MarchingSquares::run<unsigned char>(unsigned char const*, int, int, double,
                                                  std::vector<Polyline>&, Point const&, Point const&);
template void MarchingSquares::run<double>(double const*, int, int, double, std::vector<Polyline>&,
                                           Point const&, Point const&);

}  // namespace Kalvenor
