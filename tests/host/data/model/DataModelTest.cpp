/*
 * Checks the structure a data model lays over its items: groups that can nest, and links that tie
 * items together. Items enter the model with or without a group and leave through take() or
 * remove(), after which groups and links must no longer list them. A group made by another model
 * is refused.
 */
#include <gtest/gtest.h>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataGroup.h"
#include "host/data/model/DataLink.h"
#include "host/data/model/DataModel.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

std::unique_ptr<SharedImageSet> makeSet(int modality) {
    auto set = std::make_unique<SharedImageSet>(Testing::rampFrame<unsigned char>(3, 3, 1));
    set->setModality(modality);
    return set;
}

}  // namespace

TEST(DataModel, FilesItemsInGroups) {
    DataModel model;
    DataGroup* study = model.addGroup("Study");
    DataGroup* series = model.addGroup("Series", study);
    ASSERT_TRUE(study && series);
    EXPECT_EQ(series->parent(), study);
    EXPECT_EQ(study->parent(), nullptr);
    // The list of groups is flat and includes nested ones, here with the parent ahead of its
    // child.
    EXPECT_EQ(model.groups(), (std::vector<DataGroup*>{study, series}));

    Data* top = model.add(makeSet(Data::CT), "top");
    Data* ct = model.add(makeSet(Data::CT), "ct", series);
    Data* labels = model.add(makeSet(Data::LABEL), "labels", series);
    EXPECT_EQ(model.groupOf(top), nullptr);
    EXPECT_EQ(model.groupOf(ct), series);
    EXPECT_EQ(series->items().size(), 2);
    EXPECT_TRUE(study->items().empty()) << "items belong to the group they were added to, not its parents";
    // Grouping changes nothing of the flat view that algorithms and panels use.
    EXPECT_EQ(model.getAll().size(), 3);
    EXPECT_EQ(model.getAll(0, Data::LABEL)[0], labels);

    auto taken = model.take(ct);
    ASSERT_TRUE(taken);
    // The item is still alive in `taken`, so its address can be looked up after it has left the
    // model.
    EXPECT_EQ(model.groupOf(ct), nullptr);
    EXPECT_FALSE(series->items().contains(ct)) << "a taken item must leave its group";
    EXPECT_TRUE(model.remove(labels));
    EXPECT_TRUE(series->items().empty());
}

TEST(DataModel, RefusesGroupsOfAnotherModel) {
    DataModel model;
    DataModel other;
    DataGroup* foreign = other.addGroup("Foreign");
    Log::ScopedCapture capture;

    // A foreign group costs the item its grouping but not its place in the model. With addGroup()
    // below, a foreign parent means that no group is made, and each of the two calls logs one
    // warning.
    Data* item = model.add(makeSet(Data::CT), "kept", foreign);
    ASSERT_NE(item, nullptr) << "the item must not be lost";
    EXPECT_TRUE(model.contains(item));
    EXPECT_EQ(model.groupOf(item), nullptr);
    EXPECT_TRUE(foreign->items().empty());
    EXPECT_EQ(model.addGroup("Inner", foreign), nullptr);
    EXPECT_EQ(capture.count("another data model", Log::Warning), 2);
}

TEST(DataModel, LinksListTheirItemsOnceAndLoseItemsThatLeaveTheModel) {
    DataModel model;
    Data* first = model.add(makeSet(0), "first");
    Data* second = model.add(makeSet(0), "second");
    // `first` is passed twice but listed once, so the link holds two items. Adding `second` again
    // returns false for the same reason.
    DataLink* link = model.addLink(std::make_unique<LinkPose>(DataList({first, second, first})));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->data().size(), 2);
    EXPECT_FALSE(link->add(second));
    EXPECT_EQ(model.addLink(nullptr), nullptr);
    // The link is not told directly: taking the item from the model is enough to drop it from the
    // link.
    std::unique_ptr<Data> taken = model.take(second);
    EXPECT_FALSE(link->contains(second));
    EXPECT_TRUE(link->contains(first));
    EXPECT_TRUE(model.removeLink(link));
    // The model no longer lists this link, so the same pointer now gets false.
    EXPECT_FALSE(model.removeLink(link));
    EXPECT_TRUE(model.links().empty());
}
