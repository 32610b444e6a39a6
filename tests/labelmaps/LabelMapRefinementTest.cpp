/*
 * Paints small label maps by hand, applies operations of LabelMapRefinement to them and compares
 * the pixels with expected values. The refinement edits the given map in place, so tests that
 * expect no change copy the pixels first. Label, frame range, locks and mask are state of the
 * refinement object: they are set before an operation and stay for those that follow. The
 * operations give the tests no result to check, so a refusal is read from a log capture, which
 * must be opened before the call.
 */
#include <gtest/gtest.h>

#include "host/core/log/Log.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/testing/GlTest.h"
#include "labelmaps/LabelMapRefinement.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;
using Seg::LabelMapRefinement;
using Testing::fillBox;
using Testing::fillRect;
using Testing::labelMap;
using Testing::pixels;

namespace {

int at(SharedImageSet const& set, int x, int y, int z = 0, int frame = -1) {
    return Testing::bytesOf(set, frame).value(x, y, z);
}

}  // namespace

TEST(LabelMapRefinement, FrameRangesOutsideTheMapAreRefusedWithTheirReason) {
    struct Case {
        int first;
        int last;
        bool accepted;
        char const* message;
    };
    // With five frames the last frame is exclusive: (0, 5) is accepted and (0, 6) is not. (5, 6)
    // reports the first frame although both are outside, so first is tested before last. A first
    // frame of -1 is accepted even with a last frame of 7, whereas -2 is refused.
    Case const cases[] = {
        {3, 3, false, "Invalid frame range, lastFrame must be bigger than firstFrame"},
        {0, 5, true, nullptr},
        {0, 6, false, "Invalid frame range, lastFrame is outside of the frame range"},
        {5, 6, false, "Invalid frame range, firstFrame is outside of the frame range"},
        {-2, 3, false, "Invalid frame range, firstFrame is outside of the frame range"},
        {-1, 7, true, nullptr},
    };
    auto map = labelMap({4, 4, 1}, 5);
    LabelMapRefinement refinement(nullptr, *map);
    for (Case const& c : cases) {
        Log::ScopedCapture capture;
        EXPECT_EQ(refinement.setAffectedFrames(c.first, c.last), c.accepted) << c.first << ", " << c.last;
        if (c.message) {
            EXPECT_EQ(capture.count(c.message, Log::Error), 1) << c.first << ", " << c.last;
        }
    }
}

TEST(LabelMapRefinement, OperationsWorkOnTheFocusedFrameOrTheChosenRange) {
    auto map = labelMap({6, 6, 1}, 6);
    for (int f = 0; f < 6; ++f) fillRect(*map, f, 2, 2, 3, 3, 1);
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    refinement.dilate(1);
    // One step grows the square by one pixel on each side, corners included: 2 x 2 becomes 4 x 4,
    // so 16.
    EXPECT_EQ(Testing::countOf(*map, 0, 1), 16) << "the focused frame";
    EXPECT_EQ(Testing::countOf(*map, 1, 1), 4);
    ASSERT_TRUE(refinement.setAffectedFrames(2, 5));
    refinement.dilate(1);
    // The range 2 to 5 covers frames 2, 3 and 4. Frame 0 is left out because the first dilation
    // has already grown it.
    for (int f = 1; f < 6; ++f) EXPECT_EQ(Testing::countOf(*map, f, 1), f >= 2 && f < 5 ? 16 : 4) << f;
}

TEST(LabelMapRefinement, TheBackgroundLabelIsRefusedAndNothingChanges) {
    // A refinement whose label was never set must be refused in the same way as one set to 0.
    for (bool setExplicitly : {false, true}) {
        auto map = labelMap({8, 8, 1});
        fillRect(*map, 0, 1, 1, 6, 6, 2);
        fillRect(*map, 0, 3, 3, 4, 4, 0);
        std::vector<int> const before = pixels(*map);
        LabelMapRefinement refinement(nullptr, *map);
        if (setExplicitly) refinement.setAffectedLabel(0);
        Log::ScopedCapture capture;
        refinement.dilate(2);
        refinement.fillHoles();
        refinement.smooth(3, LabelMapRefinement::Median);
        EXPECT_EQ(pixels(*map), before);
        EXPECT_EQ(capture.count("The affected label must not be 0", Log::Error), 3);
        for (auto const& entry : capture.entries()) EXPECT_EQ(entry.category, "LabelMapRefinement");
    }
}

TEST(LabelMapRefinement, MedianOfThreeDecidesAtFourOfNine) {
    for (int setAround : {4, 5}) {
        auto map = labelMap({7, 7, 1});
        // The first four or five of these neighbours are painted. (3, 3) is not among them, so the
        // centre adds a 0 of its own.
        int const around[][2] = {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {4, 3}};
        for (int i = 0; i < setAround; ++i)
            fillRect(*map, 0, around[i][0], around[i][1], around[i][0], around[i][1], 1);
        LabelMapRefinement refinement(nullptr, *map);
        refinement.setAffectedLabel(1);
        refinement.smooth(3, LabelMapRefinement::Median);
        // The median of nine is the fifth in order: four ones leave a 0 there, five make it 1.
        EXPECT_EQ(at(*map, 3, 3), setAround > 4 ? 1 : 0) << setAround << " of 9 set";
    }
}

TEST(LabelMapRefinement, FillHolesFillsRingsUnlessTheInsideIsLocked) {
    struct Case {
        int inside;
        bool lockInside;
        int expected;
    };
    // An inside of label 2 is filled just like background unless it is locked; locking 0 protects
    // the background too.
    Case const cases[] = {{0, false, 1}, {2, false, 1}, {2, true, 2}, {0, true, 0}};
    for (Case const& c : cases) {
        auto map = labelMap({9, 9, 1});
        fillRect(*map, 0, 2, 2, 6, 6, 1);
        fillRect(*map, 0, 3, 3, 5, 5, static_cast<unsigned char>(c.inside));
        fillRect(*map, 0, 0, 0, 0, 0, 3);  // outside the ring's box: never touched
        LabelMapRefinement refinement(nullptr, *map);
        refinement.setAffectedLabel(1);
        refinement.lockLabel(static_cast<unsigned char>(c.inside), c.lockInside);
        refinement.fillHoles();
        EXPECT_EQ(at(*map, 4, 4), c.expected) << c.inside << (c.lockInside ? " locked" : "");
        EXPECT_EQ(at(*map, 0, 0), 3);
        EXPECT_EQ(at(*map, 7, 7), 0);
    }
}

// The twelve are the left, right, upper and lower neighbours in the voxel's own slice and in the
// slices below and above; the voxels straight below and above are not among them. So the open
// voxel (2, 2, 3) does not open (2, 2, 2), whereas (1, 2, 4) is one column over in the next slice
// and opens (2, 2, 3) to the border.
TEST(LabelMapRefinement, FillHolesInAVolumeUsesTheTwelveInPlaneNeighboursOfThreeSlices) {
    auto map = labelMap({5, 5, 5});
    fillBox(*map, 0, {0, 0, 0}, {4, 4, 4}, 1);
    fillBox(*map, 0, {2, 2, 2}, {2, 2, 3}, 0);  // the hole and the voxel above it
    fillBox(*map, 0, {1, 2, 4}, {1, 2, 4}, 0);  // a border voxel that reaches the one above
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    refinement.fillHoles();
    EXPECT_EQ(at(*map, 2, 2, 2), 1) << "enclosed by its twelve neighbours";
    EXPECT_EQ(at(*map, 2, 2, 3), 0) << "reached from the border";
    EXPECT_EQ(at(*map, 1, 2, 4), 0);
}

TEST(LabelMapRefinement, NonPositiveSizesChangeNothing) {
    auto map = labelMap({8, 8, 1});
    fillRect(*map, 0, 2, 2, 5, 5, 4);
    fillRect(*map, 0, 6, 6, 6, 6, 1);
    std::vector<int> const before = pixels(*map);
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(4);
    refinement.dilate(0);
    refinement.erode(-3);
    EXPECT_EQ(pixels(*map), before);
    refinement.erode(1);
    EXPECT_EQ(Testing::countOf(*map, 0, 4), 4);
    EXPECT_EQ(at(*map, 6, 6), 1) << "other labels are never cleared";
}

TEST(LabelMapRefinement, LockedLabelsAndMaskedPixelsNeverChange) {
    auto map = labelMap({8, 8, 1});
    fillRect(*map, 0, 3, 3, 4, 4, 1);
    fillRect(*map, 0, 5, 3, 5, 4, 2);  // right neighbour column
    fillRect(*map, 0, 2, 3, 2, 4, 3);  // left neighbour column
    auto maskImage = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(8, 8, 1));
    maskImage->fill(1);
    // The value comes first: this sets 0 at x = 3, y = 2, and a 0 in the mask forbids changes
    // there.
    maskImage->setValue(0, 3, 2);  // above the label
    ExplicitMask mask(std::move(maskImage));
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    refinement.lockLabel(2, true);
    refinement.setMask(&mask);
    // One step reaches columns and rows 2 to 5, so each of the four pixels read below would become
    // 1 without lock and mask.
    refinement.dilate(1);
    EXPECT_EQ(at(*map, 5, 3), 2) << "locked";
    EXPECT_EQ(at(*map, 2, 3), 1) << "unlocked labels are taken over";
    EXPECT_EQ(at(*map, 3, 2), 0) << "outside the mask";
    EXPECT_EQ(at(*map, 4, 2), 1);
}

TEST(LabelMapRefinement, AMaskThatDoesNotFitIsReportedAndBlocksTheOperations) {
    auto map = labelMap({8, 8, 1});
    fillRect(*map, 0, 3, 3, 4, 4, 1);
    std::vector<int> const before = pixels(*map);
    ExplicitMask mask(std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(7, 8, 1)));
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    Log::ScopedCapture capture;
    // The misfit is reported at once and remembered: dilate() changes nothing until the mask is
    // removed with null below.
    refinement.setMask(&mask);
    EXPECT_EQ(capture.count("The mask does not fit the label map", Log::Error), 1);
    refinement.dilate(1);
    EXPECT_EQ(pixels(*map), before);
    refinement.setMask(nullptr);
    refinement.dilate(1);
    EXPECT_EQ(Testing::countOf(*map, 0, 1), 16);
}

TEST(LabelMapRefinement, KeepingTheLargestComponentClearsTheOthersToZero) {
    auto map = labelMap({10, 6, 1});
    // The component of 16 pixels outweighs the one of 4; the single pixel of label 2 is no
    // candidate and must stay.
    fillRect(*map, 0, 1, 1, 4, 4, 5);
    fillRect(*map, 0, 7, 1, 8, 2, 5);
    fillRect(*map, 0, 7, 4, 7, 4, 2);
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(5);
    refinement.keepNLargestComponents(1);
    EXPECT_EQ(Testing::countOf(*map, 0, 5), 16);
    EXPECT_EQ(at(*map, 7, 1), 0);
    EXPECT_EQ(at(*map, 7, 4), 2);
}

TEST(LabelMapRefinement, InvalidSmoothingModesAreLoggedPerLabelledFrame) {
    auto map = labelMap({6, 6, 1}, 3);
    fillRect(*map, 0, 1, 1, 2, 2, 1);
    fillRect(*map, 2, 1, 1, 2, 2, 1);
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    // All three frames are in range but frame 1 holds no label 1, so it is passed over without a
    // message and two errors remain.
    ASSERT_TRUE(refinement.setAffectedFrames(0, 3));
    Log::ScopedCapture capture;
    refinement.smooth(3, LabelMapRefinement::SmoothingMode(7));
    EXPECT_EQ(capture.count("Invalid Smoothing mode", Log::Error), 2);
}

class LabelMapRefinementGl : public GlTest {};

TEST_F(LabelMapRefinementGl, FilterSmoothingRemovesSpecksAndKeepsTheBody) {
    auto map = labelMap({16, 16, 1});
    fillRect(*map, 0, 3, 3, 11, 11, 1);
    // A single pixel with two empty rows and columns between it and the body.
    fillRect(*map, 0, 14, 14, 14, 14, 1);
    LabelMapRefinement refinement(nullptr, *map);
    refinement.setAffectedLabel(1);
    refinement.smooth(2, LabelMapRefinement::Filter);
    EXPECT_EQ(at(*map, 14, 14), 0);
    EXPECT_EQ(at(*map, 7, 7), 1);
    EXPECT_EQ(at(*map, 3, 7), 1) << "a straight edge stays";
}

namespace {

/// An image of a bright 8 x 8 square (rows and columns 6 to 13) on a dark background, and a label
/// map whose label 1 covers the square shifted by two pixels up and left.
struct MisplacedLabel {
    std::unique_ptr<SharedImageSet> image = Testing::labelMap({20, 20, 1});
    std::unique_ptr<SharedImageSet> map = Testing::labelMap({20, 20, 1});
    MisplacedLabel() {
        image->setModality(0);
        Testing::fillRect(*image, 0, 0, 0, 19, 19, 20);
        Testing::fillRect(*image, 0, 6, 6, 13, 13, 220);
        Testing::fillRect(*map, 0, 4, 4, 11, 11, 1);
    }
};

}  // namespace

// The label covers 4 to 11 and the square 6 to 13, so a refinement of size 2 spans the gap. The
// points are picked by region: (4, 4) is label alone, (12, 8) square alone, (8, 8) both and (17,
// 17) neither.
TEST(LabelMapRefinement, ImageBasedRefinementMovesTheBorderOntoTheImageEdge) {
    MisplacedLabel scene;
    LabelMapRefinement refinement(scene.image.get(), *scene.map);
    refinement.setAffectedLabel(1);
    refinement.imageBasedRefinement(2);
    EXPECT_EQ(at(*scene.map, 4, 4), 0) << "dark, was labelled";
    EXPECT_EQ(at(*scene.map, 12, 8), 1) << "bright, was not labelled";
    EXPECT_EQ(at(*scene.map, 8, 8), 1);
    EXPECT_EQ(at(*scene.map, 17, 17), 0);
}

TEST(LabelMapRefinement, ImageBasedRefinementIsRefusedWithoutAFittingImageOrForWatershedValues) {
    struct Case {
        char const* name;
        bool withImage;
        int label;
        Eigen::Vector3i imageSize;
        char const* message;
    };
    Case const cases[] = {
        {"no image", false, 1, {20, 20, 1}, "imageBaseRefinement can only be executed when an image is set"},
        {"label 253", true, 253, {20, 20, 1}, "Labels from 253 on"},
        {"an image of another size", true, 1, {20, 19, 1}, "The image has no frame of the label map's size"},
    };
    for (Case const& c : cases) {
        MisplacedLabel scene;
        auto other = Testing::labelMap(c.imageSize);
        // Puts the case's label on the map, so that the refusal cannot come from a label that is
        // absent.
        Testing::fillRect(*scene.map, 0, 3, 3, 8, 8, static_cast<unsigned char>(c.label));
        std::vector<int> const before = pixels(*scene.map);
        // A height other than 20 marks the case that needs the misfitting image; the others name
        // the scene's own.
        SharedImageSet const* image = c.imageSize.y() == 20 ? scene.image.get() : other.get();
        LabelMapRefinement refinement(c.withImage ? image : nullptr, *scene.map);
        refinement.setAffectedLabel(static_cast<unsigned char>(c.label));
        Log::ScopedCapture capture;
        refinement.imageBasedRefinement(2);
        EXPECT_EQ(capture.count(c.message, Log::Error), 1) << c.name;
        EXPECT_EQ(pixels(*scene.map), before) << c.name;
    }
}
