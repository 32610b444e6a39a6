/*
 * Pins down how a component list decides between appending, updating in place and discarding, and
 * when it announces a change. Small component types made for the tests each isolate one rule: a
 * derived type, a temporary one, one whose kind is its id, one that throws and one that wants its
 * parent. Most tests work on a list wired to a counter, so the number of emissions is checked
 * along with the contents. The later tests cover removal, saving and restoring through a creator
 * function, and copying.
 */
#include "host/data/component/DataComponentList.h"

#include "host/core/properties/Properties.h"
#include "host/data/component/DataComponent.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/component/TemporaryDataComponent.h"
#include "host/data/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Kalvenor;

namespace {

// Overrides nothing but clone(), so that a copy keeps the derived type; it has no state of its own
// to tell it from its base.
class DerivedDisplayOptions2d : public DisplayOptions2d {
public:
    std::unique_ptr<DataComponentBase> clone() const override {
        return std::make_unique<DerivedDisplayOptions2d>(*this);
    }
};

// The value shows which of two instances survived when a second one is added.
class RunTimeCache : public TemporaryDataComponent {
public:
    explicit RunTimeCache(int value = 0) : value(value) {}
    std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<RunTimeCache>(*this); }
    int value;
};

/// Script-defined kinds share this one C++ type and differ by id.
class PyDataComponent : public DataComponent<PyDataComponent> {
public:
    explicit PyDataComponent(std::string kind = "", int value = 0) : kind(std::move(kind)), value(value) {}
    std::string id() const override { return kind; }
    std::string kind;
    int value;
};

/// A component that fails to copy or to be built, as an allocation failure would.
class Fragile : public DataComponent<Fragile> {
public:
    // Shared by the whole class and not reset by itself, so a test that sets it must clear it
    // again or later constructions of Fragile throw as well.
    static inline bool failConstruction = false;
    Fragile() {
        if (failConstruction) throw std::runtime_error("construction failed");
    }
    std::string id() const override { return "Fragile"; }
    // Reached when a second Fragile is added, because the list then updates the entry it already
    // holds by assigning to it.
    bool assign(DataComponentBase const&) override { throw std::runtime_error("assign failed"); }
};

class WantsParent : public DataComponent<WantsParent>, public DataComponentWithParentInterface {
public:
    std::string id() const override { return "WantsParent"; }
    // Keeps a plain pointer without owning it; it is valid only as long as the data object that
    // holds the component.
    void setParent(Data const* data) override { parent = data; }
    Data const* parent = nullptr;
};

/// A list with a counter of `componentsChanged`.
struct CountedList {
    CountedList() {
        // The slot captures the address of this object, so a CountedList must stay where it was
        // constructed.
        list.componentsChanged.connect(nullptr, [this] { ++emitted; });
    }
    DataComponentList list;
    int emitted = 0;
};

}  // namespace

TEST(DataComponentList, AddOnAnEmptyListAppendsAndEmitsOnce) {
    CountedList counted;
    auto options = std::make_unique<DisplayOptions2d>();
    DisplayOptions2d* passed = options.get();
    EXPECT_EQ(counted.list.add(std::move(options)), passed);
    EXPECT_EQ(counted.list.size(), 1u);
    EXPECT_EQ(counted.emitted, 1);
}

TEST(DataComponentList, AddOfAKindPresentUpdatesTheFirstInPlaceWithoutEmission) {
    CountedList counted;
    DisplayOptions2d* first = counted.list.add(std::make_unique<DisplayOptions2d>());
    int firstChanged = 0;
    // Connected after the first add, so the counter sees nothing but the in-place update that
    // follows.
    first->changedSignal.connect(nullptr, [&](DisplayOptions2d*) { ++firstChanged; });
    auto second = std::make_unique<DisplayOptions2d>();
    second->setWindowLevel(400, 40);
    EXPECT_EQ(counted.list.add(std::move(second)), first);
    EXPECT_EQ(first->window(), 400);
    EXPECT_EQ(first->level(), 40);
    EXPECT_EQ(counted.list.size(), 1u);
    // This is still the emission of the first add. The update is announced by the component's own
    // signal and not by the list, whose set of entries stayed the same.
    EXPECT_EQ(counted.emitted, 1);
    EXPECT_EQ(firstChanged, 1);
}

TEST(DataComponentList, DerivedTypesAreOtherKinds) {
    CountedList counted;
    counted.list.add(std::make_unique<DisplayOptions2d>());
    auto* derived = counted.list.add(std::make_unique<DerivedDisplayOptions2d>());
    // A derived object could be cast to its base, yet it must become an entry of its own instead
    // of being merged into the base entry.
    EXPECT_EQ(counted.list.size(), 2u);
    EXPECT_EQ(counted.list.get<DerivedDisplayOptions2d>(), derived);
    EXPECT_NE(counted.list.get<DisplayOptions2d>(), derived);
}

TEST(DataComponentList, GetOrCreateCreatesOnceAndEmitsOnce) {
    CountedList counted;
    ImageInfoDataComponent& first = counted.list.getOrCreate<ImageInfoDataComponent>();
    ImageInfoDataComponent& second = counted.list.getOrCreate<ImageInfoDataComponent>();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(counted.emitted, 1);
}

TEST(DataComponentList, NullInNullOut) {
    CountedList counted;
    // The pointer is typed but empty: nothing is appended and nothing is announced.
    EXPECT_EQ(counted.list.add(std::unique_ptr<DisplayOptions3d>()), nullptr);
    EXPECT_EQ(counted.emitted, 0);
    EXPECT_TRUE(counted.list.empty());
}

TEST(DataComponentList, SecondTemporaryComponentIsDiscarded) {
    CountedList counted;
    RunTimeCache* first = counted.list.add(std::make_unique<RunTimeCache>(1));
    EXPECT_EQ(counted.list.add(std::make_unique<RunTimeCache>(2)), first);
    // Unlike display options, a temporary component is not updated from the newcomer. The second
    // object is dropped with its 2, and the caller gets the first entry back, still holding 1.
    EXPECT_EQ(first->value, 1);
    EXPECT_EQ(counted.list.size(), 1u);
    EXPECT_EQ(counted.emitted, 1);
}

TEST(DataComponentList, ScriptComponentsMatchById) {
    CountedList counted;
    PyDataComponent* a = counted.list.add(std::make_unique<PyDataComponent>("Annotations", 1));
    EXPECT_EQ(counted.list.add(std::make_unique<PyDataComponent>("Annotations", 2)), a);
    EXPECT_EQ(a->value, 2);
    EXPECT_NE(counted.list.add(std::make_unique<PyDataComponent>("Scores", 3)), a);
    EXPECT_EQ(counted.list.size(), 2u);
    // One emission for the first "Annotations" and one for "Scores"; the add that changed the
    // value from 1 to 2 in place caused none.
    EXPECT_EQ(counted.emitted, 2);
}

TEST(DataComponentList, ScriptComponentsNeverMatchEntriesOfAnotherType) {
    // A temporary component and a script component without a kind share the empty id.
    CountedList counted;
    RunTimeCache* cache = counted.list.add(std::make_unique<RunTimeCache>(4));
    PyDataComponent& created = counted.list.getOrCreate<PyDataComponent>();
    created.value = 7;  // must be a live entry of the list
    EXPECT_EQ(counted.list.get<PyDataComponent>(), &created);
    EXPECT_EQ(counted.list.size(), 2u);
    EXPECT_EQ(counted.emitted, 2);
    // Neither creating nor writing to the script component may touch the temporary entry, which
    // would happen if a match by id alone were cast to the wrong type.
    EXPECT_EQ(cache->value, 4);

    auto* added = counted.list.add(std::make_unique<PyDataComponent>("", 9));
    EXPECT_EQ(added, &created) << "the same kind is found among entries of its own type";
    EXPECT_EQ(created.value, 9);
    EXPECT_EQ(counted.list.size(), 2u);
}

TEST(DataComponentList, ExceptionsLeaveTheListUnchanged) {
    CountedList counted;
    Fragile* kept = counted.list.add(std::make_unique<Fragile>());
    // The existing entry is of the same kind, so the failure comes from assigning to it. The list
    // must still hold exactly that entry afterwards.
    EXPECT_THROW(counted.list.add(std::make_unique<Fragile>()), std::runtime_error);
    EXPECT_EQ(counted.list.size(), 1u);
    EXPECT_EQ(counted.list.get<Fragile>(), kept);

    DataComponentList other;
    Fragile::failConstruction = true;
    EXPECT_THROW(other.getOrCreate<Fragile>(), std::runtime_error);
    // EXPECT_THROW does not end the test on failure, so this reset is reached even if the
    // expectation above does not hold.
    Fragile::failConstruction = false;
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(counted.emitted, 1);
}

TEST(DataComponentList, ParentIsHandedToComponentsThatWantIt) {
    SharedImageSet set;
    WantsParent* component = set.components().add(std::make_unique<WantsParent>());
    // The list of a set passes that set on while adding, without a separate call by the user of
    // the component.
    EXPECT_EQ(component->parent, &set);
    auto& histogram = set.components().getOrCreate<HistogramDataComponent>();
    // The set has no frames, so there are no values to take a range from and both ends are 0.
    EXPECT_EQ(histogram.minmax(), std::make_pair(0.0, 0.0));
}

TEST(DataComponentList, RemovalByIdAndByPointer) {
    CountedList counted;
    counted.list.add(std::make_unique<DisplayOptions3d>());
    auto* info = counted.list.add(std::make_unique<ImageInfoDataComponent>());
    RunTimeCache* cache = counted.list.add(std::make_unique<RunTimeCache>());
    EXPECT_EQ(counted.list.get("ImageInfoDataComponent"), info);
    EXPECT_EQ(counted.list.get(""), nullptr);
    EXPECT_TRUE(counted.list.remove("DisplayOptions3d"));
    EXPECT_FALSE(counted.list.remove("DisplayOptions3d"));
    EXPECT_TRUE(counted.list.remove(cache));
    EXPECT_EQ(counted.list.getAll(), (std::vector<DataComponentBase*>{info}));
    // Three additions and two successful removals make five; the second attempt to remove
    // "DisplayOptions3d" finds nothing and stays silent.
    EXPECT_EQ(counted.emitted, 5);
}

TEST(DataComponentList, ConfigurationRoundTripsThroughACreator) {
    DataComponentList source;
    source.getOrCreate<DisplayOptions3d>().setAlpha(0.25);
    source.getOrCreate<ImageInfoDataComponent>().patientName = "Doe^Jane";
    source.getOrCreate<LabelDataComponent>().setLabelName(3, "Liver");
    source.add(std::make_unique<RunTimeCache>(5));
    Properties saved;
    source.configuration(&saved);
    // Four components are in the list but three are saved: the temporary one is left out of the
    // configuration.
    EXPECT_EQ(saved.subProperties().size(), 3u);

    DataComponentList restored;
    // Present before restoring, so its saved settings must go into this entry. The creator below
    // does not know the kind and could not supply it.
    restored.getOrCreate<DisplayOptions3d>();
    auto creator = [](std::string const& id) -> std::unique_ptr<DataComponentBase> {
        if (id == "ImageInfoDataComponent") return std::make_unique<ImageInfoDataComponent>();
        return nullptr;
    };
    restored.configure(&saved, creator);
    // One entry existed and one came from the creator. The saved label component is skipped
    // because the creator returns null for its id, and that does not stop the others from being
    // restored.
    EXPECT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored.get<DisplayOptions3d>()->alpha(), 0.25);
    EXPECT_EQ(restored.get<ImageInfoDataComponent>()->patientName, "Doe^Jane");
    EXPECT_TRUE(restored.get<ImageInfoDataComponent>()->equals(*source.get<ImageInfoDataComponent>()));
}

TEST(DataComponentList, CopyFromClonesEveryComponent) {
    DataComponentList source;
    source.getOrCreate<DisplayOptions3d>().setAlpha(0.5);
    DataComponentList copy;
    copy.copyFrom(source);
    ASSERT_TRUE(copy.get<DisplayOptions3d>());
    // The copy must be a separate object, so that later changes to one list do not show up in the
    // other.
    EXPECT_NE(copy.get<DisplayOptions3d>(), source.get<DisplayOptions3d>());
    EXPECT_EQ(copy.get<DisplayOptions3d>()->alpha(), 0.5);
}
