/*
 * Runs InteractiveSegmentationAlgorithm on small synthetic frames and checks its solver settings,
 * early exits, ownership of label sets, accepted inputs and numerical result. Most tests use a 20
 * x 20 frame with a bright square as the object, where label 1 marks the object, label 2 the
 * background and 0 a free pixel. After compute() they read status(), which is 0 for a solved
 * frame, 1 when no pixel is free and 2 for a label frame of the wrong type, together with the log
 * and probabilitySet(). The label frame is input and output at once, because a run writes its
 * contour into it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/model/DataList.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

// Both bounds are inclusive, so the square is 6 x 6 pixels, columns and rows 7 to 12.
bool inSquare(int x, int y) {
    return x >= 7 && x <= 12 && y >= 7 && y <= 12;
}

std::unique_ptr<SharedImageSet> squareImage(int slices = 1) {
    return setOf(typedImage<float>({20, 20, slices},
                                   [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; }),
                 nonIdentityMatrix(2));
}

// One object seed lies in the square and two background seeds lie near opposite corners. All are
// in slice 0, so with three slices the others start without a seed.
std::unique_ptr<SharedImageSet> squareSeeds(int slices = 1) {
    return setOf(seeds({20, 20, slices}, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}}),
                 nonIdentityMatrix(2));
}

// The cast is unchecked and holds only for sets whose first frame is unsigned 8-bit. The reference
// is valid no longer than the set's memory image.
TypedImage<unsigned char>& frameOfSet(SharedImageSet& set) {
    return static_cast<TypedImage<unsigned char>&>(*set.mem(0));
}

}  // namespace

TEST(InteractiveSegmentationAlgorithm, RunsWithTheInteractiveSolverSettingsIn2DAnd3D) {
    for (int slices : {1, 3}) {
        auto image = squareImage(slices);
        auto labels = squareSeeds(slices);
        InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
        EXPECT_FALSE(algorithm.verbose);
        // These four values differ from the ones expected after the run, so the checks below pass
        // only if compute() overwrites them.
        algorithm.solverId = 1;
        algorithm.solverTolerance = 0.1;
        algorithm.solverIterations = 7;
        algorithm.autoCrop = false;
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0) << slices;
        EXPECT_EQ(algorithm.solverId, 4);
        EXPECT_EQ(algorithm.solverTolerance, 1e-5);
        // The iteration limit depends on the depth: 1000 for a single slice, 500 for a volume.
        EXPECT_EQ(algorithm.solverIterations, slices == 1 ? 1000 : 500);
        EXPECT_TRUE(algorithm.autoCrop);
        EXPECT_TRUE(capture.contains("Segmentation computed in ", Log::Info));
        ASSERT_TRUE(algorithm.probabilitySet());
        auto const& probability = static_cast<TypedImage<float> const&>(*algorithm.probabilitySet()->mem(0));
        // (10, 10) lies inside the square and (3, 3) outside, and neither is a seed, so both
        // values come from the solver.
        EXPECT_GT(probability.value(10, 10, 0), 0.5f);
        EXPECT_LT(probability.value(3, 3, 0), 0.5f);
        // The marker appears in the caller's own label set; (7, 10) is in the leftmost column of
        // the square.
        EXPECT_EQ(frameOfSet(*labels).value(7, 10, 0), 255);  // the contour marker
    }
}

TEST(InteractiveSegmentationAlgorithm, FullySeededFrameGivesTheInvertedSeedsWithoutSolving) {
    auto image = squareImage();
    auto labels = setOf(
        typedImage<unsigned char>({20, 20, 1}, [](int x, int y, int, int) { return inSquare(x, y) ? 1 : 2; }),
        nonIdentityMatrix(4));
    InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
    algorithm.solverIterations = 7;
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(capture.contains("No unlabeled pixels", Log::Warning));
    EXPECT_FALSE(capture.contains("Segmentation computed"));
    EXPECT_EQ(algorithm.solverIterations, 7);  // no run took place
    ASSERT_TRUE(algorithm.probabilitySet());
    EXPECT_TRUE(algorithm.probabilitySet()->matrix().isApprox(nonIdentityMatrix(4)));
    auto const& probability = static_cast<TypedImage<float> const&>(*algorithm.probabilitySet()->mem(0));
    // Seeds 1 and 2 normalised to 0 and 1, then inverted: the object is 1, the rest 0.
    EXPECT_FLOAT_EQ(probability.value(9, 9, 0), 1.0f);
    EXPECT_FLOAT_EQ(probability.value(0, 0, 0), 0.0f);
    // The 400 elements are the whole 20 x 20 frame: without a solve no contour is written, and the
    // seeds stay as they were given.
    EXPECT_EQ(std::count(frameOfSet(*labels).pointer(), frameOfSet(*labels).pointer() + 400, 255), 0);
}

TEST(InteractiveSegmentationAlgorithm, SingleFreePixelRunsTheSolver) {
    auto image = squareImage();
    // (5, 5) is the one pixel labelled 0. It lies outside the square, so it is free among
    // background seeds.
    auto labels = setOf(typedImage<unsigned char>({20, 20, 1}, [](int x, int y, int, int) {
        return x == 5 && y == 5 ? 0 : inSquare(x, y) ? 1 : 2;
    }));
    InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_FALSE(capture.contains("No unlabeled pixels"));
    // The forced solver number shows that the run got past the check for free pixels. The status
    // is only required not to be the 1 of that early exit.
    EXPECT_EQ(algorithm.solverId, 4);
    EXPECT_NE(algorithm.status(), 1);
}

TEST(InteractiveSegmentationAlgorithm, WithoutLabelsNothingChangesAndABadLabelFrameFails) {
    auto image = squareImage();
    InteractiveSegmentationAlgorithm algorithm(*image, nullptr, nullptr);
    // 42 is a status that no run in these tests produces, so finding it afterwards shows that
    // compute() returned without setting one.
    algorithm.setStatus(42);
    algorithm.prepareForComputation();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 42);

    // A float label frame handed in by a caller: a clear failure, not a crash.
    auto* floatLabels =
        setOf(typedImage<float>({20, 20, 1}, [](int, int, int, int) { return 0.0; })).release();
    algorithm.setLabels(floatLabels);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_TRUE(capture.contains("unsigned 8-bit", Log::Error));
    // The set handed in after construction is the algorithm's: deleted with it (the leak checker
    // reports it otherwise).
}

TEST(InteractiveSegmentationAlgorithm, OwnsOnlyLabelSetsHandedInLater) {
    auto image = squareImage();
    auto given = squareSeeds();
    {
        InteractiveSegmentationAlgorithm algorithm(*image, given.get(), nullptr);
        auto other = squareSeeds();
        algorithm.setLabels(other.get());
        EXPECT_EQ(algorithm.labels(), other.get());
        EXPECT_FALSE(algorithm.getStatistics(other->get(0)).empty());
        // `other` still owns its set and, declared after the algorithm, is destroyed before it.
        // The algorithm deletes a later set that it holds at its end, so it must be back on the
        // constructor's set before the block closes, or the same set would be deleted twice.
        algorithm.setLabels(given.get());
        // Handing in the current set again must change nothing.
        algorithm.setLabels(given.get());
        EXPECT_EQ(algorithm.labels(), given.get());
    }
    EXPECT_EQ(given->size(), 1);  // still alive and whole

    InteractiveSegmentationAlgorithm algorithm(*image, nullptr, nullptr);
    EXPECT_EQ(algorithm.labels(), nullptr);
    // A null image gives an empty result, also while there are no labels.
    EXPECT_TRUE(algorithm.getStatistics(nullptr).empty());
    // release() gives up the caller's ownership, since from setLabels() on the set belongs to the
    // algorithm.
    auto* handedIn = squareSeeds().release();
    algorithm.setLabels(handedIn);
    // The labeling algorithm sees the set too: statistics over label 1 and 2.
    EXPECT_EQ(algorithm.getStatistics(handedIn->get(0)).size(), 2u);
}

TEST(InteractiveSegmentationAlgorithm, CompatibilityTable) {
    // Makes `count` frames of 6 x 5 pixels, all single-channel UnsignedByte except the one at
    // index `badFrame`, which gets the given type and channels. An index of -1 matches none, so
    // all frames are plain.
    auto frames = [](int count, int pixelType, int channels, int badFrame) {
        auto set = std::make_unique<SharedImageSet>();
        for (int i = 0; i < count; ++i)
            set->add(std::shared_ptr<Image>(makeMemImage(i == badFrame ? pixelType : UnsignedByte, {6, 5, 1},
                                                         i == badFrame ? channels : 1)));
        return set;
    };
    auto image4 = frames(4, Float, 1, 0), image3 = frames(3, Float, 1, 0),
         empty = std::make_unique<SharedImageSet>();
    auto labels4 = frames(4, UnsignedByte, 1, -1), labels3 = frames(3, UnsignedByte, 1, -1);
    // The odd frame is at index 2, so a compatibility check that looked only at the first frame
    // would let these sets through.
    auto twoChannels = frames(4, UnsignedByte, 2, 2), sixteenBits = frames(4, UnsignedShort, 1, 2);
    struct Case {
        std::vector<SharedImageSet*> sets;
        bool compatible;
        bool withLabels;
    };
    // An image alone is accepted and runs without labels. A second set must be single-channel
    // 8-bit throughout and have as many frames as the image, so 4 with 4 passes and 3 with 4
    // fails. A third set is refused even when it would fit by itself.
    Case const cases[] = {
        {{empty.get()}, false, false},
        {{image3.get()}, true, false},
        {{image4.get(), labels4.get()}, true, true},
        {{image4.get(), twoChannels.get()}, false, false},
        {{image4.get(), sixteenBits.get()}, false, false},
        {{image3.get(), labels4.get()}, false, false},
        {{image4.get(), labels4.get(), labels4.get()}, false, false},
    };
    for (Case const& c : cases) {
        DataList list;
        for (SharedImageSet* set : c.sets) list.add(set);
        // With a null pointer the call only answers the question; the second call, given an
        // address, also creates the algorithm. Both must agree.
        EXPECT_EQ(InteractiveSegmentationAlgorithm::createCompatible(list, nullptr), c.compatible);
        Algorithm* created = nullptr;
        EXPECT_EQ(InteractiveSegmentationAlgorithm::createCompatible(list, &created), c.compatible);
        // Ownership is taken before the `continue`, so a created algorithm is deleted on every
        // path through the loop.
        std::unique_ptr<Algorithm> owned(created);
        if (!c.compatible) continue;
        auto* algorithm = dynamic_cast<InteractiveSegmentationAlgorithm*>(created);
        ASSERT_TRUE(algorithm);
        EXPECT_EQ(algorithm->labels() != nullptr, c.withLabels);
    }
}

TEST(InteractiveSegmentationAlgorithm, PredictionIsAvailableOnlyWithTheModelFactory) {
    auto image = squareImage();
    InteractiveSegmentationAlgorithm algorithm(*image, nullptr, nullptr);
    auto* factory = FactoryRegistry::get().addFactory(std::make_unique<ML::MLAlgorithmFactory>());
    // The same algorithm object gives different answers before and after the removal, so
    // availability is looked up at each call and not stored at construction.
    EXPECT_TRUE(algorithm.isPredictionAvailable());
    // The registry is shared through a static get(), so the factory added here has to be taken out
    // again before other tests use it.
    FactoryRegistry::get().removeFactory(factory);
    EXPECT_FALSE(algorithm.isPredictionAvailable());
}

// The interactive run forces BiCGSTAB at the tolerance 1e-5 on four pyramid levels; on the ramp of
// intensity 10 x (inside seeds in column 3, outside seeds in column 28) its probabilities are those
// of the exact solver (the Cholesky factorisation in double precision on one level), not an object
// that ends at column 5.
TEST(InteractiveSegmentationAlgorithm, ProbabilitiesMatchTheExactSolver) {
    auto rampImage = [] {
        return typedImage<float>({32, 24, 1}, [](int x, int, int, int) { return 10.0 * x; });
    };
    auto rampSeeds = [] {
        return typedImage<unsigned char>({32, 24, 1}, [](int x, int, int, int) {
            return x == 3 ? 1 : x == 28 ? 2 : 0;
        });
    };
    // The two solvers get separate frames from the lambdas. The interactive run writes its contour
    // into the labels, which would disturb a seed frame used by both.
    auto exactImage = frameOf(rampImage()), exactSeeds = frameOf(rampSeeds());
    GraphLaplacianAlgorithm exact(exactImage.get(), exactSeeds.get(), nullptr);
    Properties const settings{{"Verbose", false}, {"Solver ID", 1}};
    exact.configure(&settings);
    exact.compute();
    // `reference` has to live to the end of the test, because `expected` refers to memory held by
    // it.
    auto reference = exact.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(reference);
    auto const& expected = static_cast<TypedImage<float> const&>(*reference->mem(0));

    auto image = setOf(rampImage(), nonIdentityMatrix(2));
    auto labels = setOf(rampSeeds(), nonIdentityMatrix(2));
    InteractiveSegmentationAlgorithm algorithm(*image, labels.get(), nullptr);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.numLevels, 4);
    ASSERT_TRUE(algorithm.probabilitySet());
    auto const& probability = static_cast<TypedImage<float> const&>(*algorithm.probabilitySet()->mem(0));
    // Two fixed numbers tie the result down independently of the comparison below, which would
    // miss an error common to both solvers. Both lie above 0.5, so columns 8 and 12 still belong
    // to the object.
    EXPECT_NEAR(probability.value(8, 12, 0), 0.729f, 0.001f);
    EXPECT_NEAR(probability.value(12, 12, 0), 0.548f, 0.001f);
    // The comparison covers all 32 * 24 = 768 pixels, the seeded columns included.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_NEAR(probability.value(x, y, 0), expected.value(x, y, 0), 1e-3f) << x << " " << y;
}
