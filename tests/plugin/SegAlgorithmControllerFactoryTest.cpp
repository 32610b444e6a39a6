/*
 * Tests how SegAlgorithmControllerFactory picks a panel for an algorithm. The table's content and
 * order are compared with a full list of expected rows, and the matching rules are tried on a
 * small fake table with made-up classes. The remaining tests construct real algorithms on tiny
 * images, pass them to the factory and check the class of the panel, its flags and its pointer
 * back to the algorithm. Since the first matching row decides, row order is part of the behaviour
 * tested here.
 */
#include <gtest/gtest.h>

#include <memory>

#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "clustering/HistogramIntensityClusteringAlgorithm.h"
#include "clustering/IntensityClusteringAlgorithm.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithmController.h"
#include "detection/SkinSegmentationAlgorithm.h"
#include "fiducials/FiducialExtractionAlgorithm.h"
#include "fiducials/FiducialExtractionController.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/imageproc/Measuring.h"
#include "host/testing/ImageBuilders.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationController.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "labeling/LabelingAlgorithm.h"
#include "labeling/LabelingController.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "labelmaps/LabelStatisticsController.h"
#include "labelmaps/LabelsToNarrowBandAlgorithm.h"
#include "labelmaps/SegmentationReductionsAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/structures/StructuresViewAlgorithmController.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphBasedSegmentationController.h"
#include "shapes/FitShapeAlgorithm.h"
#include "shapes/FitShapeController.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"
#include "shapes/LineToIsosurfaceIntersectionController.h"
#include "shapes/MeasuringController.h"
#include "tests/host/app/FakeAlgorithm.h"
#include "tests/plugin/PluginTestInputs.h"

using namespace Kalvenor;

namespace {

// The four made-up classes cover the matching cases: a base with a dedicated panel, a class
// derived from it, one with a default panel, and one whose row cannot create anything.
class BaseAlgorithm : public Testing::FakeAlgorithm {};
class DerivedAlgorithm : public BaseAlgorithm {};
class OtherAlgorithm : public Testing::FakeAlgorithm {};
class UnrelatedAlgorithm : public Testing::FakeAlgorithm {};

class BasePanel : public QWidget, public AlgorithmController {
public:
    explicit BasePanel(BaseAlgorithm* algorithm) : AlgorithmController(algorithm), typed(algorithm) {}
    // The pointer as the factory passed it, already cast to the row's algorithm class, so a test
    // can check the cast as well as the base pointer.
    BaseAlgorithm* typed;
};

using Factory = SegAlgorithmControllerFactory;

/// A table shaped like the plug-in's: a dedicated row for a base class before a default row for
/// a class derived from it, and a row whose classes are not built.
std::vector<Factory::Row> const fakeTable = {
    {"OtherAlgorithm", nullptr, false, true, &Factory::defaultPanel<OtherAlgorithm>},
    {"BaseAlgorithm", "BasePanel", false, false, &Factory::dedicated<BaseAlgorithm, BasePanel>},
    {"DerivedAlgorithm", nullptr, true, true, &Factory::defaultPanel<DerivedAlgorithm>},
    {"UnrelatedAlgorithm", nullptr, true, false, nullptr},
};

// Runs the matching code on the fake table instead of the plug-in's own and takes ownership of the
// result, which is null when no row applies.
std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) {
    return std::unique_ptr<AlgorithmController>(Factory::createFromTable(fakeTable, algorithm));
}

struct ExpectedRow {
    char const* algorithmClass;
    // Null marks a row served by the host's default panel.
    char const* controllerClass;
    // In the default rows tested below, the two flags come back in this order as the pair from the
    // panel's flags().
    bool firstFlag;
    bool secondFlag;
};

// Panels per algorithm class, in the order they are tested.
ExpectedRow const expectedRows[] = {
    {"CenterlineExtractionAlgorithm", "CenterlineExtractionController", false, false},
    {"DoseComputationAlgorithm", nullptr, false, false},
    {"FiducialExtractionAlgorithm", "FiducialExtractionController", false, false},
    {"HessianAnalysisAlgorithm", nullptr, false, false},
    {"ImageMattingAlgorithm", nullptr, false, false},
    {"HistogramIntensityClusteringAlgorithm", nullptr, false, false},
    {"IntensityClusteringAlgorithm", nullptr, false, false},
    {"InteractiveSegmentationAlgorithm", "InteractiveSegmentationController", false, false},
    {"LabelingAlgorithm", "LabelingController", false, false},
    {"LabelToMeshAlgorithm", nullptr, true, false},
    {"LabelsToNarrowBandAlgorithm", nullptr, false, false},
    {"Measuring", "MeasuringController", false, false},
    {"SegmentationReductionsAlgorithm", nullptr, false, false},
    {"MaskFluoroImageAlgorithm", nullptr, false, false},
    {"LabelStatisticsAlgorithm", "LabelStatisticsController", false, false},
    {"MarkAsLabelMapAlgorithm", nullptr, true, true},
    {"LabelMapPropagationAlgorithm", nullptr, true, false},
    {"WatershedSegmentationAlgorithm", nullptr, false, true},
    {"SkinSegmentationAlgorithm", nullptr, false, false},
    {"SplineLabelPainterAlgorithm", "SplineLabelPainterAlgorithmController", false, false},
    {"LabelMapIsolineRenderer", "LabelMapIsolineRendererController", false, false},
    {"LineToIsosurfaceIntersectionAlgorithm", "LineToIsosurfaceIntersectionController", false, false},
    {"MorphologicalInterpolationAlgorithm", nullptr, false, false},
    {"LabelMapInterpolationAlgorithm", nullptr, false, false},
    {"FitShapeAlgorithm", "FitShapeController", false, false},
    {"Seg::StructuresViewAlgorithm", "Seg::StructuresViewAlgorithmController", false, false},
    {"GraphBasedSegmentation", "GraphBasedSegmentationController", false, false},
    {"LabelToFrameBasedPointCloudAlgorithm", nullptr, false, false},
    {"LabelMapToContoursAlgorithm", nullptr, false, false},
    {"ConvolutionalCRFAlgorithm", nullptr, true, false},
};

}  // namespace

TEST(SegAlgorithmControllerFactory, TableHoldsThe30RowsInOrder) {
    auto const& table = Factory::controllerTable();
    // Asserted before the loop, because a longer table would make the index run past the end of
    // expectedRows.
    ASSERT_EQ(table.size(), std::size(expectedRows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Compares the characters; a plain comparison of the two pointers would only compare
        // addresses.
        EXPECT_STREQ(table[i].algorithmClass, expectedRows[i].algorithmClass) << i;
        // A null controller class must be null in the table too, so a default row cannot turn into
        // a dedicated one unnoticed.
        if (expectedRows[i].controllerClass)
            EXPECT_STREQ(table[i].controllerClass, expectedRows[i].controllerClass) << i;
        else
            EXPECT_EQ(table[i].controllerClass, nullptr) << i;
        EXPECT_EQ(table[i].firstFlag, expectedRows[i].firstFlag) << i;
        EXPECT_EQ(table[i].secondFlag, expectedRows[i].secondFlag) << i;
    }
}

TEST(SegAlgorithmControllerFactory, FirstMatchingRowDecidesAndDerivedClassesMatchTheirBase) {
    DerivedAlgorithm derived;
    // The search passes the OtherAlgorithm row and stops at BaseAlgorithm, since a derived object
    // also matches its base. The later DerivedAlgorithm row, a default panel with both flags set,
    // is not reached.
    auto controller = create(&derived);
    auto* panel = dynamic_cast<BasePanel*>(controller.get());
    ASSERT_NE(panel, nullptr) << "the base class row comes first and decides";
    EXPECT_EQ(panel->typed, &derived);
    EXPECT_EQ(panel->algorithm(), &derived);

    BaseAlgorithm base;
    // The temporary controller lives until the end of the check, so base, declared above, outlives
    // it.
    EXPECT_NE(dynamic_cast<BasePanel*>(create(&base).get()), nullptr);
}

TEST(SegAlgorithmControllerFactory, DefaultRowsCreateTheHostPanelWithTheRowFlags) {
    OtherAlgorithm other;
    auto controller = create(&other);
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    // The first fake row holds false and true. Two different values also show that the flags are
    // not swapped on the way.
    EXPECT_EQ(panel->flags(), std::make_pair(false, true));
    EXPECT_EQ(panel->algorithm(), &other);
    EXPECT_TRUE(panel->title().isEmpty());
}

TEST(SegAlgorithmControllerFactory, UnknownClassesAndNullGetNothing) {
    UnrelatedAlgorithm unrelated;
    // The last fake row names this class but has a null create function, so it must be passed over
    // and not called.
    EXPECT_EQ(create(&unrelated), nullptr) << "a row without classes matches nothing";
    EXPECT_EQ(create(nullptr), nullptr);

    Factory factory;
    EXPECT_EQ(factory.name(), "Seg");
    EXPECT_FALSE(factory.overridesHost());
    // The same two questions put to the plug-in's own table, which has no row for the made-up
    // class.
    EXPECT_EQ(factory.create(&unrelated), nullptr);
    EXPECT_EQ(factory.create(nullptr), nullptr);
}

TEST(SegAlgorithmControllerFactory, LabelingGetsItsPanelAndImageMattingTheHostForm) {
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    Factory factory;

    // The two optional arguments are null; the panel must still be created without them.
    LabelingAlgorithm labeling(*image, nullptr, nullptr);
    std::unique_ptr<AlgorithmController> panel(factory.create(&labeling));
    auto* labelingPanel = dynamic_cast<LabelingController*>(panel.get());
    ASSERT_NE(labelingPanel, nullptr);
    // Asks the panel's typed accessor, so the check covers the pointer to the concrete class.
    EXPECT_EQ(labelingPanel->labelingAlgorithm(), &labeling);

    ImageMattingAlgorithm matting(image.get(), labels.get());
    std::unique_ptr<AlgorithmController> form(factory.create(&matting));
    auto* defaultPanel = dynamic_cast<DefaultAlgorithmController*>(form.get());
    ASSERT_NE(defaultPanel, nullptr);
    EXPECT_EQ(defaultPanel->flags(), std::make_pair(false, false));
}

TEST(SegAlgorithmControllerFactory, ShapeAndMeasuringAlgorithmsGetTheirPanels) {
    auto labels = PluginTesting::labelMap();
    auto ct = PluginTesting::ctVolume();

    Factory factory;
    FitShapeAlgorithm fit(labels.get());
    LineToIsosurfaceIntersectionAlgorithm intersection(*ct);
    Measuring measuring(ct.get());
    // The panels are declared after the three algorithms and therefore destroyed before them.
    std::unique_ptr<AlgorithmController> const fitPanel(factory.create(&fit));
    std::unique_ptr<AlgorithmController> const intersectionPanel(factory.create(&intersection));
    std::unique_ptr<AlgorithmController> const measuringPanel(factory.create(&measuring));
    EXPECT_NE(dynamic_cast<FitShapeController*>(fitPanel.get()), nullptr);
    EXPECT_NE(dynamic_cast<LineToIsosurfaceIntersectionController*>(intersectionPanel.get()), nullptr);
    EXPECT_NE(dynamic_cast<MeasuringController*>(measuringPanel.get()), nullptr);
    EXPECT_EQ(measuringPanel->algorithm(), &measuring);

    auto const& table = Factory::controllerTable();
    // Indices 11, 21 and 24 are the rows of Measuring, LineToIsosurfaceIntersectionAlgorithm and
    // FitShapeAlgorithm in expectedRows. A null create function there would mean that the row is
    // listed but cannot build a panel.
    for (std::size_t row : {11u, 21u, 24u}) EXPECT_NE(table[row].create, nullptr) << row + 1;
}

// This is the only one of the 30 expected rows with the first flag off and the second on, so
// swapped flags would show up here. The class is not the interactive watershed tested further
// down, which gets a dedicated panel.
TEST(SegAlgorithmControllerFactory, WatershedSegmentationGetsTheDefaultPanelWithoutFirstWithSecondFlag) {
    auto image = Testing::makeImageSet();
    auto labelMap = Testing::makeImageSet();
    WatershedSegmentationAlgorithm algorithm(*image, *labelMap);
    Factory factory;
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->flags(), std::make_pair(false, true));
    EXPECT_EQ(panel->algorithm(), &algorithm);
}

TEST(SegAlgorithmControllerFactory, StructuresViewGetsItsPanel) {
    // Built on an empty list of image sets: the panel must be created even when there is nothing
    // to show.
    Seg::StructuresViewAlgorithm algorithm(std::vector<SharedImageSet*>{});
    Factory factory;
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<Seg::StructuresViewAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->algorithm(), &algorithm);
}

TEST(SegAlgorithmControllerFactory, StatisticsGetTheirPanelAndNarrowBandAndReductionsTheHostForm) {
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    Factory factory;

    // The list has two entries, the first of them null, so the panel is also created when one
    // place has no label map.
    LabelStatisticsAlgorithm statistics(image.get(), {nullptr, labels.get()});
    std::unique_ptr<AlgorithmController> panel(factory.create(&statistics));
    auto* statisticsPanel = dynamic_cast<LabelStatisticsController*>(panel.get());
    ASSERT_NE(statisticsPanel, nullptr);
    EXPECT_EQ(statisticsPanel->algorithm(), &statistics);
    // The table row for this class holds false for both flags, as expectedRows shows, so this pair
    // does not mirror the row. For a dedicated panel the row's flags and the panel's own flags are
    // separate things.
    EXPECT_EQ(statisticsPanel->flags(), std::make_pair(true, false));

    LabelsToNarrowBandAlgorithm band(labels.get());
    SegmentationReductionsAlgorithm reductions(labels.get());
    for (Algorithm* algorithm : std::initializer_list<Algorithm*>{&band, &reductions}) {
        std::unique_ptr<AlgorithmController> form(factory.create(algorithm));
        auto* defaultPanel = dynamic_cast<DefaultAlgorithmController*>(form.get());
        ASSERT_NE(defaultPanel, nullptr);
        // The cast to DefaultAlgorithmController would also succeed for a class derived from it,
        // so the dedicated statistics panel is ruled out explicitly.
        EXPECT_EQ(dynamic_cast<LabelStatisticsController*>(form.get()), nullptr);
        EXPECT_EQ(defaultPanel->flags(), std::make_pair(false, false));
        EXPECT_EQ(defaultPanel->algorithm(), algorithm);
    }
    auto const& table = Factory::controllerTable();
    // Indices 10, 12 and 14 belong to the narrow band, the reductions and the statistics.
    for (std::size_t row : {10u, 12u, 14u}) EXPECT_NE(table[row].create, nullptr) << row + 1;
}

TEST(SegAlgorithmControllerFactory, SplinePainterGetsItsPanelAndContoursTheHostForm) {
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    Factory factory;
    SplineLabelPainterAlgorithm painter(labels.get());
    std::unique_ptr<AlgorithmController> painterPanel(factory.create(&painter));
    auto* splinePanel = dynamic_cast<SplineLabelPainterAlgorithmController*>(painterPanel.get());
    ASSERT_NE(splinePanel, nullptr);
    EXPECT_EQ(splinePanel->algorithm(), &painter);
    // Here the panel's flags agree with its row, which has both off.
    EXPECT_EQ(splinePanel->flags(), std::make_pair(false, false));

    LabelMapToContoursAlgorithm contours(labels.get());
    std::unique_ptr<AlgorithmController> form(factory.create(&contours));
    auto* defaultPanel = dynamic_cast<DefaultAlgorithmController*>(form.get());
    ASSERT_NE(defaultPanel, nullptr);
    // Rules out the painter's panel by name, as the cast above would accept a derived class too.
    EXPECT_EQ(dynamic_cast<SplineLabelPainterAlgorithmController*>(form.get()), nullptr);
    EXPECT_EQ(defaultPanel->flags(), std::make_pair(false, false));
}

TEST(SegAlgorithmControllerFactory, BothInteractiveSegmentationsGetTheirPanelBeforeTheRandomWalkerRow) {
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    Factory factory;

    // Both derive from the random walker, whose own row comes later and must not decide.
    InteractiveSegmentationAlgorithm interactive(*image, labels.get(), nullptr);
    // This class has no row of its own in expectedRows. It is found through its base class
    // InteractiveSegmentationAlgorithm at index 7, well before GraphBasedSegmentation at index 26;
    // swapping those two rows would give both algorithms the random walker's panel.
    InteractiveSegmentationWatershedAlgorithm watershed(*image, labels.get(), nullptr);
    for (InteractiveSegmentationAlgorithm* algorithm :
         std::initializer_list<InteractiveSegmentationAlgorithm*>{&interactive, &watershed}) {
        std::unique_ptr<AlgorithmController> panel(factory.create(algorithm));
        auto* interactivePanel = dynamic_cast<InteractiveSegmentationController*>(panel.get());
        ASSERT_NE(interactivePanel, nullptr);
        EXPECT_EQ(interactivePanel->segmentationAlgorithm(), algorithm);
        // The panel must hand out the very label map the algorithm was built on, so the pointers
        // are compared and not the content.
        EXPECT_EQ(interactivePanel->labelMap(), labels.get());
    }

    // The counterpart: a plain random walker is not an interactive segmentation, so it passes the
    // earlier row and reaches its own.
    GraphBasedSegmentation randomWalker(image.get(), labels.get(), nullptr);
    std::unique_ptr<AlgorithmController> panel(factory.create(&randomWalker));
    EXPECT_NE(dynamic_cast<GraphBasedSegmentationController*>(panel.get()), nullptr);
    EXPECT_EQ(dynamic_cast<InteractiveSegmentationController*>(panel.get()), nullptr);
}

TEST(SegAlgorithmControllerFactory, FiducialExtractionGetsItsPanel) {
    auto volume = Testing::makeImageSet(UnsignedShort, {8, 8, 6});
    // Works on the first image of the set, so volume has to stay alive as long as the algorithm
    // does.
    FiducialExtractionAlgorithm algorithm(volume->get(0), FiducialExtractionAlgorithm::Mode3D);
    Factory factory;
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<FiducialExtractionController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->algorithm(), &algorithm);
    // The general and the typed accessor must lead to the same object.
    EXPECT_EQ(panel->fiducialAlgorithm(), &algorithm);
    EXPECT_NE(Factory::controllerTable()[2].create, nullptr) << "row 3";
}

TEST(SegAlgorithmControllerFactory, SkinSegmentationGetsTheDefaultPanelWithoutFlags) {
    auto const ct = PluginTesting::ctVolume();
    SkinSegmentationAlgorithm algorithm(*ct);
    Factory factory;
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->flags(), std::make_pair(false, false));
    EXPECT_EQ(panel->algorithm(), &algorithm);
    // The default panel gets no title from the factory.
    EXPECT_TRUE(panel->title().isEmpty());
    EXPECT_NE(Factory::controllerTable()[18].create, nullptr) << "row 19";
}

TEST(SegAlgorithmControllerFactory, ConvolutionalCRFGetsTheDefaultPanelWithTheFirstFlag) {
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    ConvolutionalCRFAlgorithm algorithm(image.get(), labels.get());
    Factory factory;
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    // Together with the watershed row, which has the flags the other way round, this shows that
    // each flag reaches its own place.
    EXPECT_EQ(panel->flags(), std::make_pair(true, false));
    EXPECT_EQ(panel->algorithm(), &algorithm);
    EXPECT_NE(Factory::controllerTable()[29].create, nullptr) << "row 30";
}

TEST(SegAlgorithmControllerFactory, IntensityClusteringGetsTheDefaultPanelWithoutFlags) {
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    HistogramIntensityClusteringAlgorithm histogram(*image);
    // The histogram variant takes the whole image set, this one its first image and a null second
    // argument; both must end at the same kind of panel.
    IntensityClusteringAlgorithm gaussian(image->get(0), nullptr);
    Factory factory;
    // The two classes have separate rows at indices 5 and 6, so each pass of the loop tests a
    // different row.
    for (Algorithm* algorithm : std::initializer_list<Algorithm*>{&histogram, &gaussian}) {
        std::unique_ptr<AlgorithmController> controller(factory.create(algorithm));
        auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->flags(), std::make_pair(false, false));
        EXPECT_EQ(panel->algorithm(), algorithm);
    }
    EXPECT_NE(Factory::controllerTable()[5].create, nullptr) << "row 6";
    EXPECT_NE(Factory::controllerTable()[6].create, nullptr) << "row 7";
}
