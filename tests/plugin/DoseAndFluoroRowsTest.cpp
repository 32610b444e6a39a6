/*
 * Ties the dose computation and the fluoroscopy mask to their entries in the two plug-in
 * factories. The first test looks up both ids, checks name, attribute bits and a refused
 * selection, then creates the algorithm on matching data. The second constructs both directly and
 * expects the host's default panel with both flags off, an empty title and a pointer back to the
 * algorithm it was made for.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fiducials/DoseComputationAlgorithm.h"
#include "fiducials/MaskFluoroImageAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"

using namespace Kalvenor;

namespace {

/// A CT volume and an unsigned 16-bit source volume (modality 6), and a 2D fluoroscopy image.
struct Inputs {
    std::unique_ptr<SharedImageSet> ct = Testing::makeImageSet(Short, {6, 5, 4}, 1, Data::CT);
    std::unique_ptr<SharedImageSet> source = Testing::makeImageSet(UnsignedShort, {6, 5, 4}, 1, 6);
    std::unique_ptr<SharedImageSet> fluoro = Testing::makeImageSet(UnsignedShort, {16, 12, 1});
};

}  // namespace

TEST(DoseAndFluoroRows, RegisteredUnderTheirIdsAndCreatedOnTheirInputs) {
    Inputs inputs;
    SegAlgorithmFactory factory;

    auto const dose = factory.algorithmDescriptor("Seg.DoseComputation", false);
    ASSERT_EQ(dose.id, "Seg.DoseComputation");
    EXPECT_EQ(dose.name, "Segmentation;DoseComputation Algorithm");
    EXPECT_EQ(dose.attributes.bits(), 2u);
    // The CT volume alone is refused; the algorithm is created below on the CT together with the
    // source volume.
    EXPECT_FALSE(dose.compatible(DataList({inputs.ct.get()})));
    std::unique_ptr<Algorithm> doseAlgorithm =
        factory.instantiateAlgorithm("Seg.DoseComputation", DataList({inputs.ct.get(), inputs.source.get()}));
    EXPECT_NE(dynamic_cast<DoseComputationAlgorithm*>(doseAlgorithm.get()), nullptr);
    EXPECT_EQ(doseAlgorithm->factoryInfo().name, "DoseComputation Algorithm");

    auto const fluoro = factory.algorithmDescriptor("Seg.MaskFluoroImage", false);
    ASSERT_EQ(fluoro.id, "Seg.MaskFluoroImage");
    EXPECT_EQ(fluoro.name, "Segmentation;Mask Fluoro Image");
    EXPECT_EQ(fluoro.attributes.bits(), 0u);
    EXPECT_FALSE(fluoro.compatible(DataList({inputs.ct.get()})));
    std::unique_ptr<Algorithm> fluoroAlgorithm =
        factory.instantiateAlgorithm("Seg.MaskFluoroImage", DataList({inputs.fluoro.get()}));
    EXPECT_NE(dynamic_cast<MaskFluoroImageAlgorithm*>(fluoroAlgorithm.get()), nullptr);
}

TEST(DoseAndFluoroRows, BothGetTheHostFormWithoutFlags) {
    Inputs inputs;
    // The dose takes pointers to two whole sets, the mask a reference to the first image of its
    // set. As inputs is declared before both, it is destroyed after them.
    DoseComputationAlgorithm dose(inputs.ct.get(), inputs.source.get());
    MaskFluoroImageAlgorithm fluoro(*inputs.fluoro->get(0));
    SegAlgorithmControllerFactory factory;
    // The element type is spelled out because the two addresses have different types, from which a
    // bare braced list could not deduce a common one.
    for (Algorithm* algorithm : std::initializer_list<Algorithm*>{&dose, &fluoro}) {
        std::unique_ptr<AlgorithmController> controller(factory.create(algorithm));
        auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->flags(), std::make_pair(false, false));
        EXPECT_EQ(panel->algorithm(), algorithm);
        EXPECT_TRUE(panel->title().isEmpty());
    }
    auto const& table = SegAlgorithmControllerFactory::controllerTable();
    // Indices 1 and 13 are reported as rows 2 and 14.
    for (std::size_t row : {1u, 13u}) EXPECT_NE(table[row].create, nullptr) << row + 1;
}
