/*
 * Exercises building in-between shapes from two binary one-frame label maps. Both shapes are grown
 * out of their intersection, the two growth sequences give one sequence from the first shape to
 * the second, and the requested number of frames comes from that. takeOutput() moves the result
 * out: the interpolated set alone, or all five stages when outputDebug is on. Inputs or parameters
 * that are refused give status 1 and no output.
 */
#include <gtest/gtest.h>

#include "host/core/log/Log.h"
#include "labelmaps/MorphologicalInterpolationAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;
using Testing::fillRect;
using Testing::labelMap;
using Testing::pixels;

namespace {

// Two blank maps of equal size. The algorithm gets plain pointers to them, so the object must live
// at least until compute() has run.
struct Shapes {
    std::unique_ptr<SharedImageSet> first = labelMap({16, 16, 1});
    std::unique_ptr<SharedImageSet> second = labelMap({16, 16, 1});
};

// Reading the names extracts the sets from the list, so a list should be passed here only once.
std::vector<std::string> outputNames(OwningDataList& list) {
    std::vector<std::string> names;
    for (auto& set : list.extractAllImages()) names.push_back(set->name());
    return names;
}

}  // namespace

TEST(MorphologicalInterpolationAlgorithm, IdenticalShapesStayUnmovedAndEveryFrameEqualsTheShape) {
    Shapes shapes;
    // Both shapes are the same 6 by 7 rectangle, so their intersection is already the full target
    // on either side.
    fillRect(*shapes.first, 0, 4, 5, 9, 11, 1);
    fillRect(*shapes.second, 0, 4, 5, 9, 11, 1);
    MorphologicalInterpolationAlgorithm algorithm(shapes.first.get(), shapes.second.get());
    algorithm.numInterpolations.setValue(3);
    algorithm.outputDebug.setValue(true);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    auto sets = output.extractAllImages();
    ASSERT_EQ(sets.size(), 5u);
    // The indices follow the order of the debug output: 0 is the intersection, 1 and 2 are the
    // growth sequences, 3 is the joined sequence and 4 the interpolation. With nothing left to
    // grow, each growth sequence is expected to have just 2 frames.
    EXPECT_EQ(sets[1]->size(), 2) << "growth towards the first shape";
    EXPECT_EQ(sets[2]->size(), 2) << "growth towards the second shape";
    SharedImageSet const& interpolated = *sets[4];
    ASSERT_EQ(interpolated.size(), 3);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(pixels(interpolated, f), pixels(*shapes.first)) << f;
        EXPECT_TRUE(interpolated.get(f)->matrix().isApprox(shapes.first->get()->matrix())) << f;
    }
}

TEST(MorphologicalInterpolationAlgorithm, DebugOutputListsTheFiveSetsInOrder) {
    Shapes shapes;
    // The squares overlap in columns and rows 3 to 5, which gives a common start of 9 pixels.
    fillRect(*shapes.first, 0, 2, 2, 5, 5, 1);
    fillRect(*shapes.second, 0, 3, 3, 12, 12, 1);
    MorphologicalInterpolationAlgorithm algorithm(shapes.first.get(), shapes.second.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList plain = algorithm.takeOutput();
    EXPECT_EQ(outputNames(plain), std::vector<std::string>{"Interpolated"});

    // The same object runs a second time, so compute() has to work again after its earlier output
    // was taken.
    algorithm.outputDebug.setValue(true);
    algorithm.compute();
    OwningDataList debug = algorithm.takeOutput();
    EXPECT_EQ(outputNames(debug),
              (std::vector<std::string>{"Intersection", "Sequence Inter->1", "Sequence Inter->2",
                                        "Sequence 1->2", "Interpolated"}));
    OwningDataList empty = algorithm.takeOutput();
    EXPECT_TRUE(empty.empty()) << "outputs are moved out";
}

TEST(MorphologicalInterpolationAlgorithm, AGrowingShapeGivesIntermediateSizes) {
    Shapes shapes;
    // The first shape covers 2 * 2 = 4 pixels and lies inside the second with 14 * 14 = 196. Both
    // frames must fall strictly between these counts, the later one being larger.
    fillRect(*shapes.first, 0, 7, 7, 8, 8, 1);
    fillRect(*shapes.second, 0, 1, 1, 14, 14, 1);
    MorphologicalInterpolationAlgorithm algorithm(shapes.first.get(), shapes.second.get());
    algorithm.numInterpolations.setValue(2);
    // The smallest kernel size accepted; 0 is refused, as a later test shows.
    algorithm.morphoKernelSize.setValue(1);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto interpolated = algorithm.takeOutput().extractFirstImage();
    ASSERT_EQ(interpolated->size(), 2);
    int const smaller = Testing::countOf(*interpolated, 0, 1);
    int const larger = Testing::countOf(*interpolated, 1, 1);
    EXPECT_LT(4, smaller);
    EXPECT_LT(smaller, larger);
    EXPECT_LT(larger, 14 * 14);
}

TEST(MorphologicalInterpolationAlgorithm, NonBinaryOrEmptyInputsAreRefusedWithAMessage) {
    struct Case {
        char const* name;
        int firstValue;
        bool secondEmpty;
    };
    Case const cases[] = {{"a pixel of 2", 2, false}, {"an empty second shape", 1, true}};
    for (Case const& c : cases) {
        Shapes shapes;
        fillRect(*shapes.first, 0, 4, 4, 8, 8, 1);
        // Element 0 is the corner pixel, outside the painted square. A value of 2 makes the map
        // non-binary; a value of 1 keeps it valid, so that in the second case only the empty
        // second shape can cause the refusal.
        shapes.first->mem()->setElement(0, c.firstValue);
        if (!c.secondEmpty) fillRect(*shapes.second, 0, 4, 4, 8, 8, 1);
        // Opened before the algorithm is constructed, so the single message is counted over
        // construction and run together.
        Log::ScopedCapture capture;
        MorphologicalInterpolationAlgorithm algorithm(shapes.first.get(), shapes.second.get());
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << c.name;
        EXPECT_EQ(capture.count("The input label maps must be binary and not empty", Log::Error), 1)
            << c.name;
        EXPECT_TRUE(algorithm.takeOutput().empty()) << c.name;
    }
}

TEST(MorphologicalInterpolationAlgorithm, CountsOrKernelSizesBelowOneComputeNothing) {
    // Each pair breaks one limit only: first the count is 0 with a valid kernel, then the kernel
    // is 0 with a valid count.
    for (auto [count, kernel] : {std::pair{0, 3}, std::pair{1, 0}}) {
        Shapes shapes;
        fillRect(*shapes.first, 0, 4, 4, 8, 8, 1);
        fillRect(*shapes.second, 0, 4, 4, 8, 8, 1);
        MorphologicalInterpolationAlgorithm algorithm(shapes.first.get(), shapes.second.get());
        algorithm.numInterpolations.setValue(count);
        algorithm.morphoKernelSize.setValue(kernel);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

TEST(MorphologicalInterpolationAlgorithm, ATargetPartNoGrowthReachesEndsTheGrowth) {
    // The second shape has a ring far from the common square; the ring's seed, its centre of mass,
    // lies in the ring's hole, so no dilation restricted to the second shape ever reaches the ring.
    auto first = labelMap({40, 40, 1});
    auto second = labelMap({40, 40, 1});
    fillRect(*first, 0, 2, 2, 4, 4, 1);
    fillRect(*second, 0, 2, 2, 4, 4, 1);
    // The outer square has 17 * 17 = 289 pixels and the hole cut next has 13 * 13 = 169, which
    // leaves a ring of 120 pixels, 2 wide, around a centre at (28, 28).
    fillRect(*second, 0, 20, 20, 36, 36, 1);
    fillRect(*second, 0, 22, 22, 34, 34, 0);
    MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
    algorithm.outputDebug.setValue(true);
    algorithm.morphoKernelSize.setValue(1);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto sets = algorithm.takeOutput().extractAllImages();
    ASSERT_EQ(sets.size(), 5u);
    SharedImageSet const& towardsSecond = *sets[2];
    // The second shape has 9 + 120 = 129 labelled pixels, so the last growth frame must hold
    // fewer. Getting here at all shows that the growth loop ends when it makes no more progress.
    EXPECT_LT(Testing::countOf(towardsSecond, towardsSecond.size() - 1, 1), Testing::countOf(*second, 0, 1))
        << "the growth stopped without covering the ring";
}

TEST(MorphologicalInterpolationAlgorithm, OffersOnlyTwoOneFrameByteLabelMapsOfOneGeometry) {
    auto a = labelMap({8, 8, 1});
    auto b = labelMap({8, 8, 1});
    auto other = labelMap({8, 9, 1});
    auto twoFrames = labelMap({8, 8, 1}, 2);
    // Matches twoFrames in size and frame count, so only having more than one frame can rule the
    // pair out.
    auto twoFramesToo = labelMap({8, 8, 1}, 2);
    EXPECT_TRUE(MorphologicalInterpolationAlgorithm::createCompatible(DataList({a.get(), b.get()}), nullptr));
    EXPECT_FALSE(
        MorphologicalInterpolationAlgorithm::createCompatible(DataList({a.get(), other.get()}), nullptr));
    EXPECT_FALSE(MorphologicalInterpolationAlgorithm::createCompatible(DataList({a.get()}), nullptr));
    EXPECT_FALSE(MorphologicalInterpolationAlgorithm::createCompatible(
        DataList({twoFrames.get(), twoFramesToo.get()}), nullptr));
    // Done last, because b is the valid partner in the first check.
    b->setModality(0);
    EXPECT_FALSE(
        MorphologicalInterpolationAlgorithm::createCompatible(DataList({a.get(), b.get()}), nullptr));
}
