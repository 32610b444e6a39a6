#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "contours/MarchingSquares.h"

using namespace Kalvenor;

namespace {

using Point = MarchingSquares::Point;
using Polyline = MarchingSquares::Polyline;

/// A w x h grid of zeros with 1 at the given pixels.
std::vector<float> grid(int w, int h, std::vector<std::pair<int, int>> const& ones) {
    std::vector<float> values(std::size_t(w * h), 0.0f);
    for (auto const& [x, y] : ones) values[std::size_t(y * w + x)] = 1.0f;
    return values;
}

std::vector<Polyline> trace(std::vector<float> const& values, int w, int h, Point origin = {0, 0},
                            Point spacing = {1, 1}) {
    std::vector<Polyline> contours;
    MarchingSquares().run(values.data(), w, h, 0.5, contours, origin, spacing);
    return contours;
}

void expectPoints(Polyline const& actual, std::vector<Point> const& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_LT((actual[i] - expected[i]).norm(), 1e-12) << "point " << i << ": " << actual[i].transpose();
}

}  // namespace

// One inner pixel: a closed diamond of five points, in the grid's frame for any origin and spacing.
TEST(MarchingSquares, SinglePixelGivesFivePoints) {
    struct Case {
        Point origin, spacing;
    };
    for (Case const& c : {Case{{0, 0}, {1, 1}}, Case{{-3.5, 2.0}, {0.5, 2.0}}}) {
        auto const contours = trace(grid(5, 5, {{2, 3}}), 5, 5, c.origin, c.spacing);
        ASSERT_EQ(contours.size(), 1u);
        std::vector<Point> expected;
        for (Point const& p : {Point(1.5, 3), Point(2, 2.5), Point(2.5, 3), Point(2, 3.5), Point(1.5, 3)})
            expected.push_back(p.cwiseProduct(c.spacing) + c.origin);
        expectPoints(contours[0], expected);
    }
}

// Two pixels meeting at a corner make a saddle cell whose centre equals the iso value, so the pixels
// stay apart: each gets its own closed outline, the first one's in the order of its lowest cell.
TEST(MarchingSquares, SaddleOfTwoPixelsGivesTwoClosedOutlines) {
    auto const contours = trace(grid(4, 4, {{1, 1}, {2, 2}}), 4, 4);
    ASSERT_EQ(contours.size(), 2u);
    expectPoints(contours[0], {{0.5, 1}, {1, 0.5}, {1.5, 1}, {1, 1.5}, {0.5, 1}});
    expectPoints(contours[1], {{1.5, 2}, {2, 1.5}, {2.5, 2}, {2, 2.5}, {1.5, 2}});
}

// A ring gives its outer and its inner outline, the outer one first, both closed.
TEST(MarchingSquares, RingGivesOuterThenInnerContour) {
    std::vector<std::pair<int, int>> ring;
    for (int y = 1; y <= 5; ++y)
        for (int x = 1; x <= 5; ++x)
            if (x == 1 || x == 5 || y == 1 || y == 5) ring.emplace_back(x, y);
    auto const contours = trace(grid(7, 7, ring), 7, 7);
    ASSERT_EQ(contours.size(), 2u);
    for (Polyline const& contour : contours) EXPECT_LT((contour.front() - contour.back()).norm(), 1e-12);
    auto extent = [](Polyline const& contour) {
        double low = 1e9, high = -1e9;
        for (Point const& p : contour) low = std::min(low, p.x()), high = std::max(high, p.x());
        return high - low;
    };
    EXPECT_DOUBLE_EQ(extent(contours[0]), 5.0);  // outer: x from 0.5 to 5.5
    EXPECT_DOUBLE_EQ(extent(contours[1]), 3.0);  // inner: x from 1.5 to 4.5
    EXPECT_EQ(contours[0].size(), 21u);
    EXPECT_EQ(contours[1].size(), 13u);
}

// A region touching the border is one open polyline from border to border, even when the trace
// starts in its middle; separate regions come in the order of their lowest cell.
TEST(MarchingSquares, OpenAndSeparateContours) {
    // A column of pixels on the left border, rows 1 to 3, and one pixel apart on the right.
    auto const contours = trace(grid(7, 5, {{0, 1}, {0, 2}, {0, 3}, {5, 2}}), 7, 5);
    ASSERT_EQ(contours.size(), 2u);
    expectPoints(contours[0], {{0, 0.5}, {0.5, 1}, {0.5, 2}, {0.5, 3}, {0, 3.5}});

    // A column hanging from the top border: the lowest cell lies in the middle of the contour, so
    // the trace starts there and the other side is put in front, reversed.
    auto const hanging = trace(grid(5, 4, {{2, 1}, {2, 2}, {2, 3}}), 5, 4);
    ASSERT_EQ(hanging.size(), 1u);
    expectPoints(hanging[0], {{1.5, 3}, {1.5, 2}, {1.5, 1}, {2, 0.5}, {2.5, 1}, {2.5, 2}, {2.5, 3}});
    EXPECT_EQ(contours[1].size(), 5u);
    EXPECT_EQ(contours[1].front(), contours[1].back());
}

// Output is appended; grids below 2 x 2 and grids without a crossing give nothing.
TEST(MarchingSquares, AppendsAndIgnoresDegenerateGrids) {
    std::vector<Polyline> contours = {Polyline{Point(7, 7)}};
    MarchingSquares tracer;
    auto const values = grid(5, 5, {{2, 2}});
    tracer.run(values.data(), 5, 5, 0.5, contours, Point(0, 0), Point(1, 1));
    ASSERT_EQ(contours.size(), 2u);
    EXPECT_EQ(contours[0].front(), Point(7, 7));
    tracer.run(values.data(), 1, 25, 0.5, contours, Point(0, 0), Point(1, 1));
    tracer.run(values.data(), 25, 1, 0.5, contours, Point(0, 0), Point(1, 1));
    auto const flat = grid(3, 3, {});
    tracer.run(flat.data(), 3, 3, 0.5, contours, Point(0, 0), Point(1, 1));
    EXPECT_EQ(contours.size(), 2u);
}

// A saddle whose centre equals the iso value takes the pairing of a centre below it; values
// equal to the iso value are outside.
TEST(MarchingSquares, SaddlePairingFollowsTheCentre) {
    struct Case {
        std::vector<float> values;  // corners 0, 1, 2, 3 as (0,0), (1,0), (0,1), (1,1) of a 2 x 2 grid
        std::array<std::uint8_t, 2> firstEdges;
    };
    // Case 5 (corners 0 and 2 inside): centre 0.5 -> (0, 3) first; centre above -> (0, 1) first.
    // Case 10 (corners 1 and 3 inside): centre 0.5 -> (0, 1) first; centre above -> (0, 3) first.
    for (Case const& c : {Case{{1, 0, 0, 1}, {0, 3}}, Case{{1, 0, 0.4f, 1}, {0, 1}},
                          Case{{0, 1, 1, 0}, {0, 1}}, Case{{0, 1, 1, 0.4f}, {0, 3}}}) {
        std::vector<Polyline> contours;
        MarchingSquares().run(c.values.data(), 2, 2, 0.5, contours, Point(0, 0), Point(1, 1));
        ASSERT_EQ(contours.size(), 2u);
        // The first polyline is the first piece of the cell, from its first side to its second.
        EXPECT_EQ(contours[0].size(), 2u);
        bool const startsBottom = contours[0][0].y() == 0.0 || contours[0][1].y() == 0.0;
        bool const leftSide = contours[0][0].x() == 0.0 || contours[0][1].x() == 0.0;
        EXPECT_TRUE(startsBottom);
        EXPECT_EQ(leftSide, c.firstEdges[1] == 3);
    }
}

// In a grid two pixels wide the cells form one column: pieces stacked in it that both join the
// bottom and top sides meet at their common point.
TEST(MarchingSquares, StackedPiecesJoinInAOneCellWideGrid) {
    // Left column inside across three rows: every cell of column 0 joins sides 0 and 2.
    auto const contours = trace(grid(2, 3, {{0, 0}, {0, 1}, {0, 2}}), 2, 3);
    ASSERT_EQ(contours.size(), 1u);
    expectPoints(contours[0], {{0.5, 0}, {0.5, 1}, {0.5, 2}});
}

// A piece entering a saddle cell continues into the saddle's piece that ends on the shared side,
// not into the first piece whose sides merely pair up with its own; a saddle whose matching piece is
// gone is no continuation even when one piece is left. Here the current piece of cell 0 runs from
// its right side to its left side (edges 1 and 3); the saddle cell 1 to its right holds (0, 1)
// around its lower-right corner and (2, 3) around its upper-left corner, and only (2, 3) ends on the
// shared side.
TEST(MarchingSquares, SaddleContinuesAcrossTheSharedSide) {
    using EdgeSegment = MarchingSquares::EdgeSegment;
    EdgeSegment current;
    current.cellIndex = 0;
    current.neighborCells = {1, -1};
    current.edges = {1, 3};
    current.points = {Point(1.0, 0.5), Point(0.0, 0.5)};
    EdgeSegment lowerRight;
    lowerRight.cellIndex = 1;
    lowerRight.neighborCells = {-1, -1};
    lowerRight.edges = {0, 1};
    lowerRight.points = {Point(1.5, 0.0), Point(2.0, 0.5)};
    EdgeSegment upperLeft;
    upperLeft.cellIndex = 1;
    upperLeft.neighborCells = {-1, 0};
    upperLeft.edges = {2, 3};
    upperLeft.points = {Point(1.5, 1.0), Point(1.0, 0.5)};
    MarchingSquares::SegmentStore store;
    store[1] = {lowerRight, upperLeft};

    EdgeSegment next;
    int currentEnd = -1, nextEnd = -1;
    ASSERT_TRUE(MarchingSquares().getNeighbor(current, next, currentEnd, nextEnd, store));
    EXPECT_EQ(next.edges, upperLeft.edges);
    EXPECT_EQ(currentEnd, 0);
    EXPECT_EQ(nextEnd, 1);

    for (auto const& left :
         {std::vector<EdgeSegment>{lowerRight}, std::vector<EdgeSegment>{lowerRight, lowerRight}}) {
        store[1] = left;
        currentEnd = nextEnd = -1;
        EXPECT_FALSE(MarchingSquares().getNeighbor(current, next, currentEnd, nextEnd, store));
        EXPECT_EQ(currentEnd, -1);
    }
}

namespace {

/// Checks the outlines of a grid as pixel positions (origin 0, spacing 1): each closes on its first
/// point or runs from the grid border to the grid border, each step stays within one cell, and the
/// steps are as many as the pieces of contour in the cells (one per cell that the contour passes,
/// two per saddle cell), so every piece is traced exactly once.
void expectWholeOutlines(std::vector<float> const& values, int w, int h, double iso,
                         std::vector<Polyline> const& contours, std::string const& what) {
    auto onBorder = [&](Point const& p) {
        return p.x() <= 0.0 || p.y() <= 0.0 || p.x() >= w - 1 || p.y() >= h - 1;
    };
    std::size_t steps = 0;
    for (Polyline const& contour : contours) {
        ASSERT_GE(contour.size(), 2u) << what;
        bool const closed = (contour.front() - contour.back()).norm() < 1e-9;
        EXPECT_TRUE(closed || (onBorder(contour.front()) && onBorder(contour.back())))
            << what << ": an outline ends inside the grid at " << contour.front().transpose() << " / "
            << contour.back().transpose();
        for (std::size_t i = 1; i < contour.size(); ++i) {
            Point const step = (contour[i] - contour[i - 1]).cwiseAbs();
            EXPECT_TRUE(step.x() <= 1.0 + 1e-9 && step.y() <= 1.0 + 1e-9)
                << what << ": a step jumps from " << contour[i - 1].transpose() << " to "
                << contour[i].transpose();
        }
        steps += contour.size() - 1;
    }
    std::size_t pieces = 0;
    auto inside = [&](int x, int y) { return double(values[std::size_t(y * w + x)]) > iso; };
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            int const count = inside(x, y) + inside(x + 1, y) + inside(x + 1, y + 1) + inside(x, y + 1);
            bool const saddle = count == 2 && inside(x, y) == inside(x + 1, y + 1);
            pieces += saddle ? 2 : (count % 4 != 0 ? 1 : 0);
        }
    EXPECT_EQ(steps, pieces) << what;
}

}  // namespace

// Random grids are full of saddle cells of both pairings; every outline still closes or runs from
// border to border, step by step, and together the outlines cross every side exactly once. Values
// equal to the iso value put outline points onto pixel centres, where several outlines may touch,
// without joining them.
TEST(MarchingSquares, RandomGridsGiveWholeOutlines) {
    std::mt19937 random(5);
    struct Case {
        std::vector<float> levels;
        double iso;
    };
    for (Case const& c : {Case{{0.0f, 1.0f}, 0.5}, Case{{0.0f, 0.2f, 0.9f, 1.0f}, 0.5},
                          Case{{0.0f, 0.5f, 1.0f}, 0.5}, Case{{0.0f, 1.0f, 1.0f, 2.0f}, 1.0}}) {
        for (int round = 0; round < 200; ++round) {
            int const w = 2 + int(random() % 12), h = 2 + int(random() % 12);
            std::vector<float> values(std::size_t(w * h));
            for (float& v : values) v = c.levels[random() % c.levels.size()];
            std::vector<Polyline> contours;
            MarchingSquares().run(values.data(), w, h, c.iso, contours, Point(0, 0), Point(1, 1));
            expectWholeOutlines(values, w, h, c.iso, contours,
                                std::to_string(w) + " x " + std::to_string(h) + " grid, round " +
                                    std::to_string(round) + ", iso " + std::to_string(c.iso));
            if (::testing::Test::HasFailure()) return;
        }
    }
}
