/*
 * Checks that a structures view keeps one structure for each non-zero label configured on its
 * label maps, without needing a display. Most tests build the view first and attach a recorder
 * afterwards, so the initial structures leave no events. They then edit the label component, the
 * view or the map's lifetime and compare the recorded sequence, in which "+", "-" and "~" before a
 * label value stand for added, removed and changed.
 */
#include <gtest/gtest.h>

#include "StructuresTestSupport.h"
#include "host/core/log/Log.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

using Events = std::vector<std::string>;

// Keeps the order of the structures, so comparing the result checks their sequence as well as
// their values.
std::vector<int> valuesOf(std::vector<Seg::Structure*> const& structures) {
    std::vector<int> values;
    for (auto* s : structures) values.push_back(s->labelValue());
    return values;
}

TEST(StructuresViewTest, ConfiguredNonZeroValuesBecomeStructuresInOrder) {
    // Given as 5, 0, 2 but expected as 2, 5: zero gets no structure, and the others come in
    // ascending order, not in the order given.
    auto labelMap = makeLabelMap({4, 4, 1}, {5, 0, 2});
    Seg::StructuresView view({labelMap.get()});
    EXPECT_EQ(valuesOf(view.structures()), (std::vector<int>{2, 5}));
}

TEST(StructuresViewTest, OtherModalityIsSkippedWithWarning) {
    auto image = Testing::makeImageSet(5121, {4, 4, 1});
    image->setName("grey");
    Log::ScopedCapture log;
    // The null entry has to be passed over as well, which is why the list of label maps ends up
    // empty.
    Seg::StructuresView view({image.get(), nullptr});
    EXPECT_TRUE(log.contains("Skip adding image grey because its modality is not LABEL", Log::Warning));
    EXPECT_TRUE(view.labelMaps().empty());
}

TEST(StructuresViewTest, FollowsTheComponentRemovalsBeforeAdditions) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 3});
    Seg::StructuresView view({labelMap.get()});
    ViewRecorder recorder(view);
    auto& labels = labelsOf(*labelMap);

    labels.setLabelConfig(2, LabelDataComponent::defaultLabelConfig(2));
    EXPECT_EQ(recorder.events, (Events{"+2"}));
    labels.setLabelConfig(2, LabelDataComponent::defaultLabelConfig(2));  // same record: no change
    view.onLabelDataComponentChanged(&labels);                            // same set of values
    EXPECT_EQ(recorder.events, (Events{"+2"}));

    recorder.events.clear();
    // The copy is edited and handed back in one call, turning labels 1, 2, 3 into 1, 2, 4. Only
    // the difference is reported, with the removal first, and labels 1 and 2 keep their structures
    // silently.
    std::map<int, LabelDataComponent::LabelConfig> configs = labels.getLabelConfigs();
    configs.erase(3);
    configs[4] = LabelDataComponent::defaultLabelConfig(4);
    labels.setLabelConfigs(configs);
    EXPECT_EQ(recorder.events, (Events{"-3", "+4"}));
    EXPECT_EQ(valuesOf(view.structures()), (std::vector<int>{1, 2, 4}));
}

TEST(StructuresViewTest, ChangeOfALabelNotifiesOnlyItsStructure) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 2});
    Seg::StructuresView view({labelMap.get()});
    ViewRecorder recorder(view);
    labelsOf(*labelMap).setLabelName(2, "Kidney");
    labelsOf(*labelMap).setLabelColor(1, {0, 1, 0, 1});
    // One event per edit, in the order of the edits, and none for the label that was not touched.
    EXPECT_EQ(recorder.events, (Events{"~2", "~1"}));
}

TEST(StructuresViewTest, RemovalKeepsOrderAndStructureReturnsAtNextNotification) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 2, 3});
    Seg::StructuresView view({labelMap.get()});
    // Removes only the structure; label 2 stays configured on the map. The next notification,
    // caused here by renaming label 1, finds it without a structure and appends it, giving 1, 3,
    // 2.
    view.removeStructure(view.structures()[1]);
    EXPECT_EQ(valuesOf(view.structures()), (std::vector<int>{1, 3}));
    // Null is accepted and changes nothing.
    view.removeStructure(nullptr);
    labelsOf(*labelMap).setLabelName(1, "again");
    EXPECT_EQ(valuesOf(view.structures()), (std::vector<int>{1, 3, 2}));
}

TEST(StructuresViewTest, AddStructureForUnconfiguredValueOfFollowedMapMakesOne) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1});
    Seg::StructuresView view({labelMap.get()});
    ViewRecorder recorder(view);
    Seg::Structure* structure = view.addStructure(*labelMap, 6);
    ASSERT_NE(structure, nullptr);
    EXPECT_EQ(structure->labelValue(), 6);
    EXPECT_EQ(view.structuresOf(labelMap.get()).size(), 2u);
    // Exactly one addition, even though the value was not configured on the map beforehand.
    EXPECT_EQ(recorder.events, (Events{"+6"}));
    // The next notification finds nothing to add.
    labelsOf(*labelMap).setLabelName(6, "six");
    EXPECT_EQ(view.structures().size(), 2u);
}

TEST(StructuresViewTest, SetLabelMapsAgainRemovesAllThenAddsAll) {
    auto first = makeLabelMap({4, 4, 1}, {1, 2});
    Seg::StructuresView view({first.get()});
    ViewRecorder recorder(view);
    // Passing the same map again is not treated as "no change": both structures are removed before
    // the first is added back.
    view.setLabelMaps({first.get()});
    EXPECT_EQ(recorder.events, (Events{"-1", "-2", "+1", "+2"}));
}

TEST(StructuresViewTest, DeletedLabelMapLeavesTheView) {
    auto kept = makeLabelMap({4, 4, 1}, {1});
    auto deleted = makeLabelMap({4, 4, 1}, {7, 8});
    Seg::StructuresView view({kept.get(), deleted.get()});
    ViewRecorder recorder(view);
    // The view does not own its label maps, so it has to notice the deletion itself and report
    // each lost structure.
    deleted.reset();
    EXPECT_EQ(recorder.events, (Events{"-7", "-8"}));
    EXPECT_EQ(valuesOf(view.structures()), (std::vector<int>{1}));
    EXPECT_EQ(view.labelMaps().size(), 1u);
}

TEST(StructuresViewTest, ComponentWithoutLabelsRemovesAll) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 2});
    Seg::StructuresView view({labelMap.get()});
    labelsOf(*labelMap).setLabelConfigs({});
    EXPECT_TRUE(view.structures().empty());
}

TEST(StructuresViewTest, DestructionEmitsNothing) {
    auto labelMap = makeLabelMap({4, 4, 1}, {1, 2});
    // The vector type is spelled out because make_unique cannot forward a bare braced list.
    auto view = std::make_unique<Seg::StructuresView>(std::vector<SharedImageSet*>{labelMap.get()});
    ViewRecorder recorder(*view);
    // The recorder outlives the view and keeps its own event list, which can still be read
    // afterwards.
    view.reset();
    EXPECT_TRUE(recorder.events.empty());
    // The component no longer reaches the destroyed view.
    labelsOf(*labelMap).setLabelName(1, "after");
}

}  // namespace
