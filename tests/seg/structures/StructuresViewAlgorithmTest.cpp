/*
 * Checks the algorithm behind the structures view without a window: how it follows a data model or
 * a fixed list of label maps, creates and deletes structures, and computes their statistics.
 * Creating a structure either adds a value to the label map already tied to the reference image or
 * puts a new map into the model, and pose links and reference entries are expected to follow.
 * Where a test uses a model, the model owns the data; where it passes a plain list, the test keeps
 * the data alive itself.
 */
#include <gtest/gtest.h>

#include "StructuresTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImage.h"
#include "host/data/model/DataLink.h"
#include "host/data/model/DataModel.h"
#include "seg/structures/StructuresViewAlgorithm.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

// The helpers hand the data over to the model and return raw pointers, which stay valid until the
// data are removed from it. The model is a member and the algorithms are locals of the tests, so
// it outlives those that follow it.
class StructuresViewAlgorithmTest : public ::testing::Test {
protected:
    SharedImageSet* addImage(std::string const& name = "image") {
        Testing::ImageSetOptions options;
        options.dims = {6, 5, 4};
        auto image = Testing::makeImageSet(options);
        return static_cast<SharedImageSet*>(model.add(std::move(image), name));
    }
    SharedImageSet* addLabelMap(std::vector<int> const& values, std::string const& name = "labels") {
        return static_cast<SharedImageSet*>(model.add(makeLabelMap({6, 5, 4}, values), name));
    }

    DataModel model;
};

TEST_F(StructuresViewAlgorithmTest, CreateCompatibleAcceptsOnlyLabelImages) {
    Algorithm* created = nullptr;
    // An empty list is compatible and yields an algorithm without label maps. It comes back as a
    // raw pointer that the caller has to delete.
    EXPECT_TRUE(Seg::StructuresViewAlgorithm::createCompatible(DataList(), &created));
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(static_cast<Seg::StructuresViewAlgorithm*>(created)->view().labelMaps().empty());
    delete created;

    // A single ordinary image makes the whole list unacceptable, even beside a valid label map.
    DataList mixed;
    mixed.add(addImage());
    mixed.add(addLabelMap({1}));
    // Still holds the address of the deleted algorithm, so it is reset to show that a refusal
    // leaves it null.
    created = nullptr;
    EXPECT_FALSE(Seg::StructuresViewAlgorithm::createCompatible(mixed, &created));
    EXPECT_EQ(created, nullptr);
}

TEST_F(StructuresViewAlgorithmTest, FollowsTheDataModel) {
    addLabelMap({1, 2});
    Seg::StructuresViewAlgorithm algorithm(model);
    EXPECT_EQ(algorithm.view().structures().size(), 2u);
    // Added after the algorithm was built, so it can only arrive by following the model: 2 + 1 = 3
    // structures, and 2 again after the removal.
    SharedImageSet* later = addLabelMap({4});
    EXPECT_EQ(algorithm.view().structures().size(), 3u);
    model.remove(later);
    EXPECT_EQ(algorithm.view().structures().size(), 2u);
    // Letting go of the model empties the view, and what is added to that model afterwards is no
    // longer picked up.
    algorithm.setDataModel(nullptr);
    EXPECT_TRUE(algorithm.view().structures().empty());
    addLabelMap({5});
    EXPECT_TRUE(algorithm.view().structures().empty());
}

TEST_F(StructuresViewAlgorithmTest, DetectLabelsConfiguresValuesFoundInVoxels) {
    SharedImageSet* labelMap = addLabelMap({});
    // The value 9 exists in the voxels alone. Without a configuration it is no structure yet, so
    // the view stays empty until detectLabels runs.
    voxels(*labelMap).setValue(9, 1, 1, 1);
    // The write above goes straight into the buffer; this tells the frame that its memory has
    // changed.
    labelMap->get(-1)->setDirtyMem();
    Seg::StructuresViewAlgorithm algorithm(model);
    EXPECT_TRUE(algorithm.view().structures().empty());
    algorithm.detectLabels();
    ASSERT_EQ(algorithm.view().structures().size(), 1u);
    EXPECT_EQ(algorithm.view().structures()[0]->labelValue(), 9);
}

TEST_F(StructuresViewAlgorithmTest, UniqueNames) {
    SharedImageSet* labelMap = addLabelMap({1, 2});
    Seg::StructuresViewAlgorithm algorithm(model);
    labelsOf(*labelMap).setLabelName(1, "Structure");
    labelsOf(*labelMap).setLabelName(2, "Structure1");
    // The bare name and the one with suffix 1 are both taken, so the first free suffix is 2.
    EXPECT_EQ(algorithm.generateUniqueName(), "Structure2");
    labelsOf(*labelMap).setLabelName(1, "Liver");
    // The bare name is preferred as soon as it is free, although "Structure1" is still in use.
    EXPECT_EQ(algorithm.generateUniqueName(), "Structure");
}

TEST_F(StructuresViewAlgorithmTest, CreateStructureReusesTheLabelMapOfItsReference) {
    SharedImageSet* image = addImage();
    Seg::StructuresViewAlgorithm algorithm(model);
    // No label map belongs to the image yet, so one is created and numbering starts at 1. The
    // second call finds that map and takes its next value, 2.
    Seg::Structure* first = algorithm.createStructure(*image, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->labelValue(), 1);
    Seg::Structure* second = algorithm.createStructure(*image, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->labelValue(), 2);
    EXPECT_EQ(&second->labelMap(), &first->labelMap());
    EXPECT_EQ(algorithm.referenceImageOf(*second), image);
    // With false a new map is made although a reusable one exists, so numbering starts again at 1.
    Seg::Structure* third = algorithm.createStructure(*image, false);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->labelValue(), 1);
    EXPECT_NE(&third->labelMap(), &first->labelMap());
    EXPECT_EQ(algorithm.view().structures().size(), 3u);
}

TEST_F(StructuresViewAlgorithmTest, FullLabelMapIsNotReused) {
    SharedImageSet* image = addImage();
    Seg::StructuresViewAlgorithm algorithm(model);
    Seg::Structure* first = algorithm.createStructure(*image, true);
    SharedImageSet* full = &first->labelMap();
    std::map<int, LabelDataComponent::LabelConfig> all;
    // Uses up the values 1 to 255, all that an unsigned 8-bit map can hold beside the background
    // 0.
    for (int v = 1; v <= 255; ++v) all[v] = LabelDataComponent::defaultLabelConfig(v);
    labelsOf(*full).setLabelConfigs(all);
    // Reuse is requested, but no value is free, so the structure has to land in a new map instead
    // of the creation failing.
    Seg::Structure* next = algorithm.createStructure(*image, true);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(&next->labelMap(), full);
}

TEST_F(StructuresViewAlgorithmTest, WithoutModelNoNewLabelMap) {
    // The test owns this image. The algorithm starts from an empty list and has no model to which
    // a new label map could be added.
    auto image = Testing::makeImageSet(5126, {4, 4, 1});
    Seg::StructuresViewAlgorithm algorithm(std::vector<SharedImageSet*>{});
    Log::ScopedCapture log;
    EXPECT_EQ(algorithm.createStructure(*image, true), nullptr);
    EXPECT_TRUE(log.contains("Can not create a new Structure if no DataModel is set.", Log::Error));
}

TEST_F(StructuresViewAlgorithmTest, PoseLinksAreJoinedOrMerged) {
    SharedImageSet* image = addImage("image");
    SharedImageSet* third = addImage("third");
    SharedImageSet* fourth = addImage("fourth");
    model.addLink(std::make_unique<LinkPose>(DataList({image, third})));
    Seg::StructuresViewAlgorithm algorithm(model);
    Seg::Structure* structure = algorithm.createStructure(*image, false);
    // The new map joins the link that already holds its reference, giving image, third and label
    // map: 3 members and still one link.
    ASSERT_EQ(model.links().size(), 1u);
    EXPECT_TRUE(model.links()[0]->contains(&structure->labelMap()));
    EXPECT_EQ(model.links()[0]->data().size(), 3);

    // The reference in two links: one link with their data, the reference and the new map, once each.
    model.addLink(std::make_unique<LinkPose>(DataList({image, fourth})));
    Seg::Structure* another = algorithm.createStructure(*image, false);
    ASSERT_EQ(model.links().size(), 1u);
    DataList const& merged = model.links()[0]->data();
    // The image, third, fourth and the two label maps make 5; the image counts once although both
    // former links held it.
    EXPECT_EQ(merged.size(), 5);
    for (Data* item : {static_cast<Data*>(image), static_cast<Data*>(third), static_cast<Data*>(fourth),
                       static_cast<Data*>(&structure->labelMap()), static_cast<Data*>(&another->labelMap())})
        EXPECT_TRUE(merged.contains(item));
}

TEST_F(StructuresViewAlgorithmTest, DeleteStructureClearsFocusedFrameOrRemovesLastMap) {
    SharedImageSet* image = addImage();
    Seg::StructuresViewAlgorithm algorithm(model);
    Seg::Structure* one = algorithm.createStructure(*image, true);
    Seg::Structure* two = algorithm.createStructure(*image, true);
    // Fetched through the structure while it exists, because the structure is gone by the time the
    // model is asked about the map.
    SharedImageSet* labelMap = &one->labelMap();
    voxels(*labelMap).setValue(1, 0, 0, 0);
    voxels(*labelMap).setValue(2, 1, 0, 0);
    voxels(*labelMap).setValue(2, 2, 0, 0);
    // Another structure remains in the map, so only the voxels of value 2 are cleared and the map
    // itself stays in the model.
    algorithm.deleteStructure(two);
    EXPECT_EQ(voxels(*labelMap).value(1, 0, 0), 0);
    EXPECT_EQ(voxels(*labelMap).value(2, 0, 0), 0);
    EXPECT_EQ(voxels(*labelMap).value(0, 0, 0), 1);
    EXPECT_FALSE(labelsOf(*labelMap).hasLabel(2));
    EXPECT_EQ(algorithm.view().structures().size(), 1u);

    // This was the last structure, so its whole label map leaves the model and the entry for its
    // reference image goes with it.
    algorithm.deleteStructure(one);
    EXPECT_FALSE(model.contains(labelMap));
    EXPECT_TRUE(algorithm.view().structures().empty());
    EXPECT_TRUE(algorithm.referenceImages().empty());
}

TEST_F(StructuresViewAlgorithmTest, StatisticsOfA2dMap) {
    auto labelMap = makeLabelMap({5, 4, 1}, {3}, {0.5, 0.5, 1.0});
    // Fills the first two rows of the five pixels wide map: i = 7, for example, is x = 7 % 5 = 2,
    // y = 7 / 5 = 1.
    for (int i = 0; i < 10; ++i) voxels(*labelMap).setValue(3, i % 5, i / 5, 0);
    Seg::StructuresViewAlgorithm algorithm(std::vector<SharedImageSet*>{labelMap.get()});
    Seg::StructureStatistics const statistics =
        algorithm.computeStatistics(*algorithm.view().structures()[0]);
    EXPECT_EQ(statistics.voxelCount, 10);
    // 10 pixels of 0.5 x 0.5 x 1.0 give 2.5.
    EXPECT_DOUBLE_EQ(statistics.volume, 2.5);
    EXPECT_FALSE(statistics.is3d);
    // Parts are not counted in a map of a single slice, so the result is 0 although the pixels
    // form one area.
    EXPECT_EQ(statistics.connectedComponents, 0);
}

TEST_F(StructuresViewAlgorithmTest, StatisticsOfA3dStructureWithTwoParts) {
    auto labelMap = makeLabelMap({12, 8, 8}, {4});
    for (int z = 2; z < 5; ++z)
        for (int y = 2; y < 5; ++y) {
            // Makes two blocks of 2 x 3 x 3 = 18 voxels, one at x 1..2 and one at x 8..9. The
            // empty columns 3 to 7 between them keep them apart, hence 36 voxels in 2 components.
            voxels(*labelMap).setValue(4, 1, y, z);
            voxels(*labelMap).setValue(4, 2, y, z);
            voxels(*labelMap).setValue(4, 8, y, z);
            voxels(*labelMap).setValue(4, 9, y, z);
        }
    Seg::StructuresViewAlgorithm algorithm(std::vector<SharedImageSet*>{labelMap.get()});
    Seg::StructureStatistics const statistics =
        algorithm.computeStatistics(*algorithm.view().structures()[0]);
    EXPECT_TRUE(statistics.is3d);
    EXPECT_EQ(statistics.voxelCount, 36);
    EXPECT_EQ(statistics.connectedComponents, 2);
    // Only a lower bound, as the map has a non-identity matrix. The box has to span both blocks,
    // and a single one has a diagonal of just about 4.7 voxels.
    EXPECT_GT(statistics.extent.x(), 5.0);
}

// A structure one voxel thick has no mesh (its smoothed mask stays below the iso-value), a thicker
// one has: both get the box of their voxels taken whole, the first from the voxels themselves.
TEST_F(StructuresViewAlgorithmTest, StatisticsGiveTheBoxOfThinAndThickStructures) {
    struct Case {
        char const* name;
        Eigen::Vector3i low, high;  ///< the labelled block, inclusive
        bool meshed;
    };
    // Different on each axis, so a mixed-up axis or a forgotten factor shows in the extent.
    Eigen::Vector3d const spacing(0.5, 1.0, 2.0);
    for (Case const& c : {Case{"plate one slice thick", {2, 3, 4}, {7, 6, 4}, false},
                          Case{"rod one voxel across", {5, 2, 3}, {5, 2, 8}, false},
                          Case{"block", {2, 3, 2}, {7, 8, 7}, true}}) {
        SCOPED_TRACE(c.name);
        auto labelMap = makeLabelMap({12, 12, 10}, {1}, spacing);
        // Moved, not turned: the box of the voxels is then the box of the structure.
        Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
        moved.block<3, 1>(0, 3) = Eigen::Vector3d(3.0, -7.5, 12.25);
        labelMap->setMatrix(moved, 0);
        for (int z = c.low.z(); z <= c.high.z(); ++z)
            for (int y = c.low.y(); y <= c.high.y(); ++y)
                for (int x = c.low.x(); x <= c.high.x(); ++x) voxels(*labelMap).setValue(1, x, y, z);
        Seg::StructuresViewAlgorithm algorithm(std::vector<SharedImageSet*>{labelMap.get()});
        Seg::Structure& structure = *algorithm.view().structures()[0];
        // Confirms the premise of the case first, so that the statistics below are known to be
        // computed with or without a mesh.
        EXPECT_EQ(structure.extractMesh() != nullptr, c.meshed);

        Seg::StructureStatistics const statistics = algorithm.computeStatistics(structure);
        // Both corners are inclusive, hence the added one. The plate measures 6 x 4 x 1 voxels,
        // which at this spacing is an extent of 3 x 4 x 2.
        Eigen::Vector3d const voxelsAcross = (c.high - c.low + Eigen::Vector3i::Ones()).cast<double>();
        // Whole indices are voxel centres, so the middle of the block is the mean of its corner
        // indices, (4.5, 4.5, 4) for the plate.
        Eigen::Vector3d const centre = labelMap->get(-1)->pixelToWorld((c.low + c.high).cast<double>() / 2.0);
        EXPECT_TRUE(statistics.extent.isApprox(voxelsAcross.cwiseProduct(spacing), 1e-3))
            << statistics.extent.transpose();
        EXPECT_LT((statistics.center - centre).norm(), 1e-3) << statistics.center.transpose();
        // Thin structures report no components at all, while the block that has a mesh reports
        // one.
        EXPECT_EQ(statistics.connectedComponents, c.meshed ? 1 : 0);
    }
}

}  // namespace
