#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/MemoryBudget.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/RunContourMarker.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// A one-row label frame of `values`.
std::shared_ptr<SharedImage> rowOf(std::vector<unsigned char> const& values) {
    auto frame = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(int(values.size()), 1, 1));
    std::copy(values.begin(), values.end(), frame->pointer());
    return frameOf(std::move(frame));
}

std::vector<unsigned char> valuesOf(SharedImageSet const& labels, int frame) {
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labels.mem(frame));
    return std::vector<unsigned char>(values.pointer(), values.pointer() + values.elementCount());
}

unsigned char* pixelsOf(SharedImageSet& labels, int frame) {
    return static_cast<TypedImage<unsigned char>&>(*labels.mem(frame)).pointer();
}

/// What happens to one pixel of a map the user gave, in order: a contour pass marks it ('m') or takes
/// the marker out ('u'), or something else writes a value ('0' to '9', '*' for 255).
struct PixelHistory {
    char const* name;
    unsigned char before;
    char const* steps;
    unsigned char left;  ///< what the pixel holds once the marker has left the map
};

PixelHistory const kHistories[] = {
    {"nothing marked", 4, "", 4},
    {"a seed the marker covers", 1, "m", 1},
    {"the user's label under two passes' marker", 7, "mm", 7},
    {"a 0 a later pass uncovers", 0, "mu", 0},
    {"the map's own 255 a pass leaves", 255, "u", 255},
    {"the map's own 255 the marker covers", 255, "m", 255},
    {"the map's own 255 the marker covered, uncovered", 255, "mu", 255},
    {"painted over since", 3, "m1", 1},
    {"erased since", 2, "m0", 0},
    {"painted over, then uncovered by a pass", 3, "m1u", 1},
    {"painted over, then marked again", 3, "m1m", 1},
    {"painted over, then the marker back by an undo", 3, "m1*", 3},
    {"uncovered, then marked again", 5, "mum", 5},
};

}  // namespace

// The record keeps what a pixel held before a pass marked it: a seed, a label of the user's, 0, or a
// 255 of the map's own. Where the marker leaves the map, that comes back; a value written since by
// anything else than a pass stays, and a 255 no pass marked is the map's own.
TEST(RunContourMarker, GivesBackWhatTheMarkerCoversAndKeepsWhatWasWrittenSince) {
    std::vector<unsigned char> before;
    for (PixelHistory const& history : kHistories) before.push_back(history.before);
    SharedImageSet labels(rowOf(before));
    RunContourMarker marker;
    EXPECT_FALSE(marker.drawn());
    RunContourMarker::Entry* entries = marker.entries(0, before.size());
    ASSERT_NE(entries, nullptr);
    EXPECT_TRUE(marker.drawn());
    unsigned char* pixels = pixelsOf(labels, 0);
    for (std::size_t i = 0; i < std::size(kHistories); ++i)
        for (char const* step = kHistories[i].steps; *step; ++step) {
            if (*step == 'm') {
                RunContourMarker::mark(pixels[i], entries[i]);
                EXPECT_EQ(pixels[i], 255) << kHistories[i].name;
            } else if (*step == 'u') {
                RunContourMarker::unmark(pixels[i], entries[i]);
            } else {
                pixels[i] = *step == '*' ? 255 : (unsigned char)(*step - '0');
            }
        }
    std::vector<unsigned char> const marked = valuesOf(labels, 0);

    std::unique_ptr<SharedImageSet> const copy = labels.clone();
    marker.removeFrom(*copy);
    EXPECT_EQ(valuesOf(labels, 0), marked) << "only the copy changes";
    EXPECT_TRUE(marker.removeFrom(labels));
    for (std::size_t i = 0; i < std::size(kHistories); ++i) {
        EXPECT_EQ(int(valuesOf(*copy, 0)[i]), int(kHistories[i].left)) << kHistories[i].name;
        EXPECT_EQ(int(valuesOf(labels, 0)[i]), int(kHistories[i].left)) << kHistories[i].name;
    }
    EXPECT_FALSE(marker.removeFrom(labels)) << "nothing is left to give back";
}

// Every frame with entries gets back what its marker covers, and exactly the frames that changed are
// marked as changed, so that their GPU copies follow. A frame of another size than its entries is
// not the frame they were made for; entries asked for another size start over.
TEST(RunContourMarker, GivesBackInEveryFrameAndMarksTheFramesItChanged) {
    SharedImageSet labels(rowOf({1, 2, 0, 255}));
    labels.add(rowOf({7, 7, 0, 0}));
    labels.add(rowOf({3, 3, 3, 3}));
    labels.add(rowOf({4, 4, 4, 4}));
    RunContourMarker marker;
    EXPECT_FALSE(marker.removeFrom(labels)) << "no pass, nothing to give back";
    for (int frame : {0, 2, 3}) ASSERT_NE(marker.entries(frame, 4), nullptr);
    // Frame 0: a seed and the map's own 255 under the marker; frame 1: no pass; frame 2: marked,
    // then painted over; frame 3: its entries were made for a frame of 4 pixels, it now has 2.
    RunContourMarker::Entry* first = marker.entries(0, 4);
    RunContourMarker::mark(pixelsOf(labels, 0)[0], first[0]);
    RunContourMarker::mark(pixelsOf(labels, 0)[3], first[3]);
    pixelsOf(labels, 1)[2] = 255;
    RunContourMarker::mark(pixelsOf(labels, 2)[1], marker.entries(2, 4)[1]);
    pixelsOf(labels, 2)[1] = 9;
    RunContourMarker::mark(pixelsOf(labels, 3)[0], marker.entries(3, 4)[0]);
    labels.get(3)->update(TypedImage<unsigned char>(Eigen::Vector3i(2, 1, 1)));
    pixelsOf(labels, 3)[0] = 255;

    std::vector<std::uint64_t> changes;
    for (int frame = 0; frame < labels.size(); ++frame) changes.push_back(labels.get(frame)->changeCount());
    EXPECT_TRUE(marker.removeFrom(labels));
    EXPECT_EQ(valuesOf(labels, 0), (std::vector<unsigned char>{1, 2, 0, 255}));
    EXPECT_EQ(valuesOf(labels, 1), (std::vector<unsigned char>{7, 7, 255, 0})) << "a 255 no pass marked";
    EXPECT_EQ(valuesOf(labels, 2), (std::vector<unsigned char>{3, 9, 3, 3}));
    EXPECT_EQ(valuesOf(labels, 3), (std::vector<unsigned char>{255, 0}));
    EXPECT_GT(labels.get(0)->changeCount(), changes[0]);
    EXPECT_TRUE(labels.get(0)->isMemNewer());
    for (int frame : {1, 2, 3})
        EXPECT_EQ(labels.get(frame)->changeCount(), changes[std::size_t(frame)]) << frame;

    // One frame alone, as "Clear" gives back the focused frame.
    RunContourMarker::mark(pixelsOf(labels, 0)[1], first[1]);
    RunContourMarker::mark(pixelsOf(labels, 2)[2], marker.entries(2, 4)[2]);
    EXPECT_TRUE(marker.removeFrom(labels, 2));
    EXPECT_EQ(valuesOf(labels, 2), (std::vector<unsigned char>{3, 9, 3, 3}));
    EXPECT_EQ(valuesOf(labels, 0), (std::vector<unsigned char>{1, 255, 0, 255}));

    RunContourMarker::Entry* resized = marker.entries(0, 6);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(std::all_of(resized, resized + 6, [](RunContourMarker::Entry entry) { return entry == 0; }));
    marker.forget();
    EXPECT_FALSE(marker.drawn());
    EXPECT_FALSE(marker.removeFrom(labels));
}

namespace {

/// A bright box (x and y 6 to 17, z 1 to 7) in a 24 x 24 x 9 volume.
bool inBox(int x, int y, int z) {
    return x >= 6 && x <= 17 && y >= 6 && y <= 17 && z >= 1 && z <= 7;
}

Eigen::Vector3i const kSize(24, 24, 9);

std::size_t at(int x, int y, int z) {
    return (std::size_t(z) * std::size_t(kSize.y()) + std::size_t(y)) * std::size_t(kSize.x()) +
           std::size_t(x);
}

/// A map the user gave with seeds in slice 4 alone: inside seeds 1 in the middle of the box, outside
/// seeds 2 on a square around it, a patch of the user's label 7 in the box in slices 4 and 5, a 255
/// of the map's own in the box and one far from it, and a label 3 outside every crop box.
std::unique_ptr<SharedImageSet> givenMap() {
    auto labels = std::make_unique<TypedImage<unsigned char>>(kSize);
    unsigned char* values = labels->pointer();
    for (int y = 2; y <= 21; ++y)
        for (int x = 2; x <= 21; ++x)
            if (x == 2 || x == 21 || y == 2 || y == 21) values[at(x, y, 4)] = 2;
    for (int y = 11; y <= 12; ++y)
        for (int x = 11; x <= 12; ++x) values[at(x, y, 4)] = 1;
    for (int z = 4; z <= 5; ++z)
        for (int y = 8; y <= 9; ++y)
            for (int x = 13; x <= 14; ++x) values[at(x, y, z)] = 7;
    values[at(9, 14, 4)] = 255;
    values[at(1, 1, 8)] = 255;
    values[at(22, 22, 0)] = 3;
    return setOf(std::move(labels));
}

/// The contour pass of a run, on a probability map and a crop box of the test's.
class ContourPass : public GraphBasedSegmentation {
public:
    explicit ContourPass(SharedImageSet& image) : GraphBasedSegmentation(&image, nullptr, nullptr) {}

    void pass(float const* probability, unsigned char* labels, Eigen::Vector3i const& size,
              Eigen::AlignedBox3i const& crop, RunContourMarker::Entry* covered) {
        m_cropOffset = crop.min();
        m_cropSize = crop.sizes() + Eigen::Vector3i::Ones();
        markContour(probability, labels, size, covered);
    }
};

class ContourPassTeams : public ::testing::TestWithParam<int> {};

}  // namespace

// A map seeded in one slice alone: the crop box is that slice, and the first run marks every object
// voxel of it, seeds, the user's label and the map's own 255 among them. A later run whose crop box
// takes in the whole box gives them back inside, and "Clear" gives back the rest; the map's own 255s
// stay.
TEST(RunContourMarker, ALaterRunAndClearGiveBackWhatTheFirstRunsMarkerCovered) {
    auto image = setOf(
        typedImage<float>(kSize, [](int x, int y, int z, int) { return inBox(x, y, z) ? 200.0 : 10.0; }));
    std::unique_ptr<SharedImageSet> labels = givenMap();
    std::vector<unsigned char> expected = valuesOf(*labels, 0);
    GraphBasedSegmentation segmentation(image.get(), labels.get(), nullptr);
    segmentation.verbose = false;
    segmentation.keepWhatTheContourCovers(true);
    segmentation.compute();
    ASSERT_EQ(segmentation.status(), 0);
    ASSERT_EQ(segmentation.cropSize().z(), 1);
    std::vector<unsigned char> const first = valuesOf(*labels, 0);
    for (int z = 0; z < kSize.z(); ++z)
        for (int y = 0; y < kSize.y(); ++y)
            for (int x = 0; x < kSize.x(); ++x) {
                unsigned char const want = z == 4 && inBox(x, y, z) ? 255 : expected[at(x, y, z)];
                ASSERT_EQ(int(first[at(x, y, z)]), int(want)) << x << ", " << y << ", " << z;
            }
    std::unique_ptr<SharedImageSet> const copy = labels->clone();
    segmentation.contourMarker()->removeFrom(*copy);
    EXPECT_EQ(valuesOf(*copy, 0), expected) << "a file of the map";

    // Inside seeds in slices 2 and 6, as strokes write them: the crop box takes in slices 1 to 7.
    for (int z : {2, 6}) {
        pixelsOf(*labels, 0)[at(11, 11, z)] = 1;
        expected[at(11, 11, z)] = 1;
    }
    segmentation.compute();
    ASSERT_EQ(segmentation.status(), 0);
    ASSERT_EQ(segmentation.cropOffset().z(), 1);
    ASSERT_EQ(segmentation.cropSize().z(), 7);
    std::vector<unsigned char> const second = valuesOf(*labels, 0);
    for (std::size_t i = 0; i < second.size(); ++i)
        ASSERT_TRUE(second[i] == expected[i] || second[i] == 255) << i;
    for (int y = 7; y <= 16; ++y)
        for (int x = 7; x <= 16; ++x)
            EXPECT_EQ(int(second[at(x, y, 4)]), int(expected[at(x, y, 4)])) << x << ", " << y;
    EXPECT_EQ(second[at(6, 10, 4)], 255) << "the box's side keeps the marker";

    segmentation.clearResult();
    EXPECT_EQ(valuesOf(*labels, 0), expected);
}

// Each thread of the contour pass writes the labels and the entries of its own voxels: two passes
// with crop boxes that overlap in part leave the same map whatever the team, and the map gets back
// every value they covered.
TEST_P(ContourPassTeams, TheRecordDoesNotDependOnTheTeam) {
    Eigen::Vector3i const size(48, 40, 24);
    auto image = setOf(std::make_unique<TypedImage<float>>(size));
    auto ball = [&size](Eigen::Vector3d const& centre, double radius) {
        std::vector<float> probability(std::size_t(size.prod()));
        std::size_t i = 0;
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x, ++i)
                    probability[i] = (Eigen::Vector3d(x, y, z) - centre).norm() <= radius ? 0.9f : 0.1f;
        return probability;
    };
    std::vector<float> const firstRun = ball({24, 20, 12}, 9), secondRun = ball({21, 20, 13}, 11);
    Eigen::AlignedBox3i const firstBox(Eigen::Vector3i(2, 3, 1), Eigen::Vector3i(45, 37, 22)),
        secondBox(Eigen::Vector3i(0, 0, 8), Eigen::Vector3i(47, 39, 23));
    // Labels of every kind, 255s of the map's own among them.
    std::vector<unsigned char> given(std::size_t(size.prod()));
    for (std::size_t i = 0; i < given.size(); ++i) given[i] = i % 37 == 0 ? 255 : (unsigned char)(i * 7 % 9);

    // The map after each pass, and once the marker has left it.
    auto twoPasses = [&](int team, std::vector<unsigned char>& afterFirst,
                         std::vector<unsigned char>& afterSecond) {
        Threading::ParallelTeam::Fixed const threads(team);
        ContourPass contour(*image);
        RunContourMarker marker;
        SharedImageSet labels(frameOf(std::make_unique<TypedImage<unsigned char>>(size)));
        std::copy(given.begin(), given.end(), pixelsOf(labels, 0));
        contour.pass(firstRun.data(), pixelsOf(labels, 0), size, firstBox, marker.entries(0, given.size()));
        afterFirst = valuesOf(labels, 0);
        contour.pass(secondRun.data(), pixelsOf(labels, 0), size, secondBox, marker.entries(0, given.size()));
        afterSecond = valuesOf(labels, 0);
        marker.removeFrom(labels);
        return valuesOf(labels, 0);
    };
    std::vector<unsigned char> serialFirst, serialSecond, first, second;
    ASSERT_EQ(twoPasses(1, serialFirst, serialSecond), given);
    std::size_t marked = 0;
    for (std::size_t i = 0; i < given.size(); ++i) marked += serialFirst[i] == 255 && given[i] != 255;
    ASSERT_GT(marked, 500u) << "the first pass marked too little to tell";
    EXPECT_EQ(twoPasses(GetParam(), first, second), given);
    EXPECT_TRUE(first == serialFirst);
    EXPECT_TRUE(second == serialSecond);
}

INSTANTIATE_TEST_SUITE_P(Teams, ContourPassTeams, ::testing::Values(2, 4, 7),
                         [](::testing::TestParamInfo<int> const& info) {
                             return std::to_string(info.param) + "Threads";
                         });

// A run whose record of what its contour covers has no room changes nothing; the next one with room
// runs.
TEST(RunContourMarker, ARunWithoutRoomForTheRecordChangesNothing) {
    auto image = setOf(
        typedImage<float>(kSize, [](int x, int y, int z, int) { return inBox(x, y, z) ? 200.0 : 10.0; }));
    std::unique_ptr<SharedImageSet> labels = givenMap();
    std::vector<unsigned char> const given = valuesOf(*labels, 0);
    GraphBasedSegmentation segmentation(image.get(), labels.get(), nullptr);
    segmentation.verbose = false;
    segmentation.keepWhatTheContourCovers(true);
    {
        MemoryBudget::ScopedCap const cap(1024);
        segmentation.compute();
    }
    EXPECT_EQ(segmentation.status(), 2);
    EXPECT_EQ(valuesOf(*labels, 0), given);
    EXPECT_EQ(segmentation.probabilitySet(), nullptr);
    EXPECT_FALSE(segmentation.contourMarker()->drawn());
    segmentation.compute();
    EXPECT_EQ(segmentation.status(), 0);
    EXPECT_TRUE(segmentation.contourMarker()->drawn());
}
