/*
 * Checks how two algorithms are wired into the plug-in's factories. SegAlgorithmFactory is asked
 * by id for a descriptor, whose metadata and compatibility check are tested before the same id is
 * turned into an algorithm. The second test builds the algorithms directly and hands them to
 * SegAlgorithmControllerFactory, which has to give the centerline extraction its own panel class
 * and the Hessian analysis the host's default one.
 */
#include <gtest/gtest.h>

#include <memory>

#include "detection/CenterlineExtractionAlgorithm.h"
#include "detection/CenterlineExtractionController.h"
#include "detection/HessianAnalysisAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"

using namespace Kalvenor;

TEST(CenterlineAndHessianRows, CenterlineExtractionIsRegisteredOnVolumesAndTheHessianIsNot) {
    auto volume = Testing::makeImageSet(Float, {6, 5, 4}, 1, Data::CT);
    auto slice = Testing::makeImageSet(Float, {6, 5, 1});
    SegAlgorithmFactory factory;

    auto const descriptor = factory.algorithmDescriptor("Seg.CenterlineExtraction", false);
    // The id is asserted first, so the test stops here when the lookup yields some other
    // descriptor and the checks below would mean nothing.
    ASSERT_EQ(descriptor.id, "Seg.CenterlineExtraction");
    EXPECT_EQ(descriptor.name, "Segmentation;Centerline Extraction");
    EXPECT_EQ(descriptor.attributes.bits(), 0u);
    EXPECT_TRUE(descriptor.compatible(DataList({volume.get()})));
    EXPECT_FALSE(descriptor.compatible(DataList({slice.get()})));
    std::unique_ptr<Algorithm> algorithm =
        factory.instantiateAlgorithm("Seg.CenterlineExtraction", DataList({volume.get()}));
    EXPECT_NE(dynamic_cast<CenterlineExtractionAlgorithm*>(algorithm.get()), nullptr);
    // The descriptor's name carries the menu group before the semicolon; the created algorithm
    // reports just the part after it.
    EXPECT_EQ(algorithm->factoryInfo().name, "Centerline Extraction");

    for (auto const& registered : factory.algorithmDescriptors())
        EXPECT_EQ(registered.id.find("Hessian"), std::string::npos) << registered.id;
}

TEST(CenterlineAndHessianRows, CenterlineGetsItsPanelAndTheHessianTheHostForm) {
    auto volume = Testing::makeImageSet(Float, {6, 5, 4});
    SegAlgorithmControllerFactory factory;

    CenterlineExtractionAlgorithm centerline(volume->get(0));
    // Declared after the algorithm, the panel is destroyed before it, so its pointer back does not
    // dangle.
    std::unique_ptr<AlgorithmController> panel(factory.create(&centerline));
    auto* centerlinePanel = dynamic_cast<CenterlineExtractionController*>(panel.get());
    ASSERT_NE(centerlinePanel, nullptr);
    EXPECT_EQ(centerlinePanel->algorithm(), &centerline);

    HessianAnalysisAlgorithm hessian(volume->get(0));
    std::unique_ptr<AlgorithmController> form(factory.create(&hessian));
    auto* defaultPanel = dynamic_cast<DefaultAlgorithmController*>(form.get());
    ASSERT_NE(defaultPanel, nullptr);
    EXPECT_EQ(defaultPanel->flags(), std::make_pair(false, false));
    EXPECT_TRUE(defaultPanel->title().isEmpty());
    EXPECT_EQ(defaultPanel->algorithm(), &hessian);

    auto const& table = SegAlgorithmControllerFactory::controllerTable();
    // The indices count from zero, so a failure at 0 or 3 is reported as row 1 or 4.
    for (std::size_t row : {0u, 3u}) EXPECT_NE(table[row].create, nullptr) << row + 1;
}
