/*
 * Numbers every voxel by its position, cuts the volume into slices along each axis, and checks
 * pixels, spacing and world positions against values worked out by hand. The slices are then
 * stacked again along the same axis and must give back the original voxels, spacing and matrix.
 * Because a value spells out its x, y and z, a swapped axis or reversed order shows as a wrong
 * number. The last test covers the status codes for refused input and an explicit slice spacing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/imageproc/CombineImagesAsVolumeAlgorithm.h"
#include "host/imageproc/ExtractImagesFromVolumeAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::filledSet;

namespace {

/// A 4 x 3 x 2 volume whose voxel (x, y, z) holds 100 z + 10 y + x; spacing (0.5, 0.75, 1.25).
std::unique_ptr<SharedImageSet> numberedVolume() {
    return filledSet<unsigned short>(
        {4, 3, 2}, [](int x, int y, int z) { return 100 * z + 10 * y + x; }, 2);
}

// A failed status is only recorded, since a fatal assertion cannot be used in a function that
// returns a value; callers therefore check the returned pointer before using it.
std::unique_ptr<SharedImageSet> extract(SharedImageSet& volume, int axis) {
    ExtractImagesFromVolumeAlgorithm extraction(&volume);
    extraction.axis.setValue(axis);
    extraction.compute();
    EXPECT_EQ(extraction.status(), 0);
    return extraction.takeOutput().extractFirstImage();
}

}  // namespace

TEST(ExtractImagesFromVolumeAlgorithm, CutsSlicesAlongEachAxisInOrderWithTheirWorldPositions) {
    struct Case {
        int axis;
        int count;
        Eigen::Vector3i sliceDims;
        Eigen::Vector3d sliceSpacing;
        std::vector<double> slice1;
    };
    // In-plane axes keep their order and the cut axis comes last. For axis 0, slice 1 fixes x = 1
    // and y runs fastest: (1, 0, 0) is 1, (1, 1, 0) is 11, and (1, 0, 1) is 101.
    Case const cases[] = {
        {0, 4, {3, 2, 1}, {0.75, 1.25, 0.5}, {1, 11, 21, 101, 111, 121}},
        {1, 3, {4, 2, 1}, {0.5, 1.25, 0.75}, {10, 11, 12, 13, 110, 111, 112, 113}},
        {2, 2, {4, 3, 1}, {0.5, 0.75, 1.25}, {100, 101, 102, 103, 110, 111, 112, 113, 120, 121, 122, 123}},
    };
    auto volume = numberedVolume();
    SharedImage const& frame = *volume->get();
    for (Case const& c : cases) {
        auto slices = extract(*volume, c.axis);
        ASSERT_TRUE(slices);
        ASSERT_EQ(slices->size(), c.count) << c.axis;
        EXPECT_EQ(slices->img(1)->dimensions(), c.sliceDims) << c.axis;
        EXPECT_TRUE(slices->img(1)->spacing().isApprox(c.sliceSpacing)) << c.axis;
        EXPECT_EQ(elements(*slices->mem(1)), c.slice1) << c.axis;
        // Pixel (1, 1) of slice 1 lies where the volume's voxel with those coordinates lies.
        Eigen::Vector3d voxel = Eigen::Vector3d::Ones();
        // The slice index supplies the coordinate along the cut axis, so the voxel is (1, 1, 1)
        // for all three axes.
        EXPECT_TRUE(slices->get(1)->pixelToWorld({1, 1, 0}).isApprox(frame.pixelToWorld(voxel))) << c.axis;
    }
}

TEST(CombineImagesAsVolumeAlgorithm, PutsExtractedSlicesBackIntoTheVolume) {
    auto volume = numberedVolume();
    for (int axis = 0; axis < 3; ++axis) {
        auto slices = extract(*volume, axis);
        std::vector<SharedImage*> frames;
        for (int i = 0; i < slices->size(); ++i) frames.push_back(slices->get(i));
        // With 0.0 the slice distance has to come from the frames: 0.5 for axis 0, as the spacing
        // check below expects.
        CombineImagesAsVolumeAlgorithm combination(frames, 0.0);
        combination.axis.setValue(axis);
        combination.compute();
        ASSERT_EQ(combination.status(), 0) << axis;
        auto combined = combination.takeOutput().extractFirstImage();
        ASSERT_TRUE(combined) << axis;
        EXPECT_EQ(elements(*combined->mem()), elements(*volume->mem())) << axis;
        EXPECT_TRUE(combined->img()->spacing().isApprox(volume->img()->spacing())) << axis;
        EXPECT_TRUE(combined->get()->matrix().isApprox(volume->get()->matrix())) << axis;
    }
}

TEST(CombineImagesAsVolumeAlgorithm, RefusesMismatchedFramesAndBadSettings) {
    auto a = filledSet<unsigned char>({4, 3, 1}, [](int, int, int) { return 1; });
    auto b = filledSet<unsigned char>({4, 4, 1}, [](int, int, int) { return 2; });
    CombineImagesAsVolumeAlgorithm mismatched({a->get(), b->get()}, 0.0);
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), 2);
    EXPECT_TRUE(mismatched.takeOutput().empty());

    CombineImagesAsVolumeAlgorithm badAxis({a->get(), a->get()}, 0.0);
    // One past the last axis, 2; the frames themselves match, so only the axis can be refused.
    badAxis.axis.setValue(3);
    badAxis.compute();
    EXPECT_EQ(badAxis.status(), 2);

    CombineImagesAsVolumeAlgorithm none({}, 0.0);
    none.compute();
    EXPECT_EQ(none.status(), 3);

    CombineImagesAsVolumeAlgorithm spaced({a->get(), a->get()}, 4.0);
    spaced.compute();
    ASSERT_EQ(spaced.status(), 0);
    EXPECT_DOUBLE_EQ(spaced.takeOutput().extractFirstImage()->img()->spacing().z(), 4.0);
}
