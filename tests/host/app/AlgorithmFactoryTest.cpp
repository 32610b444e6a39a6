/*
 * Checks how AlgorithmFactory turns registered classes into descriptors and instances, and how
 * FactoryRegistry searches several factories. The small fake classes offer a static
 * createCompatible that answers whether the data would do when its out pointer is null, and also
 * creates an object when it is not. The ProbeAlgorithm classes take their answer from the static
 * Probe state, so a test calls Probe::reset before it asks or creates through them. The registry
 * tests work on one shared registry and take their factories out again, or later tests would see
 * them.
 */
#include "host/data/factory/AlgorithmFactory.h"
#include "host/data/factory/FactoryRegistry.h"
#include "tests/host/app/ExpectLog.h"
#include "tests/host/app/FakeAlgorithm.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Kalvenor;

namespace {

/// What the next `createCompatible` of the probe classes does.
enum class Behaviour { Accept, Decline, ThrowStd, ThrowAfterStoring, ThrowOther };

// The state is static because the factory makes the objects: a test has no instance to prepare
// beforehand and none left to ask after a failed creation. The counts add up over all
// ProbeAlgorithm instantiations.
struct Probe {
    static inline Behaviour behaviour = Behaviour::Accept;
    static inline int created = 0;
    static inline int destroyed = 0;
    // Call this only when no probe object is alive: one that survives the reset would later raise
    // destroyed without a matching created.
    static void reset(Behaviour next) {
        behaviour = next;
        created = destroyed = 0;
    }
};

// N only makes distinct types. The instantiations have different typeids, which algorithmId looks
// up, but share their code and the Probe state.
template <int N>
class ProbeAlgorithm : public Testing::FakeAlgorithm {
public:
    ProbeAlgorithm() { ++Probe::created; }
    ~ProbeAlgorithm() override { ++Probe::destroyed; }

    // The answer depends on Probe::behaviour alone, not on the data. The throwing cases throw for
    // a null pointer too, so a mere compatibility question can also end in an exception.
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        switch (Probe::behaviour) {
            case Behaviour::Decline:
                return false;
            case Behaviour::ThrowStd:
                throw std::runtime_error("no suitable image");
            case Behaviour::ThrowAfterStoring:
                // The caller's pointer is set before the exception leaves, so the caller has an
                // object to release although the call never returned.
                if (algorithm) *algorithm = new ProbeAlgorithm;
                throw std::runtime_error("late failure");
            case Behaviour::ThrowOther:
                // An int is not derived from std::exception, so a handler for standard exceptions
                // lets it pass.
                throw 7;
            case Behaviour::Accept:
                break;
        }
        // Only Accept gets here, as the other cases return or throw inside the switch.
        if (algorithm) *algorithm = new ProbeAlgorithm;
        return true;
    }
};

// Deriving from IoAlgorithm puts the class in the factory's list of file algorithms. It declares
// no supportsFile of its own, and a search by path does not find it.
class ProbeIoAlgorithm : public IoAlgorithm {
public:
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new ProbeIoAlgorithm;
        return true;
    }
    void compute() override {}
    // Counting the calls lets a test check that creation applies the global settings exactly once.
    void configureFromGlobalSettings() override { ++globalSettingsCalls; }
    int globalSettingsCalls = 0;
};

/// A file reader that accepts no data list (it makes its data) and reads ".probe" files.
class ProbeReader : public IoAlgorithm {
public:
    // One item is enough to decline, so the same id can be created from an empty list and refused
    // for DataList({&item}).
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (data.size() != 0) return false;
        if (algorithm) *algorithm = new ProbeReader;
        return true;
    }
    // The extension is compared without its dot: /data/scan.probe matches and /data/scan.mhd does
    // not. Being static, it can be asked before a reader exists.
    static bool supportsFile(Filesystem::Path const& path) { return path.extension() == "probe"; }
    void compute() override {}
};

/// Accepts every data list.
class AcceptingAlgorithm : public Testing::FakeAlgorithm {
public:
    // The answer does not depend on Probe, so this class stays compatible while the probe classes
    // decline.
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new AcceptingAlgorithm;
        return true;
    }
};

// The name becomes the prefix of the ids, so the default turns "Labeling" into "Seg.Labeling".
class ProbeFactory : public AlgorithmFactory {
public:
    explicit ProbeFactory(std::string const& name = "Seg", bool toFront = false)
        : AlgorithmFactory(name, true), m_toFront(toFront) {}
    // A factory that returns true is placed ahead of one added before it, which decides who
    // answers for an id that both have.
    bool addAlgorithmFactoryToFront() const override { return m_toFront; }

private:
    bool m_toFront;
};

}  // namespace

// The factory builds an id from its name, a dot and the registered id, and keeps the descriptors
// in the order of registration.
TEST(AlgorithmFactory, RegistersWithPrefixedIdsInOrderAndMapsTypes) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("DoseComputation", "Segmentation;DoseComputation Algorithm",
                                                 AlgorithmFactory::Descriptor::Advanced);
    factory.registerAlgorithm<ProbeAlgorithm<2>>("Labeling", "Segmentation;Labeling");
    auto const& descriptors = factory.algorithmDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[0].id, "Seg.DoseComputation");
    EXPECT_EQ(descriptors[0].name, "Segmentation;DoseComputation Algorithm");
    // Advanced alone gives the bits value 2, and leaving the argument out gives 0.
    EXPECT_EQ(descriptors[0].attributes.bits(), 2u);
    EXPECT_EQ(descriptors[1].id, "Seg.Labeling");
    EXPECT_EQ(descriptors[1].attributes.bits(), 0u);
    EXPECT_EQ(factory.algorithmId(typeid(ProbeAlgorithm<2>)), "Seg.Labeling");
    // A class that was never registered yields an empty id, not an error.
    EXPECT_EQ(factory.algorithmId(typeid(ProbeAlgorithm<3>)), "");

    // An empty factory name drops the dot as well: the id is "Plain", not ".Plain".
    ProbeFactory unnamed("");
    unnamed.registerAlgorithm<ProbeAlgorithm<1>>("Plain", "Plain");
    EXPECT_EQ(unnamed.algorithmDescriptors()[0].id, "Plain") << "no prefix without a factory name";
}

// Both descriptors stay, but a class maps to a single id, so the later registration replaces
// "Seg.First" in the lookup by type.
TEST(AlgorithmFactory, ReregisteringAClassMapsItToItsLatestId) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("First", "Segmentation;First");
    factory.registerAlgorithm<ProbeAlgorithm<1>>("Second", "Segmentation;Second");
    EXPECT_EQ(factory.algorithmDescriptors().size(), 2u);
    EXPECT_EQ(factory.algorithmId(typeid(ProbeAlgorithm<1>)), "Seg.Second");
}

// The first registration wins. The refused one leaves no trace: the menu path stays that of the
// first class, and the second class gets no id.
TEST(AlgorithmFactory, DuplicateIdIsSkippedWithOneWarning) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("Labeling", "Segmentation;Labeling");
    // The capture starts after the first registration, so it holds only what the duplicate logs.
    Log::ScopedCapture capture;
    factory.registerAlgorithm<ProbeAlgorithm<2>>("Labeling", "Other;Path");
    ASSERT_EQ(factory.algorithmDescriptors().size(), 1u);
    EXPECT_EQ(factory.algorithmDescriptors()[0].name, "Segmentation;Labeling");
    EXPECT_EQ(factory.algorithmId(typeid(ProbeAlgorithm<2>)), "");
    Testing::expectOnlyLogEntry(capture, Log::Warning, "AlgorithmFactory", "Algorithm already registered: Seg.Labeling");
}

TEST(AlgorithmFactory, CreatedAlgorithmCarriesIdDisplayNameAndData) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("LabelMapIsolineRenderer", "Visualization;Show Label Map as Isolines");
    Probe::reset(Behaviour::Accept);
    Testing::FakeData item;
    // The list refers to the item by address, so the item is declared first and outlives the
    // algorithm.
    auto algorithm = factory.algorithmDescriptors()[0].create(DataList({&item}));
    ASSERT_NE(algorithm, nullptr);
    auto const& info = algorithm->factoryInfo();
    EXPECT_EQ(info.id, "Seg.LabelMapIsolineRenderer");
    // The instance carries only the last piece of "Visualization;Show Label Map as Isolines",
    // while the descriptor keeps the whole menu path.
    EXPECT_EQ(info.name, "Show Label Map as Isolines");
    ASSERT_EQ(info.data.size(), 1);
    EXPECT_EQ(info.data[0], &item);
}

// The display name is what follows the last semicolon. Without a semicolon the whole text is
// taken, so an empty path gives an empty name.
TEST(AlgorithmFactory, DisplayNameIsTheLastMenuPiece) {
    struct Case {
        char const* menuPath;
        char const* displayName;
    };
    for (auto const& c : {Case{"Segmentation;Labeling", "Labeling"}, Case{"A;B;C", "C"}, Case{"Single", "Single"},
                          Case{"", ""}})
        EXPECT_EQ(AlgorithmFactory::displayName(c.menuPath), c.displayName) << c.menuPath;
}

TEST(AlgorithmFactory, CompatibilityNeverCreates) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("Labeling", "Segmentation;Labeling");
    auto const& descriptor = factory.algorithmDescriptors()[0];
    Probe::reset(Behaviour::Accept);
    EXPECT_TRUE(descriptor.compatible(DataList()));
    Probe::reset(Behaviour::Decline);
    EXPECT_FALSE(descriptor.compatible(DataList()));
    EXPECT_EQ(Probe::created, 0);
}

// Creation can fail in three ways: declining gives null silently, a standard exception gives null
// and one logged error, and anything else that is thrown reaches the caller.
TEST(AlgorithmFactory, CreationFailures) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("Labeling", "Segmentation;Labeling");
    auto const& create = factory.algorithmDescriptors()[0].create;

    Probe::reset(Behaviour::Decline);
    {
        Log::ScopedCapture capture;
        EXPECT_EQ(create(DataList()), nullptr);
        EXPECT_TRUE(capture.entries().empty()) << "an incompatible selection is no error";
    }
    // The error joins the full menu path and the exception's text, as in "Cannot create algorithm
    // Segmentation;Labeling: late failure".
    for (auto [behaviour, what] : {std::pair{Behaviour::ThrowStd, "no suitable image"},
                                   std::pair{Behaviour::ThrowAfterStoring, "late failure"}}) {
        Probe::reset(behaviour);
        Log::ScopedCapture capture;
        EXPECT_EQ(create(DataList()), nullptr);
        Testing::expectOnlyLogEntry(capture, Log::Error, "",
                                    std::string("Cannot create algorithm Segmentation;Labeling: ") + what);
        // ThrowStd compares 0 with 0, as nothing was made. ThrowAfterStoring compares 1 with 1,
        // and a leaked object would make it 1 against 0.
        EXPECT_EQ(Probe::created, Probe::destroyed) << "an algorithm made before the throw is released";
    }
    Probe::reset(Behaviour::ThrowOther);
    EXPECT_THROW(create(DataList()), int) << "only standard exceptions are caught";
    // The state outlives the test, so it is put back to accepting; otherwise a later test that
    // does not reset would meet a probe that throws.
    Probe::reset(Behaviour::Accept);
}

TEST(AlgorithmFactory, IoAlgorithmsTakeGlobalSettingsAndDefaultsConfigure) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeIoAlgorithm>("Reader", "File;Reader");
    // Properties given at registration configure the instance made later: count becomes 8 and name
    // "preset", instead of FakeAlgorithm's own 3 and "first".
    Properties defaults;
    defaults.setParam("count", 8);
    defaults.setParam("name", std::string("preset"));
    factory.registerAlgorithm<ProbeAlgorithm<1>>("Preset", "Segmentation;Preset", {}, defaults);

    auto reader = factory.instantiateIoAlgorithm("Seg.Reader", DataList());
    // This fatal check on the type is what makes the static_cast after it valid.
    ASSERT_NE(dynamic_cast<ProbeIoAlgorithm*>(reader.get()), nullptr);
    EXPECT_EQ(static_cast<ProbeIoAlgorithm*>(reader.get())->globalSettingsCalls, 1);

    Probe::reset(Behaviour::Accept);
    auto preset = factory.instantiateAlgorithm("Seg.Preset", DataList());
    auto* typed = dynamic_cast<ProbeAlgorithm<1>*>(preset.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->count.value(), 8);
    EXPECT_EQ(typed->name.value(), "preset");

    // The flag picks the list: true searches the file algorithms, false the others. An id looked
    // up in the wrong list gives an empty descriptor, just like an unknown id.
    EXPECT_EQ(factory.algorithmDescriptor("Seg.Reader", true).name, "File;Reader");
    EXPECT_EQ(factory.algorithmDescriptor("Seg.Reader", false).name, "");
    EXPECT_EQ(factory.algorithmDescriptor("Seg.Preset", false).name, "Segmentation;Preset");
    EXPECT_EQ(factory.algorithmDescriptor("Seg.Unknown", false).name, "");
    EXPECT_EQ(factory.instantiateAlgorithm("Seg.Unknown", DataList()), nullptr);
}

// "A" follows Probe and "B" accepts regardless, so declining leaves only "Seg.B" and accepting
// gives both.
TEST(AlgorithmFactory, CompatibleDescriptorsAskEveryClass) {
    ProbeFactory factory;
    factory.registerAlgorithm<ProbeAlgorithm<1>>("A", "Segmentation;A");
    factory.registerAlgorithm<AcceptingAlgorithm>("B", "Segmentation;B");
    Probe::reset(Behaviour::Decline);
    auto compatible = factory.compatibleDescriptors(DataList());
    ASSERT_EQ(compatible.size(), 1u);
    EXPECT_EQ(compatible[0].id, "Seg.B");
    Probe::reset(Behaviour::Accept);
    EXPECT_EQ(factory.compatibleDescriptors(DataList()).size(), 2u);
    // The count runs from the last reset, so it covers the query in which the probe class accepted
    // and would have made an object for a non-null pointer.
    EXPECT_EQ(Probe::created, 0);
}

TEST(AlgorithmFactory, FileAlgorithmsAreKeptApartFromTheOthers) {
    ProbeFactory factory;
    factory.registerAlgorithm<AcceptingAlgorithm>("Plain", "Segmentation;Plain");
    factory.registerAlgorithm<ProbeIoAlgorithm>("Writer", "File;Writer");
    factory.registerAlgorithm<ProbeReader>("Reader", "File;Reader");

    // Reducing descriptors to their ids in order lets one comparison check both membership and
    // order.
    auto ids = [](std::vector<AlgorithmFactory::Descriptor> const& descriptors) {
        std::vector<std::string> result;
        for (auto const& descriptor : descriptors) result.push_back(descriptor.id);
        return result;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids(factory.algorithmDescriptors()), Ids{"Seg.Plain"});
    // The outer parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(ids(factory.ioAlgorithmDescriptors()), (Ids{"Seg.Writer", "Seg.Reader"}));
    EXPECT_EQ(ids(factory.compatibleDescriptors(DataList())), Ids{"Seg.Plain"});

    Testing::FakeData item;
    // ProbeReader declines a list with an item, so only the writer is left; the empty list suits
    // both.
    EXPECT_EQ(ids(factory.compatibleIoDescriptors(DataList({&item}))), Ids{"Seg.Writer"});
    EXPECT_EQ(ids(factory.compatibleIoDescriptors(DataList())), (Ids{"Seg.Writer", "Seg.Reader"}));
    // A search by path goes by supportsFile, not by the data list, so the writer drops out
    // although it accepts any data.
    EXPECT_EQ(ids(factory.compatibleIoDescriptors(Filesystem::Path("/data/scan.probe"))), Ids{"Seg.Reader"});
    EXPECT_TRUE(factory.compatibleIoDescriptors(Filesystem::Path("/data/scan.mhd")).empty());

    // The temporary that owns the reader lives until the end of the full expression, long enough
    // for the cast and the comparison.
    EXPECT_NE(dynamic_cast<ProbeReader*>(factory.instantiateIoAlgorithm("Seg.Reader", DataList()).get()),
              nullptr);
    EXPECT_EQ(factory.instantiateIoAlgorithm("Seg.Reader", DataList({&item})), nullptr) << "declined";
    // Each instantiate method searches its own list only, so a valid id of the other kind gives
    // null.
    EXPECT_EQ(factory.instantiateIoAlgorithm("Seg.Plain", DataList()), nullptr);
    EXPECT_EQ(factory.instantiateAlgorithm("Seg.Writer", DataList()), nullptr);
    EXPECT_NE(factory.instantiateAlgorithm("Seg.Plain", DataList()), nullptr);

    Log::ScopedCapture capture;
    factory.registerAlgorithm<AcceptingAlgorithm>("Reader", "Segmentation;Reader");
    EXPECT_EQ(capture.count("Algorithm already registered: Seg.Reader"), 1)
        << "ids are unique across both lists";
    EXPECT_FALSE(factory.addAlgorithmFactoryToFront());
}

TEST(FactoryRegistry, FindsAlgorithmsAcrossFactoriesAndDropsThemByOwner) {
    auto& registry = FactoryRegistry::get();
    auto first = std::make_unique<ProbeFactory>("First");
    first->registerAlgorithm<ProbeAlgorithm<1>>("A", "Segmentation;A");
    auto second = std::make_unique<ProbeFactory>("Second");
    second->registerAlgorithm<AcceptingAlgorithm>("B", "Segmentation;B");
    // The registry takes ownership and hands back a plain pointer, which the test keeps to name
    // the factory later. The second argument is the owner under which factories are dropped.
    auto* firstPointer = registry.addFactory(std::move(first), "Test.Owner");
    registry.addFactory(std::move(second), "Test.Other");
    EXPECT_EQ(registry.addFactory(nullptr), nullptr);

    Probe::reset(Behaviour::Accept);
    EXPECT_NE(registry.instantiateAlgorithm("First.A", DataList()), nullptr);
    EXPECT_EQ(registry.instantiateAlgorithm("First.Unknown", DataList()), nullptr);
    EXPECT_EQ(registry.algorithmDescriptor("First.A", false).name, "Segmentation;A");
    EXPECT_TRUE(registry.algorithmDescriptor("ML.MachineLearningModel", false).name.empty());
    // One algorithm comes from each factory. The exact count holds only while no other test has
    // left a factory in the shared registry.
    EXPECT_EQ(registry.algorithmDescriptors().size(), 2u);
    Probe::reset(Behaviour::Decline);
    // The probe class in "First" declines, which leaves the accepting class in "Second".
    EXPECT_EQ(registry.compatibleDescriptors(DataList()).size(), 1u);

    // Only factories added under this owner go; "Second" belongs to "Test.Other" and stays.
    registry.removeOwner("Test.Owner");
    EXPECT_EQ(registry.instantiateAlgorithm("First.A", DataList()), nullptr);
    // The factory has already left the registry, so its pointer serves only as a key to search
    // for, and null says that it was not found.
    EXPECT_EQ(registry.removeFactory(firstPointer), nullptr);
    // This is a copy of the list, so it stays usable while the registry is changed below.
    auto const factories = registry.factories();
    ASSERT_EQ(factories.size(), 1u);
    // Removing by pointer hands back the factory taken out. It also empties the registry for the
    // tests that follow.
    EXPECT_NE(registry.removeFactory(factories[0]), nullptr);
    EXPECT_TRUE(registry.factories().empty());
    Probe::reset(Behaviour::Accept);
}

TEST(FactoryRegistry, AFactoryThatAsksForTheFrontIsAskedFirst) {
    auto& registry = FactoryRegistry::get();
    // Both factories have empty names so that their ids are the same "Shared"; with prefixes the
    // ids would differ and the order would not matter.
    auto back = std::make_unique<ProbeFactory>("");
    back->registerAlgorithm<ProbeAlgorithm<1>>("Shared", "Back;Shared");
    auto front = std::make_unique<ProbeFactory>("", true);
    front->registerAlgorithm<ProbeAlgorithm<2>>("Shared", "Front;Shared");
    registry.addFactory(std::move(back), "Test.Order");
    auto* frontPointer = registry.addFactory(std::move(front), "Test.Order");
    ASSERT_EQ(registry.factories().size(), 1u + 1u);
    EXPECT_EQ(registry.factories().front(), frontPointer);
    // The lookup takes the first factory that has the id, so the front one answers although it was
    // added last.
    EXPECT_EQ(registry.algorithmDescriptor("Shared").name, "Front;Shared");
    // Both factories were added under one owner, so a single call drops them.
    registry.removeOwner("Test.Order");
}
