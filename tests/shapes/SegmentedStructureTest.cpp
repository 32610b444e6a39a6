/*
 * Exercises the structures that place measuring markers on a segmented shape: a line or an ellipse
 * with a reference frame, and a blob described by its outline. Input is a label map or a list of
 * points; construction fits the reference or samples the outline, and markers, axes and contours
 * are then asked for by index. A marker is a pair of points facing each other across the
 * structure, and its position t sweeps the extent from -1 to 1. Unsupported indices and empty
 * input give zero pairs or empty lists, in several cases with a log message, which the tests count
 * through a capture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "shapes/SegmentedStructure.h"
#include "tests/shapes/ShapesTestSupport.h"

using namespace Kalvenor;
using namespace Kalvenor::Seg;
using ShapesTesting::labelMap;

namespace {

/// A band 3 pixels thick (rows 3 to 5, columns 1 to 10) in a 12 x 9 map turned within the x-y plane.
std::unique_ptr<SharedImageSet> band() {
    return labelMap(
        12, 9, [](int x, int y) { return y >= 3 && y <= 5 && x >= 1 && x <= 10 ? 1 : 0; }, {1.0, 1.0, 1.0},
        ShapesTesting::inPlaneMatrix());
}

// A tolerance of 0 accepts exact zeros only, so a marker that merely lies close to the origin does
// not pass for a missing one.
bool isZeroPair(PointPair const& pair) {
    return pair.first.isZero(0.0) && pair.second.isZero(0.0);
}

// A 4 x 2 rectangle whose first point is repeated at the end. The repetition matters: the blob
// does not add the closing segment itself.
std::vector<Eigen::Vector3d> square() {
    return {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {0, 0, 0}};
}

}  // namespace

TEST(SegmentedLine2DStructure, MarkerMeasuresTheBandAcrossItsLine) {
    auto labels = band();
    SharedImage const& image = *labels->get(0);
    SegmentedLine2DStructure const line(&image, 1, 0.0);
    ASSERT_TRUE(line.isOk());
    EXPECT_EQ(line.numMarkers(), 1);
    EXPECT_EQ(line.numAxes(), 1);
    // The boundary lists of a line can still be read with contour(0) and contour(1); they are just
    // not counted here.
    EXPECT_EQ(line.numContours(), 0);

    // The axis runs along the middle row between the end pixels.
    PointPair const axis = line.axis(0);
    Eigen::Vector3d const left = image.pixelToWorld({1, 4, 0}), right = image.pixelToWorld({10, 4, 0});
    // The fit may run along the band in either direction, so both orders of the end pixels are
    // accepted.
    EXPECT_TRUE((axis.first.isApprox(left, 1e-9) && axis.second.isApprox(right, 1e-9)) ||
                (axis.first.isApprox(right, 1e-9) && axis.second.isApprox(left, 1e-9)));

    // Across the band the outer rows' centres lie two pixels apart; t = -1, 0, 1 sweep the axis.
    for (double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        PointPair const marker = line.markers(0, t);
        EXPECT_NEAR((marker.first - marker.second).norm(), 2.0, 1e-9) << t;
        Eigen::Vector3d const middle = 0.5 * (marker.first + marker.second);
        // Maps t from -1..1 to a fraction 0..1 of the axis: on the 9 long axis, t = 0.5 lies 0.75
        // * 9 = 6.75 from its first end.
        Eigen::Vector3d const expected = axis.first + 0.5 * (t + 1.0) * (axis.second - axis.first);
        EXPECT_LT((middle - expected).norm(), 1e-9) << t;
    }
}

TEST(SegmentedLine2DStructure, MarginNarrowsMarkersAndAxis) {
    auto labels = band();
    SegmentedLine2DStructure const narrowed(labels->get(0), 1, 2.0);
    // The axis is 9 long and the margin comes off both ends: 9 - 2 * 2 = 5.
    EXPECT_NEAR((narrowed.axis(0).second - narrowed.axis(0).first).norm(), 5.0, 1e-9);
    SegmentedLine2DStructure const collapsed(labels->get(0), 1, 4.5);
    // Twice 4.5 uses up the whole length, so the axis shrinks to a point and t no longer moves the
    // marker.
    EXPECT_NEAR((collapsed.axis(0).second - collapsed.axis(0).first).norm(), 0.0, 1e-12);
    EXPECT_TRUE(collapsed.markers(0, -1.0).first.isApprox(collapsed.markers(0, 1.0).first));
}

TEST(SegmentedLine2DStructure, ContoursAreTheLocalBoundaryLists) {
    auto labels = band();
    SegmentedLine2DStructure const line(labels->get(0), 1, 0.0);
    std::vector<Eigen::Vector3d> const top = line.contour(0), bottom = line.contour(1);
    EXPECT_TRUE(line.contour(2).empty());
    // Rows 3 and 5 entirely, and the two end pixels of row 4 (on the line: bottom).
    EXPECT_EQ(top.size(), 10u);
    EXPECT_EQ(bottom.size(), 12u);
    // The list is ordered by local x; equal values are allowed.
    for (std::size_t i = 1; i < top.size(); ++i) EXPECT_LE(top[i - 1].x(), top[i].x());
    for (Eigen::Vector3d const& p : top) EXPECT_NEAR(p.y(), 1.0, 1e-9) << "local, not world";
}

TEST(SegmentedLine2DStructure, OuterRowsAndColumnsAreNeverBoundary) {
    // The band lies on row 0; only its lower row can enter the lists.
    auto labels = labelMap(10, 6, [](int x, int y) { return y <= 1 && x >= 2 && x <= 7 ? 1 : 0; });
    SegmentedLine2DStructure const line(labels->get(0), 1, 0.0);
    // Each row of the band has 6 pixels, and row 0 is left out as the edge of the map. The sizes
    // are added because the test leaves open on which side of the line row 1 falls.
    EXPECT_EQ(line.contour(0).size() + line.contour(1).size(), 6u);
}

TEST(SegmentedStructureWithReference, MissingSideFallsBackToTheFrameOrigin) {
    Line2DReferenceShape const reference(std::vector<Eigen::Vector2d>{{0, 0}, {10, 0}});
    // All points above the line: the bottom list stays empty.
    SegmentedLine2DStructure const line(reference, {{1, 1, 0}, {5, 2, 0}, {9, 1, 0}});
    Log::ScopedCapture capture;
    PointPair const marker = line.markers(0, 0.0);
    EXPECT_EQ(capture.count("Empty contour in getMarker", Log::Warning), 1);
    EXPECT_TRUE(marker.first.isApprox(Eigen::Vector3d(5, 2, 0)));
    EXPECT_TRUE(marker.second.isApprox(reference.localToWorld(Eigen::Vector3d::Zero())));
    // Beyond the last point the marker follows the last two points.
    EXPECT_TRUE(line.markers(0, 1.0).first.isApprox(Eigen::Vector3d(10, 0.75, 0)));
}

TEST(SegmentedStructure, IndicesAStructureLacksGiveNothing) {
    auto labels = band();
    SegmentedLine2DStructure const line(labels->get(0), 1, 0.0);
    Log::ScopedCapture capture;
    // The line has one marker and one axis, so index 1 is already out of range, and so is a
    // negative index.
    EXPECT_TRUE(isZeroPair(line.markers(1, 0.0)));
    EXPECT_TRUE(isZeroPair(line.markers(-1, 0.0)));
    EXPECT_TRUE(isZeroPair(line.axis(1)));
    SegmentedBlob const blob(square());
    EXPECT_TRUE(isZeroPair(blob.markers(2, 0.5)));
    EXPECT_EQ(capture.count("Markers 2 are not implemented for Blob reference", Log::Error), 1);
    EXPECT_TRUE(isZeroPair(blob.axis(0)));
    EXPECT_TRUE(blob.contour(1).empty());
    // The given points come back unchanged and in order, including the repeated closing point.
    EXPECT_EQ(blob.contour(0), square());
}

TEST(SegmentedEllipseStructure, MarkerMeasuresTheRingAcrossTheEllipse) {
    auto labels = labelMap(40, 34, ShapesTesting::ring({19.5, 16.5}, 8.0, 12.0, 1.25), {1, 1, 1},
                           ShapesTesting::inPlaneMatrix());
    SegmentedEllipseStructure const ellipse(labels->get(0), 1, 0.0);
    ASSERT_TRUE(ellipse.isOk());
    EXPECT_EQ(ellipse.numMarkers(), 1);
    EXPECT_EQ(ellipse.numAxes(), 0);
    EXPECT_EQ(ellipse.numContours(), 0);
    EXPECT_NEAR(ellipse.reference().lowerBound(0), -ShapesTesting::kPi, 0.1);
    // The positions stay short of -1 and 1, where the angle range of the closed ring meets itself
    // near ±π.
    for (double t : {-0.75, -0.25, 0.0, 0.4, 0.8}) {
        PointPair const marker = ellipse.markers(0, t);
        // The ring is 4 to 5 pixels thick between boundary pixel centres; outside first.
        double const thickness = (marker.first - marker.second).norm();
        // The ring measures 12 - 8 = 4 pixels along y and 4 * 1.25 = 5 along x. The limits are
        // wider because the marker ends follow boundary pixel centres, which step unevenly round
        // the ellipse.
        EXPECT_GT(thickness, 2.5) << t;
        EXPECT_LT(thickness, 6.0) << t;
        double const outer = ellipse.reference().worldToLocal(marker.first).y();
        double const inner = ellipse.reference().worldToLocal(marker.second).y();
        EXPECT_GT(outer, 0.0);
        EXPECT_LE(inner, 0.0);
    }
}

TEST(SegmentedBlob, CalipersSweepTheBoundingBox) {
    SegmentedBlob const blob(square());
    ASSERT_TRUE(blob.isOk());
    EXPECT_EQ(blob.numMarkers(), 2);
    EXPECT_EQ(blob.numAxes(), 0);
    EXPECT_EQ(blob.numContours(), 1);
    // Marker 0 is a vertical caliper at x = 2 + 2t, marker 1 a horizontal one at y = 1 + t, and
    // the end with the smaller coordinate comes first. For example, t = -0.5 puts marker 1 at y =
    // 0.5, from x = 0 to x = 4.
    struct Case {
        int index;
        double t;
        Eigen::Vector3d first, second;
    } const cases[] = {
        {0, 0.0, {2, 0, 0}, {2, 2, 0}}, {0, -1.0, {0, 0, 0}, {0, 2, 0}}, {0, 1.0, {4, 0, 0}, {4, 2, 0}},
        {1, 0.0, {0, 1, 0}, {4, 1, 0}}, {1, 1.0, {0, 2, 0}, {4, 2, 0}},  {1, -0.5, {0, 0.5, 0}, {4, 0.5, 0}},
    };
    for (Case const& c : cases) {
        PointPair const marker = blob.markers(c.index, c.t);
        // isApprox is relative to the size of the vectors, so an expected zero vector is matched
        // by exact zeros only. Keep that in mind when adding cases at the origin.
        EXPECT_TRUE(marker.first.isApprox(c.first))
            << c.index << " " << c.t << ": " << marker.first.transpose();
        EXPECT_TRUE(marker.second.isApprox(c.second))
            << c.index << " " << c.t << ": " << marker.second.transpose();
    }
    // Beyond the box no segment is met.
    PointPair const outside = blob.markers(0, 1.5);
    // t = 1.5 asks for x = 2 + 2 * 1.5 = 5, past the right side at 4. With no crossing found, the
    // ends hold the extreme values of a minimum and maximum search, so callers must keep t within
    // -1 to 1 to get usable points.
    EXPECT_EQ(outside.first.y(), std::numeric_limits<double>::max());
    EXPECT_EQ(outside.second.y(), -std::numeric_limits<double>::max());
}

TEST(SegmentedBlob, ClosingSegmentIsNotUsed) {
    // Without the closing point the left side x = 0 is missing.
    SegmentedBlob const open({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}});
    // At y = 1 only the right side x = 4 is crossed, so both ends fall on the same point; the
    // closed square gives x = 0 and x = 4 here.
    PointPair const marker = open.markers(1, 0.0);
    EXPECT_TRUE(marker.first.isApprox(Eigen::Vector3d(4, 1, 0))) << marker.first.transpose();
    EXPECT_TRUE(marker.second.isApprox(Eigen::Vector3d(4, 1, 0)));
}

TEST(SegmentedBlob, EmptyAndShortContours) {
    {
        Log::ScopedCapture capture;
        SegmentedBlob const empty(std::vector<Eigen::Vector3d>{});
        EXPECT_FALSE(empty.isOk());
        EXPECT_EQ(empty.numMarkers(), 0);
        EXPECT_EQ(empty.numContours(), 0);
        EXPECT_EQ(capture.count("Got an empty list of points for fitting the reference", Log::Warning), 1);
        EXPECT_TRUE(isZeroPair(empty.markers(0, 0.0)));
        EXPECT_TRUE(empty.contour(0).empty());
    }
    // One point is enough for isOk(), but it forms no segment for a caliper to cross, so asking
    // for a marker still warns and gives zeros.
    SegmentedBlob single({{1, 2, 3}});
    EXPECT_TRUE(single.isOk());
    Log::ScopedCapture capture;
    EXPECT_TRUE(isZeroPair(single.markers(1, 0.0)));
    EXPECT_EQ(capture.count("Cannot put marker on empty contour", Log::Warning), 1);
    // A later empty list keeps what the blob held.
    single.constructFromContour({});
    // isOk() reports on the latest construction, while the counts follow the contour still held. A
    // blob with markers is therefore not necessarily ok.
    EXPECT_FALSE(single.isOk());
    EXPECT_EQ(single.numMarkers(), 2);
    EXPECT_EQ(single.contour(0).size(), 1u);
}

TEST(SegmentedBlob, FromALabelMapFollowsTheOutlineInTheWorld) {
    // A 6 x 4 block in a turned 10 x 8 map: the outline runs between the block's pixel centres and
    // its unlabelled neighbours, so its bounding box is the block's extent less the cut corners.
    auto labels = labelMap(
        10, 8, [](int x, int y) { return x >= 2 && x <= 7 && y >= 2 && y <= 5 ? 1 : 0; }, {1.0, 1.0, 1.0},
        ShapesTesting::inPlaneMatrix());
    SharedImage const& image = *labels->get(0);
    SegmentedBlob const blob(&image, 1);
    ASSERT_TRUE(blob.isOk());
    EXPECT_EQ(blob.numMarkers(), 2);
    EXPECT_EQ(blob.numContours(), 1);
    std::vector<Eigen::Vector3d> const outline = blob.contour(0);
    // 16 + 2 sqrt(2) long, a sample about every 4 mm.
    EXPECT_EQ(outline.size(), 5u);
    ASSERT_FALSE(outline.empty());
    EXPECT_LT((outline.front() - outline.back()).norm(), 1e-9) << "once around";
    // The first point lies left of the first labelled pixel.
    EXPECT_LT((outline.front() - image.pixelToWorld({1.5, 2.0, 0.0})).norm(), 1e-9);
    // Every sample lies on the boundary band between the pixel centres of the block and its frame.
    Eigen::Matrix4d const toPixel = image.matrixToWorld().inverse();
    for (Eigen::Vector3d const& point : outline) {
        Eigen::Vector4d const local = toPixel * Eigen::Vector4d(point.x(), point.y(), point.z(), 1.0);
        EXPECT_NEAR(local.z(), 0.0, 1e-9);
        // These coordinates count from the middle of the map, not from pixel (0, 0). Columns 2 to
        // 7 lie at -2.5 to 2.5 and rows 2 to 5 at -1.5 to 1.5; half a pixel more gives 3 and 2,
        // plus a little slack.
        EXPECT_LE(std::abs(local.x()), 3.1);
        EXPECT_LE(std::abs(local.y()), 2.1);
    }
}

TEST(SegmentedBlob, FromALabelMapWithTwoRegionsKeepsTheLongerOutline) {
    auto labels = labelMap(12, 12, [](int x, int y) {
        return (x == 2 && y == 2) || (x >= 3 && x <= 9 && y >= 5 && y <= 10) ? 1 : 0;
    });
    Log::ScopedCapture capture;
    SegmentedBlob const blob(labels->get(0), 1);
    EXPECT_EQ(capture.count("Multiple contours have been found - only considering the largest", Log::Warning),
              1);
    ASSERT_TRUE(blob.isOk());
    // The calipers span the big block only.
    PointPair const vertical = blob.markers(0, 0.0);
    // The block's upper edge is at row 4.5, which is y = 4.5 - 5.5 = -1, while the single pixel's
    // outline stays between -4 and -3. The outline is 6 high, but chords between samples may cut
    // inside it, so the next limit is only 4.
    EXPECT_GT(vertical.first.y(), -1.5) << "not the single pixel's";
    EXPECT_GT((vertical.second - vertical.first).norm(), 4.0);
}

TEST(SegmentedBlob, OnePixelGivesOneSampleAtTheStart) {
    auto labels = labelMap(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 1 : 0; });
    SegmentedBlob const blob(labels->get(0), 1);
    ASSERT_TRUE(blob.isOk());
    std::vector<Eigen::Vector3d> const outline = blob.contour(0);
    // The outline is a diamond of length 4 * sqrt(0.5) = 2.83, shorter than one sampling step of
    // about 4. A single sample leaves no gap to divide the length by, hence the check for finite
    // coordinates.
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_TRUE(std::isfinite(outline[0].x()) && std::isfinite(outline[0].y()));
    // Pixel (2, 2) is the middle of the 5 x 5 map and sits at the world origin; the outline starts
    // half a pixel to its left.
    EXPECT_LT((outline[0] - Eigen::Vector3d(-0.5, 0.0, 0.0)).norm(), 1e-9);

    Log::ScopedCapture capture;
    // No pixel carries label 3, which ends in the same state and warning as an empty list of
    // points.
    SegmentedBlob const absent(labels->get(0), 3);
    EXPECT_FALSE(absent.isOk());
    EXPECT_EQ(absent.numContours(), 0);
    EXPECT_EQ(capture.count("Got an empty list of points for fitting the reference", Log::Warning), 1);
}
