/*
 * Covers the two algorithms that turn labels into a mesh or a point cloud. The first test runs a
 * table of selections through SegAlgorithmFactory: fitting ones must be accepted and yield the
 * right class, others must be refused by the descriptor and by the creating call alike. The second
 * test checks that SegAlgorithmControllerFactory gives both the host's default panel with the
 * flags of their rows. The helper functions build the small images that the selections point to.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "contours/LabelToFrameBasedPointCloudAlgorithm.h"
#include "contours/LabelToMeshAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"

using namespace Kalvenor;

namespace {

std::unique_ptr<SharedImageSet> labelVolume() {
    return Testing::makeImageSet(UnsignedByte, {6, 5, 4}, 1, Data::LABEL);
}

// Two 2D frames, unlike labelVolume, which is one image with four slices. The cases below depend
// on this difference.
std::unique_ptr<SharedImageSet> labelSequence() {
    return Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 2, Data::LABEL);
}

// Two frames added one by one, each with a matrix of its own made from its index.
std::unique_ptr<TrackedSharedImageSet> trackedSequence() {
    auto tracked = std::make_unique<TrackedSharedImageSet>();
    for (int i = 0; i < 2; ++i)
        tracked->add(std::shared_ptr<Image>(Testing::makeMemImage(UnsignedByte, {6, 5, 1})),
                     Testing::nonIdentityMatrix(i));
    return tracked;
}

}  // namespace

// The mesh and point-cloud rows create their classes on the selections they accept and on no
// other, stamped with their ids and display names.
TEST(MeshAndPointCloudRows, RegisteredRowsCreateTheirClassesOnFittingData) {
    // These owners live until the end of the test, since the cases below store raw pointers to
    // their data.
    auto labels = labelVolume();
    auto ct = Testing::makeImageSet(Float, {6, 5, 4}, 1, Data::CT);
    auto flat = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    auto sequence = labelSequence();
    auto tracked = trackedSequence();

    struct Case {
        char const* id;
        char const* menuPath;
        // Each inner vector is one whole selection. The point cloud lists its two sets in both
        // orders, so the order in which the user selects them must not matter.
        std::vector<std::vector<Data*>> fitting;
        // For the mesh these are a single slice, a sequence, two volumes at once and nothing at
        // all; for the point cloud a missing partner, a volume in place of the sequence and one
        // set too many.
        std::vector<std::vector<Data*>> other;
        // A plain function pointer is enough because the lambdas capture nothing.
        bool (*isRightClass)(Algorithm*);
    } const cases[] = {
        {"Seg.LabelToMesh",
         "Segmentation;Extract Mesh",
         {{labels.get()}, {ct.get()}},
         {{flat.get()}, {sequence.get()}, {labels.get(), ct.get()}, {}},
         [](Algorithm* a) { return dynamic_cast<LabelToMeshAlgorithm*>(a) != nullptr; }},
        {"Seg.LabelToFrameBasedPointCloud",
         "Segmentation;Extract Frame Based Point Cloud",
         {{sequence.get(), tracked.get()}, {tracked.get(), sequence.get()}},
         {{sequence.get()}, {labels.get(), tracked.get()}, {sequence.get(), tracked.get(), ct.get()}},
         [](Algorithm* a) { return dynamic_cast<LabelToFrameBasedPointCloudAlgorithm*>(a) != nullptr; }},
    };
    SegAlgorithmFactory factory;
    for (Case const& c : cases) {
        // Adds the id to each failure message in this pass of the loop, so the checks need no
        // message of their own.
        SCOPED_TRACE(c.id);
        auto const descriptor = factory.algorithmDescriptor(c.id, false);
        ASSERT_EQ(descriptor.id, c.id);
        EXPECT_EQ(descriptor.name, c.menuPath);
        EXPECT_EQ(descriptor.attributes.bits(), 0u);
        for (auto const& data : c.fitting) {
            EXPECT_TRUE(descriptor.compatible(DataList(data)));
            std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm(c.id, DataList(data));
            // Also fails on null, which keeps the next line from dereferencing a missing
            // algorithm.
            ASSERT_TRUE(c.isRightClass(algorithm.get()));
            EXPECT_EQ(algorithm->factoryInfo().id, c.id);
        }
        for (auto const& data : c.other) {
            EXPECT_FALSE(descriptor.compatible(DataList(data)));
            // Creating checks the selection too: an unfit one gives null even when the caller has
            // not asked the descriptor.
            EXPECT_EQ(factory.instantiateAlgorithm(c.id, DataList(data)), nullptr);
        }
    }
    // The temporary algorithm lives until the end of the comparison, so reading its name through
    // the pointer is valid.
    EXPECT_EQ(factory.instantiateAlgorithm("Seg.LabelToMesh", DataList({labels.get()}))->factoryInfo().name,
              "Extract Mesh");
}

// Both get the host's default panel: the mesh with the first flag, the point cloud with neither.
TEST(MeshAndPointCloudRows, DefaultPanelsCarryTheRowFlags) {
    auto labels = labelVolume();
    auto sequence = labelSequence();
    auto tracked = trackedSequence();
    LabelToMeshAlgorithm mesh(labels.get());
    // The constructor has fixed places for the label sequence and the tracked set, although the
    // registered row accepts them in either order.
    LabelToFrameBasedPointCloudAlgorithm cloud(sequence.get(), tracked.get());
    struct Case {
        Algorithm* algorithm;
        std::pair<bool, bool> flags;
    } const cases[] = {{&mesh, {true, false}}, {&cloud, {false, false}}};
    SegAlgorithmControllerFactory factory;
    for (Case const& c : cases) {
        std::unique_ptr<AlgorithmController> controller(factory.create(c.algorithm));
        auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->flags(), c.flags);
        EXPECT_EQ(panel->algorithm(), c.algorithm);
    }
}
