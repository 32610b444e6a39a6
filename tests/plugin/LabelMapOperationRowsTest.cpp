/*
 * Runs label-map algorithms through the plug-in's factories from two tables of cases. A registered
 * row supplies a selection, which the descriptor must accept and from which the algorithm factory
 * must create the expected class. A panel row constructs its algorithm directly, and the
 * controller factory must answer with the host's default panel carrying that row's flags. One more
 * test pins down an algorithm for which the controller factory returns nothing. Both tables hold
 * functions instead of data, so the images are built inside the running test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"
#include "labelmaps/LabelMapPropagationAlgorithm.h"
#include "labelmaps/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmaps/MarkAsLabelMapAlgorithm.h"
#include "labelmaps/MorphologicalInterpolationAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;

namespace {

/// The data a row is offered: owned sets, and the selection made of them.
struct OfferedData {
    std::vector<std::unique_ptr<SharedImageSet>> sets;
    // The returned list is made of raw pointers while the sets stay owned here, so this object has
    // to outlive the lists taken from it and the algorithms created on them.
    DataList list() const {
        DataList data;
        for (auto const& set : sets) data.add(set.get());
        return data;
    }
};

OfferedData labelSequence() {
    OfferedData selection;
    selection.sets.push_back(Testing::labelMap({8, 8, 1}, 3));
    return selection;
}

/// An unsigned 8-bit image sequence, not a label map.
OfferedData byteSequence() {
    OfferedData selection = labelSequence();
    // The label sequence is reused as it is and just its modality is replaced, so the two
    // selections differ in nothing but the mark as a label map.
    selection.sets[0]->setModality(0);
    return selection;
}

struct RegisteredRow {
    char const* id;
    char const* displayName;
    std::function<OfferedData()> compatible;
    // Receives the algorithm as the factory returned it, possibly null.
    std::function<bool(Algorithm*)> isExpectedClass;
};

// A dynamic_cast of a null pointer gives null, so a missing algorithm counts as the wrong class
// and does not crash.
template <typename T>
bool isA(Algorithm* algorithm) {
    return dynamic_cast<T*>(algorithm) != nullptr;
}

// The label-map operation rows of the registration table with a selection each accepts.
std::vector<RegisteredRow> const registeredRows = {
    {"Seg.LabelMapInterpolation", "Segmentation Interpolation", labelSequence,
     isA<LabelMapInterpolationAlgorithm>},
};

struct PanelRow {
    char const* algorithmClass;
    // Fills the selection passed in and builds the algorithm on its sets. The caller keeps the
    // selection, because the constructors get raw pointers into it.
    std::function<std::unique_ptr<Algorithm>(OfferedData&)> create;
    std::pair<bool, bool> flags;
};

std::vector<PanelRow> const panelRows = {
    {"MarkAsLabelMapAlgorithm",
     [](OfferedData& s) {
         s = byteSequence();
         return std::make_unique<MarkAsLabelMapAlgorithm>(std::vector<SharedImageSet*>{s.sets[0].get()});
     },
     {true, true}},
    {"LabelMapPropagationAlgorithm",
     [](OfferedData& s) {
         s = byteSequence();
         // The image sequence stays at index 0 and the label map follows at index 1, the order in
         // which the constructor takes them.
         s.sets.push_back(Testing::labelMap({8, 8, 1}));
         return std::make_unique<LabelMapPropagationAlgorithm>(s.sets[0].get(), s.sets[1].get());
     },
     {true, false}},
    {"MorphologicalInterpolationAlgorithm",
     [](OfferedData& s) {
         // This row appends without assigning first, so it relies on the caller passing an empty
         // selection; otherwise indices 0 and 1 would be other sets.
         s.sets.push_back(Testing::labelMap({8, 8, 1}));
         s.sets.push_back(Testing::labelMap({8, 8, 1}));
         return std::make_unique<MorphologicalInterpolationAlgorithm>(s.sets[0].get(), s.sets[1].get());
     },
     {false, false}},
    {"LabelMapInterpolationAlgorithm",
     [](OfferedData& s) {
         s = labelSequence();
         return std::make_unique<LabelMapInterpolationAlgorithm>(s.sets[0].get());
     },
     {false, false}},
};

}  // namespace

TEST(LabelMapOperationRows, RegisteredRowsCreateTheirClassOnACompatibleSelection) {
    SegAlgorithmFactory factory;
    for (RegisteredRow const& row : registeredRows) {
        OfferedData const selection = row.compatible();
        auto const descriptor = factory.algorithmDescriptor(row.id, false);
        ASSERT_EQ(descriptor.id, row.id);
        EXPECT_TRUE(descriptor.compatible(selection.list())) << row.id;
        // An empty selection must be refused as well.
        EXPECT_FALSE(descriptor.compatible(DataList())) << row.id;
        std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm(row.id, selection.list());
        // This check copes with null, so it can come before the assertion that protects the
        // dereference below.
        EXPECT_TRUE(row.isExpectedClass(algorithm.get())) << row.id;
        ASSERT_TRUE(algorithm) << row.id;
        EXPECT_EQ(algorithm->factoryInfo().name, row.displayName);
    }
}

TEST(LabelMapOperationRows, MakeCompatibleHasNoPanelOfItsOwn) {
    OfferedData selection = byteSequence();
    MakeCompatibleLabelMapAlgorithm algorithm(*selection.sets[0], nullptr);
    SegAlgorithmControllerFactory factory;
    // Null is the expected answer here, so there is no controller to take ownership of.
    EXPECT_EQ(factory.create(&algorithm), nullptr) << "the host's default panel serves it";
}

TEST(LabelMapOperationRows, DefaultPanelsCarryTheRowFlags) {
    SegAlgorithmControllerFactory factory;
    for (PanelRow const& row : panelRows) {
        // A fresh selection for each row, declared first: destruction runs backwards, so the
        // controller goes first, then the algorithm, then the images.
        OfferedData selection;
        std::unique_ptr<Algorithm> algorithm = row.create(selection);
        std::unique_ptr<AlgorithmController> controller(factory.create(algorithm.get()));
        auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
        ASSERT_NE(panel, nullptr) << row.algorithmClass;
        EXPECT_EQ(panel->flags(), row.flags) << row.algorithmClass;
        EXPECT_EQ(panel->algorithm(), algorithm.get()) << row.algorithmClass;
    }
}
