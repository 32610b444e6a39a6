/*
 * Checks three containers for data items that differ in ownership. The plain list points at sets
 * owned elsewhere, the owning list takes sets over and hands them back through its extract calls,
 * and the model owns its items and signals when they arrive and leave. Lookups take a kind and a
 * modality, and 0 leaves either one open.
 */
#include "host/data/model/DataList.h"
#include "host/data/model/DataModel.h"
#include "host/data/model/OwningDataList.h"

#include "host/data/image/SharedImageSet.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

namespace {

// The slice count settles the kind in lookups: one slice is found as a 2D image, four as a volume.
std::unique_ptr<SharedImageSet> makeSet(int modality, int slices, std::string name) {
    auto set = std::make_unique<SharedImageSet>(Testing::rampFrame<unsigned char>(3, 3, slices));
    set->setModality(modality);
    set->setName(std::move(name));
    return set;
}

}  // namespace

TEST(DataList, LooksUpByKindAndModality) {
    auto ct = makeSet(Data::CT, 1, "ct");
    auto label = makeSet(Data::LABEL, 1, "label");
    auto volume = makeSet(Data::LABEL, 4, "volume");
    // The null entry is dropped, so four pointers give a size of 3.
    DataList list({ct.get(), nullptr, label.get(), volume.get()});
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.getImages(0, Data::LABEL), (std::vector<SharedImageSet*>{label.get(), volume.get()}));
    EXPECT_EQ(list.getImage(Data::Volume, 0), volume.get());
    EXPECT_EQ(list.getImage(Data::Image2D, Data::MR), nullptr);
    EXPECT_EQ(list.getFirst(Data::Image2D), ct.get());
    EXPECT_EQ(list.getAll().size(), 3u);
    // Removal drops the pointer without deleting the set, which the local owner still holds.
    EXPECT_TRUE(list.remove(ct.get()));
    EXPECT_FALSE(list.contains(ct.get()));
}

TEST(OwningDataList, ExtractsImagesAndIgnoresNull) {
    OwningDataList list;
    list.add(nullptr);
    list.add(makeSet(Data::CT, 1, "a"));
    list.add(makeSet(Data::LABEL, 1, "b"));
    EXPECT_EQ(list.size(), 2);
    // Extraction moves ownership to the caller, so a second request for a label finds nothing.
    auto label = list.extractFirstImage(0, Data::LABEL);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->name(), "b");
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.extractFirstImage(0, Data::LABEL), nullptr);
    auto rest = list.extractAllImages();
    EXPECT_EQ(rest.size(), 1u);
    EXPECT_TRUE(list.empty());
}

TEST(DataModel, AnnouncesAdditionAndRemoval) {
    std::vector<std::string> events;  // outlives the model, whose destructor still announces removals
    DataModel model;
    model.dataAddedSignal.connect(nullptr, [&](Data* data) { events.push_back("added " + data->name()); });
    model.dataRemovedSignal.connect(nullptr, [&](Data* data) { events.push_back("removed " + data->name()); });
    // The name passed to add() is in place before the signal goes out, hence "added ct" and not
    // "added x".
    Data* ct = model.add(makeSet(Data::CT, 1, "x"), "ct");
    model.add(makeSet(Data::LABEL, 1, "label"));
    EXPECT_EQ(model.add(nullptr), nullptr);
    EXPECT_EQ(model.getAll(0, Data::LABEL).size(), 1);
    auto taken = model.take(ct);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(model.contains(ct));
    EXPECT_EQ(model.take(ct), nullptr);
    // Adding null announced nothing, and the label is still in the model, so its removal is not
    // among the events yet.
    EXPECT_EQ(events, (std::vector<std::string>{"added ct", "added label", "removed ct"}));
}
