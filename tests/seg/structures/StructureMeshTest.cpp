#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StructuresTestSupport.h"
#include "host/data/geometry/Mesh.h"
#include "host/testing/EventLoop.h"
#include "seg/structures/AsyncMeshFromStructure.h"
#include "seg/structures/StructureMesh.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

/// The mesh of a structure as made from its volume-sized mask.
std::unique_ptr<Mesh> meshOfMask(SharedImageSet const& labelMap, int value) {
    return Seg::meshStructureMask(Seg::structureMask(labelMap, value), labelMap.matrixFromWorld(),
                                  Seg::meshFromMask);
}

void expectSameMesh(Mesh const* expected, Mesh const* actual, std::string const& what) {
    ASSERT_EQ(expected == nullptr, actual == nullptr) << what;
    if (!expected) return;
    EXPECT_EQ(expected->vertices(), actual->vertices()) << what;
    EXPECT_EQ(expected->faces(), actual->faces()) << what;
    EXPECT_EQ(expected->normals(), actual->normals()) << what;
    EXPECT_EQ(expected->name(), actual->name()) << what;
}

/// A 12 x 11 x 9 label map: a box on the x = 0 face (1), a ball inside (2), one voxel (3), a slab
/// touching the ball (4), a box in the far corner (5), a box on three faces (200); 7 is configured
/// but absent. One voxel has no surface after smoothing, so 3 and 7 have no mesh.
std::unique_ptr<SharedImageSet> multiLabelMap(int matrixVariant, bool mirrored) {
    auto labelMap = makeLabelMap({12, 11, 9}, {1, 2, 3, 4, 5, 7, 200}, {0.8, 1.1, 1.5}, matrixVariant);
    if (mirrored) {
        Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
        mirror(0, 0) = -1.0;
        labelMap->setMatrix(mirror * Testing::nonIdentityMatrix(matrixVariant), 0);
    }
    auto& values = voxels(*labelMap);
    for (int z = 2; z < 6; ++z)
        for (int y = 1; y < 4; ++y)
            for (int x = 0; x < 3; ++x) values.setValue(1, x, y, z);
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 12; ++x) {
                double const dx = x - 6.0, dy = y - 5.5, dz = z - 4.0;
                if (dx * dx + dy * dy + dz * dz <= 6.5) values.setValue(2, x, y, z);
            }
    values.setValue(3, 7, 1, 1);
    for (int z = 7; z < 9; ++z)
        for (int y = 3; y < 8; ++y)
            for (int x = 4; x < 9; ++x) values.setValue(4, x, y, z);
    for (int z = 5; z < 9; ++z)
        for (int y = 8; y < 11; ++y)
            for (int x = 9; x < 12; ++x) values.setValue(5, x, y, z);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 9; x < 12; ++x) values.setValue(200, x, y, z);
    labelMap->get(-1)->setDirtyMem();
    return labelMap;
}

// Meshing a structure from the label map's frame (its box only, no mask) gives the mesh of its
// volume-sized mask exactly, for labels on the border, inside, touching others, of one voxel and
// absent, under a rotating and a mirroring pose; so do the structure's own extraction and the
// background computer's default mesher.
TEST(StructureMeshTest, FrameMeshEqualsMaskMeshForEveryLabel) {
    for (bool mirrored : {false, true}) {
        auto labelMap = multiLabelMap(1, mirrored);
        std::shared_ptr<MemImage const> copy = Seg::structureFrameCopy(*labelMap);
        ASSERT_NE(copy, nullptr);
        Seg::AsyncMeshFromStructure computer;
        int ready = 0;
        SignalReceiver receiver;
        computer.meshReady.connect(&receiver, [&ready](Seg::Structure const*) { ++ready; });
        std::vector<std::unique_ptr<Seg::Structure>> structures;
        for (int value : {1, 2, 3, 4, 5, 7, 200}) {
            std::string const what = "label " + std::to_string(value) + (mirrored ? " mirrored" : "");
            std::unique_ptr<Mesh> const expected = meshOfMask(*labelMap, value);
            if (value != 3 && value != 7) {
                ASSERT_NE(expected, nullptr) << what;
            }
            std::unique_ptr<Mesh> const fromFrame =
                Seg::meshStructureFrame(copy, labelMap->matrixFromWorld(), value, Seg::meshStructure);
            expectSameMesh(expected.get(), fromFrame.get(), what + " from the frame copy");
            structures.push_back(std::make_unique<Seg::Structure>(*labelMap, value));
            std::unique_ptr<Mesh> const extracted = structures.back()->extractMesh();
            expectSameMesh(expected.get(), extracted.get(), what + " extracted");
            computer.addStructure(structures.back().get());
        }
        ASSERT_TRUE(Testing::processEventsUntil([&] { return ready == int(structures.size()); }));
        for (auto const& structure : structures) {
            std::unique_ptr<Mesh> const expected = meshOfMask(*labelMap, structure->labelValue());
            expectSameMesh(expected.get(), computer.getMesh(structure.get()).get(),
                           "label " + std::to_string(structure->labelValue()) + " in the background");
        }
    }
}

// Frames the box path does not read (other pixel types, several channels) are meshed through the
// mask, as before.
TEST(StructureMeshTest, OtherFramesGoThroughTheMask) {
    struct Case {
        int pixelType;
        int channels;
    };
    for (Case const& c : std::vector<Case>{{5123, 1}, {5121, 2}}) {
        Testing::ImageSetOptions options;
        options.pixelType = c.pixelType;
        options.channels = c.channels;
        options.dims = {7, 6, 5};
        options.modality = Data::LABEL;
        auto labelMap = Testing::makeImageSet(options);
        MemImage& frame = *labelMap->mem(-1);
        for (int z = 1; z < 4; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 2; x < 5; ++x)
                    for (int channel = 0; channel < c.channels; ++channel)
                        frame.setElement(((std::size_t(z) * 6 + std::size_t(y)) * 7 + std::size_t(x)) *
                                                 std::size_t(c.channels) +
                                             std::size_t(channel),
                                         3.0);
        labelMap->get(-1)->setDirtyMem();
        std::string const what = std::to_string(c.pixelType) + " x" + std::to_string(c.channels);
        std::unique_ptr<Mesh> const expected = meshOfMask(*labelMap, 3);
        ASSERT_NE(expected, nullptr) << what;
        std::unique_ptr<Mesh> const actual = Seg::meshStructureFrame(
            Seg::structureFrameCopy(*labelMap), labelMap->matrixFromWorld(), 3, Seg::meshStructure);
        expectSameMesh(expected.get(), actual.get(), what);
    }
}

}  // namespace
