/*
 * Checks the plug-in's algorithm registration in two steps: the static table of rows is compared
 * with a fixed list, and then factories are built from it to see what they offer. A row travels
 * from the table into a descriptor whose id gains the factory's name as prefix, and the descriptor
 * or factory then accepts or refuses a data list and creates an algorithm. The tests prove the
 * created class by dynamic_cast and read back the name and id stored on the object. Data
 * components go through the shared DataComponentFactory::get() instance, which outlives a single
 * test. Table positions matter, because some tests address rows by index.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "clustering/HistogramIntensityClusteringAlgorithm.h"
#include "clustering/IntensityClusteringAlgorithm.h"
#include "contours/ContoursStorageComponent.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "detection/SkinSegmentationAlgorithm.h"
#include "fiducials/FiducialExtractionAlgorithm.h"
#include "host/data/component/DataComponent.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/imageproc/Measuring.h"
#include "host/testing/ImageBuilders.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "labeling/LabelingAlgorithm.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "labelmaps/LabelsToNarrowBandAlgorithm.h"
#include "plugin/SegAlgorithmFactory.h"
#include "seg/structures/StructuresView.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/tools/WatershedSegmentationAlgorithm.h"
#include "shapes/FitShapeAlgorithm.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"
#include "tests/host/app/FakeAlgorithm.h"
#include "tests/plugin/PluginTestInputs.h"

using namespace Kalvenor;

namespace {

// One line of the fixed list that the registration table is compared with, position by position. A
// row that is added, moved or renamed in the table needs the same change here.
struct ExpectedRow {
    // Written without the factory prefix: "Measuring" here is "Seg.Measuring" once a factory has
    // registered it.
    char const* id;
    // Category and display name, parted by a semicolon. Descriptors keep the whole path, while a
    // created algorithm reports just the second part, so "Segmentation;Fit Shape" becomes "Fit
    // Shape".
    char const* menuPath;
    // Raw bit value, compared directly with the table row; a registered descriptor gives the same
    // number through attributes.bits().
    std::uint32_t attributes;
};

// The plug-in's published ids, menu paths and attributes, in registration order.
ExpectedRow const expectedRows[] = {
    {"DoseComputation", "Segmentation;DoseComputation Algorithm", 2},
    {"Measuring", "Segmentation;Measuring", 2},
    {"MaskFluoroImage", "Segmentation;Mask Fluoro Image", 0},
    {"GraphBasedSegmentation", "Segmentation;Graph-based Segmentation", 0},
    {"LabelsToNarrowBand", "Segmentation;Mask around Narrow Band", 0},
    {"CenterlineExtraction", "Segmentation;Centerline Extraction", 0},
    {"FiducialExtraction", "Segmentation;Fiducial Extraction", 0},
    {"HistogramIntensityClustering", "Segmentation;Intensity Clustering (Histogram)", 0},
    {"IntensityClustering", "Segmentation;Intensity Clustering", 0},
    {"ImageMatting", "Segmentation;Image Matting", 0},
    {"SplineLabelPainter", "Segmentation;Spline-based Label Painter", 0},
    {"LabelToFrameBasedPointCloud", "Segmentation;Extract Frame Based Point Cloud", 0},
    {"LabelToMesh", "Segmentation;Extract Mesh", 0},
    {"InteractiveSegmentation", "Segmentation;Interactive Segmentation", 0},
    {"InteractiveSegmentationWatershed", "Segmentation;Interactive Watershed Segmentation", 0},
    {"Labeling", "Segmentation;Labeling", 0},
    {"LabelStatistics", "Segmentation;Statistics", 0},
    {"MakeCompatibleLabelMap", "Segmentation;Make Compatible Label Map", 0},
    {"MarkAsLabelMap", "Segmentation;Mark as Label Map", 0},
    {"WatershedSegmentation", "Segmentation;Watershed Segmentation", 0},
    {"LabelMapIsolineRenderer", "Visualization;Show Label Map as Isolines", 0},
    {"LineToIsosurfaceIntersection", "Segmentation;Line To Isosurface Intersection", 0},
    {"LabelMapToContours", "Segmentation;Label Map To Contours", 0},
    {"LabelMapInterpolation", "Segmentation;Segmentation Interpolation", 0},
    {"SkinSegmentation", "Segmentation;Extract Skin Surface", 0},
    {"StructuresView", "Segmentation;Structures View", 0},
    {"ConvolutionalCRF", "Segmentation;Convolutional CRF", 0},
    {"FitShape", "Segmentation;Fit Shape", 0},
};

/// A class that a row can register: accepts any data list.
class RowAlgorithm : public Testing::FakeAlgorithm {
public:
    using FakeAlgorithm::FakeAlgorithm;
    // Answers two questions through one function: with a null pointer it just reports that the
    // data fits and allocates nothing, and otherwise it also stores a new object that the caller
    // has to own.
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (algorithm) *algorithm = new RowAlgorithm(data);
        return true;
    }
};

// A component that can be told apart by its class as well as its id. The id equals the name it is
// registered under in the test below.
class RowComponent : public DataComponent<RowComponent> {
public:
    std::string id() const override { return "Test.RowComponent"; }
};

}  // namespace

// Feeds hand-made tables to registerTables, so the result does not depend on the published rows.
// Both tables pair an entry that has a null function with one that has a real function, and just
// the latter may come out registered.
TEST(SegAlgorithmFactory, RowsWithAClassAreRegisteredWithTheirIdMenuPathAndAttributes) {
    using Row = SegAlgorithmFactory::Row;
    // The row with the null function stands first on purpose: finding RowAlgorithm at descriptor
    // index 0 shows that a skipped row leaves no gap.
    std::vector<Row> const rows = {
        {"Missing", "MissingAlgorithm", "Segmentation;Missing", 0, nullptr},
        {"RowAlgorithm", "RowAlgorithm", "Visualization;Row Algorithm", 2,
         &SegAlgorithmFactory::registerClass<RowAlgorithm>},
    };
    // Same pattern for components: a null create function must leave the name unregistered.
    std::vector<SegAlgorithmFactory::ComponentRow> const components = {
        {"Test.MissingComponent", nullptr},
        {"Test.RowComponent", &SegAlgorithmFactory::createComponent<RowComponent>},
    };
    // The first argument is the prefix for the ids, which turns the row "RowAlgorithm" into
    // "Seg.RowAlgorithm".
    AlgorithmFactory factory("Seg", true);
    {
        // Components land in a process-wide factory, so they are registered under an owner name,
        // by which the end of the test can remove them. The block limits that ownership to the
        // registerTables call.
        DataComponentFactory::OwnerScope owner("Test.Rows");
        SegAlgorithmFactory::registerTables(factory, rows, components);
    }

    // Has to stop the test on a mismatch, since the next line reads element 0.
    ASSERT_EQ(factory.algorithmDescriptors().size(), 1u);
    auto const& descriptor = factory.algorithmDescriptors()[0];
    EXPECT_EQ(descriptor.id, "Seg.RowAlgorithm");
    EXPECT_EQ(descriptor.name, "Visualization;Row Algorithm");
    EXPECT_EQ(descriptor.attributes.bits(), 2u);
    // The reverse lookup, from the C++ type to the prefixed id, must know the class as well.
    EXPECT_EQ(factory.algorithmId(typeid(RowAlgorithm)), "Seg.RowAlgorithm");
    Testing::FakeData item;
    auto created = factory.instantiateAlgorithm("Seg.RowAlgorithm", DataList({&item}));
    // Casting a null pointer gives null again, so this one check covers both a failed creation and
    // a wrong class before the pointer is used.
    ASSERT_NE(dynamic_cast<RowAlgorithm*>(created.get()), nullptr);
    // The category before the semicolon is gone here, unlike in descriptor.name above.
    EXPECT_EQ(created->factoryInfo().name, "Row Algorithm");
    EXPECT_EQ(created->factoryInfo().data.size(), 1);

    EXPECT_FALSE(DataComponentFactory::get().isRegistered("Test.MissingComponent"));
    auto component = DataComponentFactory::get().create("Test.RowComponent");
    EXPECT_NE(dynamic_cast<RowComponent*>(component.get()), nullptr);
    // Takes the test component out of the shared factory again, so that tests running later in the
    // same process do not find it.
    DataComponentFactory::get().unregisterOwner("Test.Rows");
}

TEST(SegAlgorithmFactory, TableHoldsThe28RowsInOrder) {
    auto const& table = SegAlgorithmFactory::registrationTable();
    // Equal sizes are a precondition of the loop, which uses one index for both arrays.
    ASSERT_EQ(table.size(), std::size(expectedRows));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Compares the characters; a plain equality check on two char pointers would compare
        // addresses. The streamed index tells which row differs.
        EXPECT_STREQ(table[i].id, expectedRows[i].id) << i;
        EXPECT_STREQ(table[i].menuPath, expectedRows[i].menuPath) << i;
        EXPECT_EQ(table[i].attributes, expectedRows[i].attributes) << i;
        ids.insert(table[i].id);
    }
    // The set drops repeated ids, so one duplicate among 28 rows would leave 27 entries and fail
    // here.
    EXPECT_EQ(ids.size(), table.size()) << "ids are unique";
}

TEST(SegAlgorithmFactory, RegistersEveryActiveRowInTableOrderWithoutWarnings) {
    // Must exist before the factory, because registration happens during the factory's
    // construction and its log messages would otherwise be missed.
    Log::ScopedCapture capture;
    SegAlgorithmFactory factory;
    EXPECT_EQ(factory.name(), "Seg");
    EXPECT_TRUE(factory.isVisible());
    // Derived from the table instead of being written out, so rows without a register function are
    // left out and the test still holds when such a row gains one.
    std::vector<std::string> expectedIds;
    for (auto const& row : SegAlgorithmFactory::registrationTable())
        if (row.registerRow) expectedIds.push_back(std::string("Seg.") + row.id);
    std::vector<std::string> ids;
    for (auto const& descriptor : factory.algorithmDescriptors()) ids.push_back(descriptor.id);
    // Comparing whole vectors checks the order and the count as well as the ids.
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(capture.count("Algorithm already registered"), 0);
}

TEST(SegAlgorithmFactory, RegistersTheContourComponentOnceItsClassExists) {
    auto const& components = SegAlgorithmFactory::componentTable();
    ASSERT_EQ(components.size(), 1u);
    // Component names carry no "Seg." prefix, unlike algorithm ids.
    EXPECT_STREQ(components[0].name, "ContoursStorageComponent");
    // Built for its side effect: nothing else in this test registers the component that is looked
    // up below.
    SegAlgorithmFactory factory;
    EXPECT_EQ(DataComponentFactory::get().isRegistered("ContoursStorageComponent"),
              components[0].create != nullptr);
    std::unique_ptr<DataComponentBase> created =
        DataComponentFactory::get().create("ContoursStorageComponent");
    auto* contours = dynamic_cast<Seg::ContoursStorageComponent*>(created.get());
    ASSERT_NE(contours, nullptr);
    EXPECT_EQ(contours->id(), "ContoursStorageComponent");
    EXPECT_EQ(contours->size(), 0);
}

TEST(SegAlgorithmFactory, ContourRowsCreateTheirClassesOnTheirInputs) {
    SegAlgorithmFactory factory;
    // Linear search that returns a copy, since the return type is deduced by value. An unknown id
    // yields a default descriptor, so callers check the name before they use its functions.
    auto descriptorOf = [&](std::string const& id) {
        for (auto const& descriptor : factory.algorithmDescriptors())
            if (descriptor.id == id) return descriptor;
        return AlgorithmFactory::Descriptor{};
    };
    // These sets differ in one respect at a time: labels and image share the 6 x 5 x 1 size but
    // not the modality, and volumeLabels is a label map with 4 slices instead of 1.
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto volumeLabels = Testing::makeImageSet(UnsignedByte, {6, 5, 4}, 1, Data::LABEL);

    auto const painter = descriptorOf("Seg.SplineLabelPainter");
    ASSERT_EQ(painter.name, "Segmentation;Spline-based Label Painter");
    // Asserted first so that create runs below just on data the row has accepted.
    ASSERT_TRUE(painter.compatible(DataList({image.get()})));
    // A second set in the list is refused, even though the first one fits by itself.
    EXPECT_FALSE(painter.compatible(DataList({image.get(), labels.get()})));
    // The temporary owner returned by create lives until the end of the full expression, so the
    // raw pointer is still valid during the cast, and the algorithm is destroyed right afterwards.
    EXPECT_NE(dynamic_cast<SplineLabelPainterAlgorithm*>(painter.create(DataList({image.get()})).get()),
              nullptr);

    auto const contours = descriptorOf("Seg.LabelMapToContours");
    ASSERT_EQ(contours.name, "Segmentation;Label Map To Contours");
    ASSERT_TRUE(contours.compatible(DataList({labels.get()})));
    EXPECT_FALSE(contours.compatible(DataList({image.get()})));
    // A label map alone is not enough: with a depth of 4 it is refused, while the one with depth 1
    // is accepted.
    EXPECT_FALSE(contours.compatible(DataList({volumeLabels.get()})));
    EXPECT_NE(dynamic_cast<LabelMapToContoursAlgorithm*>(contours.create(DataList({labels.get()})).get()),
              nullptr);
}

TEST(SegAlgorithmFactory, ShapeAndMeasuringRowsCreateTheirClasses) {
    SegAlgorithmFactory factory;
    auto descriptorOf = [&](std::string const& id) {
        for (auto const& descriptor : factory.algorithmDescriptors())
            if (descriptor.id == id) return descriptor;
        return AlgorithmFactory::Descriptor{};
    };
    auto labels = PluginTesting::labelMap();
    auto ct = PluginTesting::ctVolume();

    // A table of cases that share one loop. The class to expect cannot be stored as data, so each
    // case carries a small function that does the dynamic_cast.
    struct Case {
        char const* id;
        // Not owned; labels and ct above keep the sets alive while the cases are in use.
        SharedImageSet* data;
        std::uint32_t attributes;
        std::function<bool(Algorithm*)> isExpectedClass;
    } const cases[] = {
        {"Seg.Measuring", ct.get(), 2, [](Algorithm* a) { return dynamic_cast<Measuring*>(a) != nullptr; }},
        {"Seg.LineToIsosurfaceIntersection", ct.get(), 0,
         [](Algorithm* a) { return dynamic_cast<LineToIsosurfaceIntersectionAlgorithm*>(a) != nullptr; }},
        {"Seg.FitShape", labels.get(), 0,
         [](Algorithm* a) { return dynamic_cast<FitShapeAlgorithm*>(a) != nullptr; }},
    };
    for (Case const& c : cases) {
        // Adds the case's id to the message of a failure inside the loop, whose checks are the
        // same for the three rows.
        SCOPED_TRACE(c.id);
        AlgorithmFactory::Descriptor const descriptor = descriptorOf(c.id);
        // Catches an id that the search did not find before the descriptor's functions are called.
        ASSERT_EQ(descriptor.id, c.id);
        EXPECT_EQ(descriptor.attributes.bits(), c.attributes);
        ASSERT_TRUE(descriptor.compatible(DataList({c.data})));
        std::unique_ptr<Algorithm> const algorithm = descriptor.create(DataList({c.data}));
        ASSERT_NE(algorithm, nullptr);
        EXPECT_TRUE(c.isExpectedClass(algorithm.get()));
        EXPECT_EQ(algorithm->factoryInfo().id, c.id);
    }
    // The inputs are swapped here: the CT volume that suits the line intersection is refused by
    // shape fitting, and the label map the other way round.
    EXPECT_FALSE(descriptorOf("Seg.FitShape").compatible(DataList({ct.get()})));
    EXPECT_FALSE(descriptorOf("Seg.LineToIsosurfaceIntersection").compatible(DataList({labels.get()})));
}

TEST(SegAlgorithmFactory, LabelingAndImageMattingAreRegisteredWithTheirMenuEntries) {
    SegAlgorithmFactory factory;
    auto descriptor = [&](std::string const& id) {
        for (auto const& d : factory.algorithmDescriptors())
            if (d.id == id) return d;
        return AlgorithmFactory::Descriptor();
    };
    EXPECT_EQ(descriptor("Seg.Labeling").name, "Segmentation;Labeling");
    EXPECT_EQ(descriptor("Seg.ImageMatting").name, "Segmentation;Image Matting");

    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);

    std::unique_ptr<Algorithm> labeling =
        factory.instantiateAlgorithm("Seg.Labeling", DataList({image.get()}));
    ASSERT_NE(dynamic_cast<LabelingAlgorithm*>(labeling.get()), nullptr);
    EXPECT_EQ(labeling->factoryInfo().name, "Labeling");
    // Matting needs the label map beside the image. With the image alone the factory returns null,
    // so callers have to check the result.
    EXPECT_EQ(factory.instantiateAlgorithm("Seg.ImageMatting", DataList({image.get()})), nullptr);
    std::unique_ptr<Algorithm> matting =
        factory.instantiateAlgorithm("Seg.ImageMatting", DataList({image.get(), labels.get()}));
    EXPECT_NE(dynamic_cast<ImageMattingAlgorithm*>(matting.get()), nullptr);
}

TEST(SegAlgorithmFactory, StructuresViewIsCreatedOnLabelMapsOnly) {
    SegAlgorithmFactory factory;
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    // Searches the registered descriptors themselves, so a missing row shows up as the end
    // iterator, which is ruled out before it is dereferenced.
    auto const descriptor =
        std::find_if(factory.algorithmDescriptors().begin(), factory.algorithmDescriptors().end(),
                     [](auto const& d) { return d.id == "Seg.StructuresView"; });
    ASSERT_NE(descriptor, factory.algorithmDescriptors().end());
    EXPECT_EQ(descriptor->name, "Segmentation;Structures View");
    // An empty data list is valid input for this row: the view can be created before there is a
    // label map to show.
    std::unique_ptr<Algorithm> empty = factory.instantiateAlgorithm("Seg.StructuresView", DataList());
    ASSERT_NE(dynamic_cast<Seg::StructuresViewAlgorithm*>(empty.get()), nullptr);
    EXPECT_EQ(empty->factoryInfo().name, "Structures View");
    std::unique_ptr<Algorithm> onLabels =
        factory.instantiateAlgorithm("Seg.StructuresView", DataList({labels.get()}));
    auto* structures = dynamic_cast<Seg::StructuresViewAlgorithm*>(onLabels.get());
    ASSERT_NE(structures, nullptr);
    // The label map passed in must have reached the view, not just have been accepted.
    EXPECT_EQ(structures->view().labelMaps().size(), 1u);
    // One plain image in the list is enough for a refusal, even next to a valid label map.
    EXPECT_EQ(factory.instantiateAlgorithm("Seg.StructuresView", DataList({image.get(), labels.get()})),
              nullptr);
}

TEST(SegAlgorithmFactory, WatershedRowCreatesTheAlgorithmOnAnImageAndItsLabelMap) {
    SegAlgorithmFactory factory;
    Testing::ImageSetOptions options;
    auto image = Testing::makeImageSet(options);
    // The options object is reused with just the pixel type and modality changed, so the remaining
    // settings of the label map match those of the image.
    options.pixelType = 5121;
    options.modality = Data::LABEL;
    auto labelMap = Testing::makeImageSet(options);
    DataList const data({image.get(), labelMap.get()});

    auto const descriptor = factory.algorithmDescriptor("Seg.WatershedSegmentation", false);
    ASSERT_EQ(descriptor.name, "Segmentation;Watershed Segmentation");
    EXPECT_TRUE(descriptor.compatible(data));
    // The image by itself is refused; the row depends on the pair.
    EXPECT_FALSE(descriptor.compatible(DataList({image.get()})));
    std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm("Seg.WatershedSegmentation", data);
    ASSERT_NE(dynamic_cast<WatershedSegmentationAlgorithm*>(algorithm.get()), nullptr);
    EXPECT_EQ(algorithm->factoryInfo().id, "Seg.WatershedSegmentation");
    EXPECT_EQ(algorithm->factoryInfo().name, "Watershed Segmentation");
}

TEST(SegAlgorithmFactory, StatisticsAndNarrowBandAreCreatedOnFittingData) {
    SegAlgorithmFactory factory;
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    // Pairs a list that must be accepted with one that must be refused. The two rows are opposites
    // in this: statistics needs the image beside the labels, while the narrow band takes the
    // labels alone and refuses an added image.
    struct Case {
        char const* id;
        char const* displayName;
        std::vector<Data*> fitting;
        std::vector<Data*> other;
        // A plain function pointer suffices because the lambdas capture nothing and convert to it.
        bool (*isRightClass)(Algorithm*);
    };
    Case const cases[] = {
        {"Seg.LabelStatistics",
         "Statistics",
         {image.get(), labels.get()},
         {image.get()},
         [](Algorithm* a) { return dynamic_cast<LabelStatisticsAlgorithm*>(a) != nullptr; }},
        {"Seg.LabelsToNarrowBand",
         "Mask around Narrow Band",
         {labels.get()},
         {labels.get(), image.get()},
         [](Algorithm* a) { return dynamic_cast<LabelsToNarrowBandAlgorithm*>(a) != nullptr; }},
    };
    for (Case const& c : cases) {
        std::unique_ptr<Algorithm> created = factory.instantiateAlgorithm(c.id, DataList(c.fitting));
        // Also fails when nothing was created, since the cast of null gives null, and so guards
        // the factoryInfo() calls that follow.
        ASSERT_TRUE(c.isRightClass(created.get())) << c.id;
        EXPECT_EQ(created->factoryInfo().id, c.id);
        EXPECT_EQ(created->factoryInfo().name, c.displayName);
        EXPECT_EQ(factory.instantiateAlgorithm(c.id, DataList(c.other)), nullptr) << c.id;
    }
}

TEST(SegAlgorithmFactory, InteractiveSegmentationRowsCreateTheirClassOnAnImageWithOrWithoutSeeds) {
    SegAlgorithmFactory factory;
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    // Same size and modality as labels, but with a wider pixel type, which leaves the type as the
    // reason for the refusal at the end of the loop.
    auto wideLabels = Testing::makeImageSet(UnsignedShort, {6, 5, 1}, 1, Data::LABEL);
    struct Case {
        char const* id;
        char const* displayName;
        bool (*isRightClass)(Algorithm*);
    };
    Case const cases[] = {
        {"Seg.InteractiveSegmentation", "Interactive Segmentation",
         [](Algorithm* a) {
             // A watershed object also passes as an InteractiveSegmentationAlgorithm, so the plain
             // row has to exclude it; otherwise registering the watershed class for both rows
             // would go unnoticed.
             return dynamic_cast<InteractiveSegmentationAlgorithm*>(a) != nullptr &&
                    dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(a) == nullptr;
         }},
        {"Seg.InteractiveSegmentationWatershed", "Interactive Watershed Segmentation",
         [](Algorithm* a) { return dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(a) != nullptr; }},
    };
    for (Case const& c : cases) {
        // Runs each case without and with seeds. The braced list stays alive for the whole loop,
        // so the reference to its vectors is valid.
        for (std::vector<Data*> const& fitting :
             {std::vector<Data*>{image.get()}, std::vector<Data*>{image.get(), labels.get()}}) {
            std::unique_ptr<Algorithm> created = factory.instantiateAlgorithm(c.id, DataList(fitting));
            ASSERT_TRUE(c.isRightClass(created.get())) << c.id;
            EXPECT_EQ(created->factoryInfo().name, c.displayName);
            // The label map is optional but must not get lost: one data item expects labels() to
            // be null, two items expect it to be set. The static_cast relies on the class check
            // above.
            EXPECT_EQ(static_cast<InteractiveSegmentationAlgorithm*>(created.get())->labels() != nullptr,
                      fitting.size() == 2);
        }
        EXPECT_EQ(factory.instantiateAlgorithm(c.id, DataList({image.get(), wideLabels.get()})), nullptr)
            << c.id;
    }
}

TEST(SegAlgorithmFactory, FiducialExtractionRowCreatesItsClassOnAnUnsigned16BitVolume) {
    SegAlgorithmFactory factory;
    auto const descriptor = factory.algorithmDescriptor("Seg.FiducialExtraction", false);
    ASSERT_EQ(descriptor.name, "Segmentation;Fiducial Extraction");
    EXPECT_EQ(descriptor.attributes.bits(), 0u);
    auto const volume = Testing::makeImageSet(UnsignedShort, {8, 7, 6});
    // Same 8 x 7 x 6 size as the accepted volume, so the pixel type alone decides the refusal.
    auto const floats = Testing::makeImageSet(Float, {8, 7, 6});
    EXPECT_FALSE(descriptor.compatible(DataList({floats.get()})));
    ASSERT_TRUE(descriptor.compatible(DataList({volume.get()})));
    std::unique_ptr<Algorithm> const algorithm =
        factory.instantiateAlgorithm("Seg.FiducialExtraction", DataList({volume.get()}));
    auto const* fiducials = dynamic_cast<FiducialExtractionAlgorithm const*>(algorithm.get());
    ASSERT_NE(fiducials, nullptr);
    // Compares pointers, not pixels: the algorithm must refer to the first image of the set itself
    // and not to a copy. The volume therefore has to outlive it.
    EXPECT_EQ(fiducials->image, volume->get(0));
    EXPECT_EQ(algorithm->factoryInfo().name, "Fiducial Extraction");
}

TEST(SegAlgorithmFactory, SkinSegmentationRowCreatesItsClassOnACtOrMrVolume) {
    SegAlgorithmFactory factory;
    auto const descriptor = factory.algorithmDescriptor("Seg.SkinSegmentation", false);
    ASSERT_EQ(descriptor.name, "Segmentation;Extract Skin Surface");
    EXPECT_EQ(descriptor.attributes.bits(), 0u);
    auto const ct = PluginTesting::ctVolume();
    auto const mr = Testing::makeImageSet(UnsignedShort, {6, 5, 4}, 1, Data::MR);
    // Built without naming a modality, and refused for a volume that has the same dimensions as
    // mr.
    auto const unknown = Testing::makeImageSet(Float, {6, 5, 4});
    EXPECT_FALSE(descriptor.compatible(DataList({unknown.get()})));
    // Both volumes are accepted one at a time in the loop below, so this refusal is about the
    // number of sets.
    EXPECT_FALSE(descriptor.compatible(DataList({ct.get(), mr.get()})));
    for (SharedImageSet* volume : {ct.get(), mr.get()}) {
        ASSERT_TRUE(descriptor.compatible(DataList({volume})));
        std::unique_ptr<Algorithm> const algorithm =
            factory.instantiateAlgorithm("Seg.SkinSegmentation", DataList({volume}));
        ASSERT_NE(dynamic_cast<SkinSegmentationAlgorithm*>(algorithm.get()), nullptr);
        EXPECT_EQ(algorithm->factoryInfo().name, "Extract Skin Surface");
    }
}

TEST(SegAlgorithmFactory, ConvolutionalCRFIsCreatedOnAnImageAndItsLabelScores) {
    SegAlgorithmFactory factory;
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    auto ct = Testing::makeImageSet(Float, {6, 5, 1}, 1, Data::CT);
    auto const descriptor = factory.algorithmDescriptor("Seg.ConvolutionalCRF", false);
    ASSERT_EQ(descriptor.name, "Segmentation;Convolutional CRF");
    EXPECT_FALSE(descriptor.compatible(DataList({image.get()})));
    // The second set has the image's size and pixel type but is CT data, which does not replace
    // the label map.
    EXPECT_FALSE(descriptor.compatible(DataList({image.get(), ct.get()})));
    std::unique_ptr<Algorithm> algorithm =
        factory.instantiateAlgorithm("Seg.ConvolutionalCRF", DataList({image.get(), labels.get()}));
    ASSERT_NE(dynamic_cast<ConvolutionalCRFAlgorithm*>(algorithm.get()), nullptr);
    EXPECT_EQ(algorithm->factoryInfo().id, "Seg.ConvolutionalCRF");
    EXPECT_EQ(algorithm->factoryInfo().name, "Convolutional CRF");
    // Indices start at 0, so index 26 is row 27. The id is checked first to make sure that the
    // next line looks at the intended row.
    EXPECT_STREQ(SegAlgorithmFactory::registrationTable()[26].id, "ConvolutionalCRF");
    EXPECT_NE(SegAlgorithmFactory::registrationTable()[26].registerRow, nullptr) << "row 27";
}

TEST(SegAlgorithmFactory, IntensityClusteringRowsCreateTheirClassesOnFittingSets) {
    SegAlgorithmFactory factory;
    auto image = Testing::makeImageSet(Float, {6, 5, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {6, 5, 1}, 1, Data::LABEL);
    auto wideLabels = Testing::makeImageSet(UnsignedShort, {6, 5, 1}, 1, Data::LABEL);
    auto otherSize = Testing::makeImageSet(UnsignedByte, {4, 5, 1}, 1, Data::LABEL);
    auto twoFrames = Testing::makeImageSet(Float, {6, 5, 1});
    // Adds a copy of the first frame, giving a set with two frames of equal size and type that
    // differs from image in the frame count.
    twoFrames->add(twoFrames->getShared(0)->clone());
    struct Case {
        char const* id;
        char const* menuPath;
        std::vector<Data*> fitting;
        // Several data lists, each of which has to be refused separately.
        std::vector<std::vector<Data*>> other;
        bool (*isRightClass)(Algorithm*);
    };
    // The histogram row takes one image with a single frame and no labels. The other row accepts a
    // label map, but refuses it with 16-bit pixels, with size 4 x 5 against 6 x 5, or with one
    // label frame against two image frames.
    Case const cases[] = {
        {"Seg.HistogramIntensityClustering",
         "Segmentation;Intensity Clustering (Histogram)",
         {image.get()},
         {{image.get(), labels.get()}, {twoFrames.get()}},
         [](Algorithm* a) { return dynamic_cast<HistogramIntensityClusteringAlgorithm*>(a) != nullptr; }},
        {"Seg.IntensityClustering",
         "Segmentation;Intensity Clustering",
         {image.get(), labels.get()},
         {{image.get(), wideLabels.get()}, {image.get(), otherSize.get()}, {twoFrames.get(), labels.get()}},
         [](Algorithm* a) { return dynamic_cast<IntensityClusteringAlgorithm*>(a) != nullptr; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.id);
        auto const descriptor = factory.algorithmDescriptor(c.id, false);
        EXPECT_EQ(descriptor.name, c.menuPath);
        std::unique_ptr<Algorithm> created = factory.instantiateAlgorithm(c.id, DataList(c.fitting));
        ASSERT_TRUE(c.isRightClass(created.get()));
        EXPECT_EQ(created->factoryInfo().id, c.id);
        // Asks the descriptor instead of creating, so a refusal is tested without building an
        // algorithm.
        for (auto const& other : c.other) EXPECT_FALSE(descriptor.compatible(DataList(other)));
    }
    // Two frames without labels are accepted here, so the refusal of the same set above comes from
    // pairing it with a single label frame. The histogram row refuses this very input.
    EXPECT_NE(dynamic_cast<IntensityClusteringAlgorithm*>(
                  factory.instantiateAlgorithm("Seg.IntensityClustering", DataList({twoFrames.get()})).get()),
              nullptr);
    // Positions 7 and 8 counted from 0 are the two clustering rows; both must have a register
    // function, or the factory would skip them.
    EXPECT_NE(SegAlgorithmFactory::registrationTable()[7].registerRow, nullptr) << "row 8";
    EXPECT_NE(SegAlgorithmFactory::registrationTable()[8].registerRow, nullptr) << "row 9";
}
