/*
 * Checks the mask that the structures view computes for one structure: bytes on the grid of its
 * label map, 0 where another structure lies and 1 elsewhere. The fixture provides the GL
 * environment and the plug-in's resources, and each mask is brought into main memory before it is
 * compared. The cases go from a lone structure to neighbours in the same map and then to a second
 * map with its own voxel size and pose.
 */
#include <gtest/gtest.h>

#include "StructuresTestSupport.h"
#include "host/core/resource/Resource.h"
#include "host/testing/GlTest.h"
#include "plugin/Repository_KalvenorSeg.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

class StructuresViewMaskTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // Registered by address, so it is static and stays alive after the test that first created
        // it.
        static Repository_KalvenorSeg repository;
        Resource::addRepository(&repository);
    }

    static std::vector<unsigned char> valuesOf(SharedImage& mask) {
        // Brings the mask's content into main memory before the bytes are read. They are copied
        // out, so the result remains usable when the mask is a temporary of the calling
        // expression.
        mask.sync();
        auto const& bytes = static_cast<TypedImage<unsigned char> const&>(*mask.mem());
        return std::vector<unsigned char>(bytes.pointer(), bytes.pointer() + bytes.elementCount());
    }
};

TEST_F(StructuresViewMaskTest, LoneStructureGivesOnesOnItsGrid) {
    auto labelMap = makeLabelMap({5, 4, 3}, {2});
    Seg::StructuresView view({labelMap.get()});
    auto mask = view.computeOtherLabelsMask(*view.structures()[0], Seg::StructuresView::All);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->descriptor().dimensions(), Eigen::Vector3i(5, 4, 3));
    EXPECT_TRUE(mask->matrix().isApprox(labelMap->get(-1)->matrix()));
    for (unsigned char v : valuesOf(*mask)) ASSERT_EQ(v, 1);
}

TEST_F(StructuresViewMaskTest, OtherStructuresOfSameMapGiveZeros) {
    auto labelMap = makeLabelMap({6, 5, 1}, {1, 2, 3});
    auto& values = voxels(*labelMap);
    values.setValue(1, 0, 0, 0);
    values.setValue(2, 3, 2, 0);
    values.setValue(3, 5, 4, 0);
    labelMap->get(-1)->setDirtyMem();
    Seg::StructuresView view({labelMap.get()});
    Seg::Structure* first = view.structures()[0];
    // Hidden before either mask is computed: All has to ignore this, and VisibleOnly has to obey
    // it.
    view.structures()[2]->setVisible(false);

    // One entry for each of the 6 x 5 pixels, at index x + y * 6: structure 2 at (3, 2) is entry
    // 15 and structure 3 at (5, 4) is entry 29. The pixel of structure 1 itself stays at 1.
    std::vector<unsigned char> expected(30, 1);
    expected[3 + 2 * 6] = 0;
    expected[5 + 4 * 6] = 0;
    EXPECT_EQ(valuesOf(*view.computeOtherLabelsMask(*first, Seg::StructuresView::All)), expected);
    expected[5 + 4 * 6] = 1;  // structure 3 is hidden
    EXPECT_EQ(valuesOf(*view.computeOtherLabelsMask(*first, Seg::StructuresView::VisibleOnly)), expected);
}

TEST_F(StructuresViewMaskTest, OtherLabelMapOnAnotherGridIsResampledThroughWorld) {
    // The reference: 8 x 8 x 4 voxels of 1 mm under matrix variant 1. The other label map has
    // voxels of 2 mm and a different pose, and labels one of its voxels with structure 5.
    auto reference = makeLabelMap({8, 8, 4}, {1}, {1.0, 1.0, 1.0}, 1);
    auto other = makeLabelMap({6, 6, 6}, {5}, {2.0, 2.0, 2.0}, 2);
    // The other voxel that holds the centre of reference voxel (4, 4, 2).
    Eigen::Vector3d const hit =
        other->get(-1)->worldToPixel(reference->get(-1)->pixelToWorld(Eigen::Vector3d(4, 4, 2)));
    // Adding 0.5 and taking the floor picks the nearest voxel centre: 2.4 becomes 2 and 2.6
    // becomes 3.
    Eigen::Vector3i const labelled = (hit.array() + 0.5).floor().cast<int>();
    // Stops the test if the two poses do not overlap here; the write below would otherwise fall
    // outside the 6 x 6 x 6 grid.
    ASSERT_TRUE((labelled.array() >= 0).all() && (labelled.array() < 6).all());
    voxels(*other).setValue(5, labelled.x(), labelled.y(), labelled.z());
    other->get(-1)->setDirtyMem();
    Seg::StructuresView view({reference.get(), other.get()});
    Seg::Structure* structure = view.structuresOf(reference.get())[0];

    std::vector<unsigned char> const mask =
        valuesOf(*view.computeOtherLabelsMask(*structure, Seg::StructuresView::All));
    SharedImage const& refFrame = *reference->get(-1);
    SharedImage const& otherFrame = *other->get(-1);
    int zeros = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Repeats the mapping in double precision as the expected answer: from the
                // reference voxel to world, then into the grid of the other map.
                Eigen::Vector3d const p =
                    otherFrame.worldToPixel(refFrame.pixelToWorld(Eigen::Vector3d(x, y, z)));
                Eigen::Vector3i const nearest = (p.array() + 0.5).floor().cast<int>();
                // Skip reference voxels whose centre lies on a border between two other voxels.
                Eigen::Vector3d const frac = (p.array() + 0.5) - (p.array() + 0.5).floor();
                // On such a border a tiny rounding difference decides which voxel is nearest, so
                // either mask value could be right.
                if ((frac.array() < 1e-3).any() || (frac.array() > 1 - 1e-3).any()) continue;
                bool const inside = nearest == labelled;
                // x runs fastest, then y, then z: voxel (4, 4, 2) is entry 4 + 8 * (4 + 8 * 2) =
                // 164.
                unsigned char const v = mask[std::size_t(x + 8 * (y + 8 * z))];
                EXPECT_EQ(v, inside ? 0 : 1) << x << " " << y << " " << z;
                zeros += inside;
            }
    // Without this the test would also pass if no compared voxel ever fell into the labelled one.
    EXPECT_GT(zeros, 0);
}

}  // namespace
