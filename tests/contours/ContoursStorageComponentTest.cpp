/*
 * Checks the component that keeps contours in one slot per frame, from adding and filtering to
 * travelling with a label map's file. Slots grow to the highest frame used, so a component may
 * hold empty slots; the written block records their number and gives sub-blocks only to the filled
 * ones. Reading trusts neither that number nor the block names: the count is capped, and contours
 * take their places by block order. Contours are shared pointers, which lets callers keep them
 * after the component has dropped them. Tests that load a component through an image set first
 * need its creator in the global factory, which RegisteredComponent provides.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "contours/ContoursStorageComponent.h"
#include "host/core/properties/Properties.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;
using Seg::Contour;
using Seg::ContoursStorageComponent;

namespace {

// The first point is built from frame and label, so contours made with different frames or labels
// differ in their points as well as in their fields.
Contour contourOf(int frame, int label = 1, std::uint32_t mode = Contour::defaultCreationMode) {
    Contour c;
    c.frame = frame;
    c.labelValue = label;
    c.creationMode = Contour::CreationModes(mode);
    c.points = {{double(frame), double(label), 0.0}, {1.0, 2.0, 3.0}};
    return c;
}

Properties written(ContoursStorageComponent const& component) {
    Properties p("ContoursStorageComponent");
    component.configuration(&p);
    return p;
}

// A missing key records a failure and returns 0. The check is an EXPECT because the fatal ASSERT
// form cannot be used in a function that returns a value.
std::uint64_t frameCountOf(Properties const& p) {
    std::uint64_t count = 0;
    EXPECT_TRUE(p.param("frameCount", count));
    return count;
}

/// Registers the component's creator for one test, as the plug-in does at start-up.
struct RegisteredComponent {
    RegisteredComponent() {
        DataComponentFactory::get().registerComponent(
            "ContoursStorageComponent", [] { return std::make_unique<ContoursStorageComponent>(); }, owner);
    }
    // As a destructor this also runs when an ASSERT leaves the test early, so the process-wide
    // factory does not carry the entry into later tests.
    ~RegisteredComponent() { DataComponentFactory::get().unregisterOwner(owner); }
    static constexpr char const* owner = "Test.Contours";
};

}  // namespace

// Only non-empty slots get a block; the count keeps the empty ones, and reading restores them.
TEST(ContoursStorageComponent, WritesNonEmptySlotsAndReadsThemBack) {
    ContoursStorageComponent component;
    // The result is the contour's index within its frame's slot, so the second contour of frame 3
    // gets 1.
    EXPECT_EQ(component.add(contourOf(3)), 0);
    EXPECT_EQ(component.add(contourOf(3, 2)), 1);
    Properties const p = written(component);
    // Frame 3 needs slots 0 to 3, hence a count of 4 although only one slot has a block.
    EXPECT_EQ(frameCountOf(p), 4u);
    ASSERT_EQ(p.subProperties().size(), 1u);
    EXPECT_EQ(p.subProperties()[0]->name(), "frame 3");
    ASSERT_EQ(p.subProperties()[0]->subProperties().size(), 2u);
    EXPECT_EQ(p.subProperties()[0]->subProperties()[1]->name(), "contour 1");

    ContoursStorageComponent read;
    read.configure(&p);
    EXPECT_EQ(read.frameCount(), 4);
    EXPECT_EQ(read.size(2), 0);
    EXPECT_EQ(read.size(3), 2);
    EXPECT_TRUE(read == component);
    EXPECT_TRUE(read.equals(component));
}

// Blocks beyond "frameCount" are never read; child blocks load in stored order whatever their names;
// the enclosing block decides the slot.
TEST(ContoursStorageComponent, ReaderFollowsTheCountAndTheBlockOrder) {
    Properties p;
    p.setParam("frameCount", 2);
    // Each contour's own field says frame 9 while its block says 0, 1 or 5. With a count of 2, the
    // blocks of frames 0 and 1 are read and that of frame 5 is ignored.
    for (int f : {0, 1, 5})
        contourOf(9).configuration(
            p.addSubProperties("frame " + std::to_string(f))->addSubProperties("contour 0"));
    Contour seventh = contourOf(4, 7);
    seventh.configuration(p.subProperties("frame 0")->addSubProperties("contour 7"));
    ContoursStorageComponent read;
    read.configure(&p);
    EXPECT_EQ(read.frameCount(), 2);
    // Two contours from frame 0, counting the one added last, and one from frame 1.
    EXPECT_EQ(read.size(), 3);
    ASSERT_EQ(read.size(0), 2);
    // The block called "contour 7" is the second child, so it lands at index 1; its number leaves
    // no gap.
    EXPECT_EQ(read.contours(0)[1]->labelValue, 7);
    EXPECT_EQ(read.contours(0)[1]->frame, 4) << "the contour keeps its own frame field";

    for (int count : {0, -3}) {
        Properties empty;
        empty.setParam("frameCount", count);
        read.configure(&empty);
        EXPECT_EQ(read.frameCount(), 0);
    }
    Properties none;
    // Gives the component something to lose: without it, the reset by a block that has no count
    // could not be seen.
    read.add(contourOf(1));
    read.configure(&none);
    EXPECT_EQ(read.frameCount(), 0);
}

// A damaged count cannot make the reader allocate: a component in an image set reads no more slots
// than the set has frames; one outside any set no more than the largest frame count of a file.
TEST(ContoursStorageComponent, ReaderCapsTheFrameCountBeforeAllocating) {
    Properties p;
    p.setParam("frameCount", 2000000000);
    // Blocks for frames 1 and 2 lie on either side of a two-frame limit, so the capped read below
    // must keep the first and drop the second.
    contourOf(0).configuration(p.addSubProperties("frame 1")->addSubProperties("contour 0"));
    contourOf(0).configuration(p.addSubProperties("frame 2")->addSubProperties("contour 0"));

    ContoursStorageComponent loose;
    loose.configure(&p);
    EXPECT_EQ(loose.frameCount(), ContoursStorageComponent::maxFrameSlots);
    EXPECT_EQ(loose.size(), 2);

    // Has to exist before the set's components are configured, because the callback passed there
    // asks the factory to create the component.
    RegisteredComponent registered;
    auto labelMap = Testing::makeImageSet(UnsignedByte, {4, 3, 1}, 2, Data::LABEL);
    Properties list("components");
    *list.addSubProperties("ContoursStorageComponent") = p;
    // The block p was built without a name, so the name is set after the assignment; it has to
    // match the one the creator is registered under.
    list.subProperties()[0]->setName("ContoursStorageComponent");
    labelMap->components().configure(
        &list, [](std::string const& id) { return DataComponentFactory::get().create(id); });
    auto* stored = labelMap->components().get<ContoursStorageComponent>();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->frameCount(), 2);
    EXPECT_EQ(stored->size(), 1) << "the block of frame 2 lies beyond the label map's frames";
}

TEST(ContoursStorageComponent, SlotsGrowOnDemandAndRemovalKeepsOrder) {
    ContoursStorageComponent component;
    EXPECT_EQ(component.add(contourOf(5)), 0);
    // Adding to frame 5 creates slots 0 to 5.
    EXPECT_EQ(component.frameCount(), 6);
    EXPECT_EQ(component.add(contourOf(5, 2)), 1);
    // A negative frame is refused with -1 and creates no slot.
    EXPECT_EQ(component.add(contourOf(-1)), -1);
    EXPECT_EQ(component.frameCount(), 6);

    ContoursStorageComponent asked;
    // Asking a changeable component for the contours of a frame creates the slots up to it, here 0
    // to 2. Asking for the size, as further down with frame 99, does not.
    EXPECT_TRUE(asked.contours(2).empty());
    EXPECT_EQ(asked.frameCount(), 3);
    EXPECT_EQ(asked.size(), 0);
    Properties const p = written(asked);
    EXPECT_EQ(frameCountOf(p), 3u);
    EXPECT_TRUE(p.subProperties().empty());

    // The refused cases are an empty component, a negative index, the index just past the two
    // contours of frame 5, and the frame just past the six slots.
    EXPECT_FALSE(ContoursStorageComponent().remove(0, 0));
    EXPECT_FALSE(component.remove(5, -1));
    EXPECT_FALSE(component.remove(5, 2));
    EXPECT_FALSE(component.remove(6, 0));
    component.add(contourOf(5, 3));
    // Labels 1, 2 and 3 lie at indices 0 to 2; removing the first moves the others down one place,
    // so indices kept by a caller are out of date after a removal.
    EXPECT_TRUE(component.remove(5, 0));
    ASSERT_EQ(component.size(5), 2);
    EXPECT_EQ(component.contours(5)[0]->labelValue, 2);
    EXPECT_EQ(component.contours(5)[1]->labelValue, 3);
    EXPECT_EQ(component.size(-1), 0);
    EXPECT_EQ(component.size(99), 0);

    component.add(contourOf(1));
    // With a frame, removal empties that slot but keeps it, so the count stays at 6; without one,
    // as below, the slots go as well.
    component.removeAll(1);
    EXPECT_EQ(component.frameCount(), 6);
    EXPECT_EQ(component.size(1), 0);
    component.removeAll(17);
    component.removeAll();
    EXPECT_EQ(component.frameCount(), 0);
    EXPECT_EQ(frameCountOf(written(component)), 0u);
}

// Modes match as whole sets; filters select subsets, and an empty filter only empty modes.
TEST(ContoursStorageComponent, ModesMatchAsWholeSetsAndFilterAsSubsets) {
    ContoursStorageComponent component;
    // The four modes are chosen around 63 = 62 + 1: the full set, its two parts, and the empty
    // set.
    component.add(contourOf(0, 1, 63));
    component.add(contourOf(0, 2, 1));
    component.add(contourOf(1, 3, 62));
    component.add(contourOf(1, 4, 0));
    // Frame 0 holds modes 63 and 1. Although 62 is contained in 63, it equals neither, so the
    // answer is no.
    EXPECT_FALSE(component.hasContours(0, Contour::CreationModes(62)));
    EXPECT_TRUE(component.hasContours(0, Contour::CreationModes(63)));
    EXPECT_TRUE(component.hasContours(1));
    EXPECT_FALSE(component.hasContours(2));
    EXPECT_FALSE(component.hasContours(-1));

    // Reduces each selected pair to label and index; the index counts within the contour's own
    // frame, not across the result.
    auto labels = [](std::vector<std::pair<Contour&, int>> const& selected) {
        std::vector<std::pair<int, int>> result;
        for (auto const& [contour, index] : selected) result.emplace_back(contour.labelValue, index);
        return result;
    };
    EXPECT_EQ(labels(component.filterContours(Contour::CreationModes(0))),
              (std::vector<std::pair<int, int>>{{4, 1}}));
    // Label 4 is missing although its empty mode is formally a subset of 63: a non-empty filter
    // passes over contours without a mode.
    EXPECT_EQ(labels(component.filterContours(Contour::CreationModes(63))),
              (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 0}}));
    EXPECT_EQ(labels(component.filterContours(Contour::CreationModes(63), 1)),
              (std::vector<std::pair<int, int>>{{3, 0}}));
    EXPECT_TRUE(component.filterContours(Contour::CreationModes(63), 4).empty());
}

// Assignment is a deep copy of the source's slots; equality ignores slots; contours handed out stay
// valid after the component lets them go.
TEST(ContoursStorageComponent, CopiesDeeplyAndHandsOutContoursThatOutliveIt) {
    ContoursStorageComponent source;
    source.add(contourOf(0, 5));
    ContoursStorageComponent target;
    // Three slots beforehand show that assignment replaces the old content and shrinks the count
    // to the source's 1.
    for (int f : {0, 1, 2}) target.add(contourOf(f));
    target = source;
    EXPECT_EQ(target.frameCount(), 1);
    ASSERT_EQ(target.size(), 1);
    EXPECT_NE(target.contours(0)[0].get(), source.contours(0)[0].get());
    target.contours(0)[0]->labelValue = 6;
    EXPECT_EQ(source.contours(0)[0]->labelValue, 5);

    ContoursStorageComponent elsewhere;
    Contour moved = contourOf(0, 5);
    elsewhere.add(moved);
    EXPECT_TRUE(elsewhere == source);
    elsewhere.removeAll();
    moved.frame = 0;
    // Pushed straight into slot 3 while the contour's own frame field stays 0. The field must not
    // change, because contour equality compares it; only the slot may differ.
    elsewhere.contours(3).push_back(std::make_shared<Contour>(moved));
    EXPECT_TRUE(elsewhere == source) << "slots do not matter";

    // Takes a share in the contour, so neither emptying the component nor reloading it from an
    // empty block can destroy it.
    std::shared_ptr<Contour> handedOut = source.contours()[0];
    source.removeAll();
    Properties reload;
    source.configure(&reload);
    EXPECT_EQ(handedOut->labelValue, 5);

    std::unique_ptr<DataComponentBase> clone = target.clone();
    EXPECT_TRUE(clone->equals(target));
}

// A point cloud of one label: the points in their frames' centred coordinates, tagged by frame.
TEST(ContoursStorageComponent, PointCloudHoldsTheLabelsPointsPerFrame) {
    TrackedSharedImageSet sweep;
    auto frames = Testing::makeImageSet(UnsignedByte, {4, 4, 1}, 2);
    for (int f = 0; f < 2; ++f) sweep.add(frames->getShared(f));
    ContoursStorageComponent component;
    Contour a = contourOf(1, 2);
    component.add(a);
    // A contour with another label in the other frame; its points must not appear in the cloud of
    // label 2.
    component.add(contourOf(0, 3));
    auto cloud = component.createPointCloud(sweep, 2);
    ASSERT_EQ(cloud->frameIndices().size(), 2u);
    // Points are tagged with the frame of their contour, here 1, although frame 0 also holds
    // contours.
    EXPECT_EQ(cloud->frameIndices()[0], 1u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_LT((cloud->points()[i] - a.points[i]).norm(), 1e-9) << "placed back in the world where it was";
    // A label without contours gives an empty cloud, not a null pointer.
    EXPECT_TRUE(component.createPointCloud(sweep, 9)->frameIndices().empty());
}

// Saved with its label map and loaded back; a damaged components file costs the contours only.
TEST(ContoursStorageComponent, TravelsWithItsLabelMapFile) {
    RegisteredComponent registered;
    Testing::TemporaryFolder folder("contours");
    auto labelMap = Testing::makeImageSet(UnsignedByte, {4, 3, 1}, 2, Data::LABEL);
    // The pose is not the identity, so contour points shifted by it while saving or loading would
    // fail the exact comparison below.
    labelMap->setMatrix(Testing::nonIdentityMatrix());
    auto& stored = labelMap->components().getOrCreate<ContoursStorageComponent>();
    stored.add(contourOf(1, 4));
    Contour open = contourOf(0, 2);
    open.type = Contour::OpenSpline;
    open.marginOrRadius = 3;
    stored.add(open);
    std::string const path = folder.path("labels.mhd");
    ASSERT_TRUE(MetaImage::save(*labelMap, path));

    auto loaded = MetaImage::load(path);
    ASSERT_NE(loaded, nullptr);
    auto* restored = loaded->components().get<ContoursStorageComponent>();
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(*restored == stored);
    EXPECT_EQ(restored->contours(0)[0]->marginOrRadius, 3);

    // A count far beyond the label map's two frames loads the two frames' contours and no more slots.
    std::string text;
    {
        std::ifstream in(folder.path("labels.components"));
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    // Finds the text between the equals sign after the key and the end of that line, so that only
    // the number is exchanged and the rest of the file stays as saved.
    std::size_t const key = text.find("frameCount");
    ASSERT_NE(key, std::string::npos);
    std::size_t const value = text.find('=', key) + 1, end = text.find('\n', key);
    // The largest signed 32-bit value, then the largest unsigned 64-bit one, which fits no signed
    // integer of that width. The leading space keeps the gap after the equals sign.
    for (char const* count : {" 2147483647", " 18446744073709551615"}) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is loaded again.
        std::ofstream(folder.path("labels.components"), std::ios::trunc)
            << text.substr(0, value) << count << text.substr(end);
        auto damaged = MetaImage::load(path);
        ASSERT_NE(damaged, nullptr);
        EXPECT_EQ(damaged->size(), 2);
        auto* partial = damaged->components().get<ContoursStorageComponent>();
        ASSERT_NE(partial, nullptr);
        // Only an upper bound is checked here, but the image and the component must both have
        // survived the damaged count.
        EXPECT_LE(partial->frameCount(), 2);
    }
}
