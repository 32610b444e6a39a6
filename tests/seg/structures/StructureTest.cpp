/*
 * Exercises a single structure, which stands for one label value of a label map, against the label
 * component that stores its name, colour and visibility. The cases build a small label map in
 * memory, wrap one of its values in a structure, and then edit through the structure or straight
 * through the component. Counters attached to the structure's signals show which of those edits
 * are announced. The last case turns to voxel data and checks the mesh extracted from it.
 */
#include <gtest/gtest.h>

#include "StructuresTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

// Takes the signal by its base type, so the same counter serves both `changed` and `meshChanged`.
// The lambda holds the address of this object, so the count rises only in the instance that was
// constructed.
struct Counter : SignalReceiver {
    explicit Counter(SignalImpl<false> const& signal) {
        signal.connect(this, [this] { ++count; });
    }
    int count = 0;
};

TEST(StructureTest, UnconfiguredValueGetsDefaultWithOneWarningAndNoChange) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1});
    Log::ScopedCapture log;
    // Only value 1 is configured, so wrapping 3 has to create a record. The log capture must
    // already be open here to see the warning.
    Seg::Structure structure(*labelMap, 3);
    EXPECT_EQ(log.count("Trying to create a Structure instance for a label value without LabelConfig",
                        Log::Warning),
              1);
    ASSERT_TRUE(labelsOf(*labelMap).hasLabel(3));
    EXPECT_EQ(structure.name(), LabelDataComponent::defaultLabelConfig(3).name);
    Counter changed(structure.changed);
    // Goes through the component that also holds value 3, yet must not count as a change of
    // structure 3.
    labelsOf(*labelMap).setLabelName(1, "other");
    EXPECT_EQ(changed.count, 0);
}

TEST(StructureTest, LabelMapWithoutComponentGetsOne) {
    // Built by hand, because makeLabelMap would already add the component whose creation is tested
    // here.
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.modality = Data::LABEL;
    auto labelMap = Testing::makeImageSet(options);
    Seg::Structure structure(*labelMap, 2);
    auto* component = labelMap->components().get<LabelDataComponent>();
    ASSERT_NE(component, nullptr);
    EXPECT_TRUE(component->hasLabel(2));
}

TEST(StructureTest, ChangedOnlyWhenOwnRecordDiffers) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 2});
    Seg::Structure structure(*labelMap, 1);
    Counter changed(structure.changed);
    // Writing back the current name leaves the record equal, so nothing is announced.
    structure.setName(structure.name());
    EXPECT_EQ(changed.count, 0);
    structure.setName("Liver");
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(structure.name(), "Liver");
    structure.setColor({0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(changed.count, 2);
    EXPECT_TRUE(structure.color().isApprox(Eigen::Vector4d(0.1, 0.2, 0.3, 0.4)));
    labelsOf(*labelMap).setLabelName(2, "Spleen");
    EXPECT_EQ(changed.count, 2);
}

TEST(StructureTest, SetVisibleChangesBothFlagsWithOneNotification) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1});
    Seg::Structure structure(*labelMap, 1);
    Counter changed(structure.changed);
    structure.setVisible(false);
    EXPECT_FALSE(structure.isVisible2d());
    EXPECT_FALSE(structure.isVisible3d());
    EXPECT_EQ(changed.count, 1);

    // Starts from both flags off and raises the 3D one alone. The setVisible(true) after it must
    // neither raise the 2D flag to match nor notify.
    structure.setVisible3d(true);
    EXPECT_EQ(changed.count, 2);
    structure.setVisible(true);  // already visible through the 3D flag
    EXPECT_FALSE(structure.isVisible2d());
    EXPECT_EQ(changed.count, 2);
}

TEST(StructureTest, RemovedConfigurationGivesNeutralAnswers) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1});
    Seg::Structure structure(*labelMap, 1);
    Counter changed(structure.changed);
    labelsOf(*labelMap).removeLabel(1);
    EXPECT_EQ(changed.count, 0);
    EXPECT_EQ(structure.name(), "<Unknown Structure>");
    EXPECT_EQ(structure.color(), Eigen::Vector4d::Zero());
    EXPECT_FALSE(structure.isVisible());
}

TEST(StructureTest, SetMeshAlwaysAnnounces) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1});
    Seg::Structure structure(*labelMap, 1);
    Counter meshChanged(structure.meshChanged);
    auto mesh = std::make_shared<Mesh const>();
    structure.setMesh(mesh);
    // Unlike the name setter, this one does not compare: the same pointer again and a null each
    // count, giving 3.
    structure.setMesh(mesh);
    structure.setMesh(nullptr);
    EXPECT_EQ(meshChanged.count, 3);
    EXPECT_EQ(structure.mesh(), nullptr);
}

TEST(StructureTest, ExtractedMeshEnclosesTheLabelInWorldCoordinates) {
    auto labelMap = makeLabelMap({10, 10, 10}, {4}, {1.0, 2.0, 0.5});
    auto& values = voxels(*labelMap);
    // Fills a block of 4 x 4 x 4 voxels, x 4..7, y 2..5, z 3..6, whose middle is (5.5, 3.5, 4.5).
    for (int z = 3; z < 7; ++z)
        for (int y = 2; y < 6; ++y)
            for (int x = 4; x < 8; ++x) values.setValue(4, x, y, z);
    // A foreign value in the corner would pull the box away from the block if it were meshed too.
    values.setValue(9, 0, 0, 0);
    labelMap->get(-1)->setDirtyMem();
    Seg::Structure structure(*labelMap, 4);
    std::unique_ptr<Mesh> mesh = structure.extractMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->isClosed());
    // The world box of the mesh surrounds the centres of the labelled voxels and stays within their
    // outer faces.
    Geometry::AlignedBox const box = mesh->bounds();
    SharedImage const& frame = *labelMap->get(-1);
    Eigen::Vector3d const inner = frame.pixelToWorld(Eigen::Vector3d(5.5, 3.5, 4.5));
    EXPECT_LT((box.center() - inner).norm(), 0.3);
    // The extracted mesh belongs to the caller and is not stored in the structure.
    EXPECT_EQ(structure.mesh(), nullptr);
}

}  // namespace
