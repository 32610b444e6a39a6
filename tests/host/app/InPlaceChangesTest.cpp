/*
 * Checks how InPlaceChanges tells what became of image sets between its construction and a later
 * query. Each test builds its sets, hands plain pointers to an InPlaceChanges object, alters the
 * sets through their own interface and then asks changedSets() or newMasks(). What a set held at
 * construction is the baseline, so set-up steps have to come before that line and the changes
 * under test after it. The tests keep ownership of the sets, which changedSets() reports by the
 * same pointers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "host/app/InPlaceChanges.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/CroppingMask.h"
#include "host/data/model/Data.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

// The first triple cuts from the low ends of the axes, the second from the high ends: for {4, 3,
// 1} the column 0 and the row 2 fall outside.
std::shared_ptr<CroppingMask> boxMask(Eigen::Vector3i const& dims) {
    auto mask = std::make_shared<CroppingMask>(dims);
    mask->setBorder({1, 0, 0}, {0, 1, 0});
    return mask;
}

// Two frames are needed, since some change cases address frame 1, and the label modality makes
// Data::CT a real change.
std::unique_ptr<SharedImageSet> labelMap() {
    return Testing::makeImageSet(UnsignedByte, {4, 3, 2}, 2, Data::LABEL);
}

struct ChangeCase {
    char const* what;
    std::function<void(SharedImageSet&)> change;
};

}  // namespace

TEST(InPlaceChanges, MasksSetDuringTheRunAreListedAsExplicitImages) {
    auto image = Testing::makeImageSet(UnsignedShort, {4, 3, 1});
    image->setName("fluoro");
    auto kept = Testing::makeImageSet(UnsignedShort, {4, 3, 1});
    // This mask is there before the baseline is taken, so three sets with masks yield only two new
    // ones below.
    kept->get(0)->setMask(boxMask({4, 3, 1}));
    auto sequence = Testing::makeImageSet(UnsignedShort, {4, 3, 1}, 2);
    sequence->setName("run");
    InPlaceChanges const changes({image.get(), kept.get(), sequence.get()});
    EXPECT_TRUE(changes.newMasks().empty());

    image->get(0)->setMask(boxMask({4, 3, 1}));
    sequence->get(1)->setMask(boxMask({4, 3, 1}));
    std::vector<std::unique_ptr<SharedImageSet>> const masks = changes.newMasks();
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0]->name(), "fluoro-mask");
    // The set with two frames gets the frame index after "-mask", here 1, while the set with a
    // single frame gets none.
    EXPECT_EQ(masks[1]->name(), "run-mask1");
    EXPECT_EQ(masks[0]->modality(), Data::LABEL);
    EXPECT_EQ(masks[0]->matrix(0), image->matrix(0));
    auto const* marks = dynamic_cast<TypedImage<unsigned char> const*>(masks[0]->mem(0));
    ASSERT_NE(marks, nullptr);
    // Columns 1 to 3 of rows 0 and 1 are inside.
    std::vector<int> const expected = {0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<int>(marks->pointer(), marks->pointer() + 12), expected);
    EXPECT_TRUE(changes.changedSets().empty()) << "a new mask leaves the pixels as they were";

    // A mask taken away again is not written.
    image->get(0)->setMask(nullptr);
    // The masks are looked up afresh at each call: "fluoro" has lost its mask, so only the one of
    // "run" is left.
    EXPECT_EQ(changes.newMasks().size(), 1u);
}

// Whatever a writer would store differently after the run counts as a change: pixels, frames,
// poses, the modality and the saved components.
TEST(InPlaceChanges, EveryChangeAWriterWouldStoreIsSeen) {
    ChangeCase const cases[] = {
        {"pixels marked changed", [](SharedImageSet& set) { set.get(1)->setDirtyMem(); }},
        {"a frame replaced by a copy",
         [](SharedImageSet& set) { set.replace(0, std::make_shared<SharedImage>(set.mem(0)->clone())); }},
        {"a frame added",
         [](SharedImageSet& set) { set.add(std::make_shared<SharedImage>(set.mem(0)->clone())); }},
        {"a new pose", [](SharedImageSet& set) { set.setMatrix(Testing::nonIdentityMatrix(7), 1); }},
        {"a new modality", [](SharedImageSet& set) { set.setModality(Data::CT); }},
        {"a label component added",
         [](SharedImageSet& set) { set.components().add(std::make_unique<LabelDataComponent>(&set)); }},
    };
    for (ChangeCase const& c : cases) {
        // Fresh sets for each case keep one change from hiding another, and the untouched set
        // shows that a change is charged to its own set only.
        auto changed = labelMap();
        auto untouched = labelMap();
        InPlaceChanges const changes({changed.get(), untouched.get()});
        EXPECT_TRUE(changes.changedSets().empty()) << c.what;
        c.change(*changed);
        EXPECT_EQ(changes.changedSets(), std::vector<SharedImageSet*>{changed.get()}) << c.what;
    }
}

TEST(InPlaceChanges, AChangedLabelConfigurationIsSeen) {
    auto set = labelMap();
    // The component is added before the baseline, so that only its content can differ afterwards,
    // not the list of components.
    auto* labels = set->components().add(std::make_unique<LabelDataComponent>(set.get()));
    labels->setLabelName(1, "liver");
    InPlaceChanges const changes({set.get()});
    labels->setLabelName(1, "liver");
    EXPECT_TRUE(changes.changedSets().empty()) << "the same name again changes nothing";
    labels->setLabelName(1, "spleen");
    EXPECT_EQ(changes.changedSets().size(), 1u);
}

TEST(InPlaceChanges, NullSetsAreIgnored) {
    auto set = labelMap();
    // The null comes first, so the set behind it must still be tracked.
    InPlaceChanges const changes({nullptr, set.get()});
    set->setModality(0);
    EXPECT_EQ(changes.changedSets(), std::vector<SharedImageSet*>{set.get()});
}
