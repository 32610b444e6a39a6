/*
 * Runs the watershed segmentation on small synthetic images whose correct answer is known pixel by
 * pixel. Image and seed frame go into the algorithm, compute() floods from the seeds, and the
 * outcome is read from three places: the status, the probability set and the seed frame itself,
 * which the run also writes to. Because that frame is both input and output, the tests place their
 * seeds before compute() and check afterwards which pixels were kept, marked or burnt in. Failing
 * runs are recognised by a non-zero status, a logged error and a missing probability set.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/data/model/DataList.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

// Both bounds are inclusive, so the square is 6 x 6 pixels with seven dark pixels on every side.
// The image and the expected results use this same predicate and so cannot drift apart.
bool inSquare(int x, int y) {
    return x >= 7 && x <= 12 && y >= 7 && y <= 12;
}

/// A bright square on a dark 20 x 20 image, its seeds L inside and L + 1 outside.
struct Scene {
    // Declared before the algorithm, which is built on these two sets, so that they are destroyed
    // after it.
    std::unique_ptr<SharedImageSet> image, labels;
    std::unique_ptr<InteractiveSegmentationWatershedAlgorithm> algorithm;

    // The object label must leave room for label + 1 in an unsigned char: label 5 gives one seed
    // of 5 in the square and two of 6 near opposite corners.
    explicit Scene(int label, std::initializer_list<std::pair<Eigen::Vector3i, unsigned char>> extra = {})
        : image(setOf(typedImage<float>({20, 20, 1},
                                        [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; }),
                      nonIdentityMatrix(1))),
          labels(setOf(seeds({20, 20, 1}, {{{9, 9, 0}, (unsigned char)label},
                                           {{2, 2, 0}, (unsigned char)(label + 1)},
                                           {{17, 17, 0}, (unsigned char)(label + 1)}}),
                       nonIdentityMatrix(1))) {
        // Extras go in after the default seeds, so one on the same pixel replaces the default.
        for (auto const& [pixel, value] : extra) seedFrame().setValue(value, pixel.x(), pixel.y(), pixel.z());
        algorithm =
            std::make_unique<InteractiveSegmentationWatershedAlgorithm>(*image, labels.get(), nullptr);
        // Must agree with the inside seed's value. Tests that skip this call seed with 1 and 2.
        algorithm->setCurrentObjectLabel(label, 0);
    }
    // The cast is unchecked and relies on the labels being built as unsigned 8-bit. The reference
    // is to the live frame, so it shows what compute() writes.
    TypedImage<unsigned char>& seedFrame() {
        return static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    }
    // Call only after a successful run: without a probability set this dereferences null.
    float probability(int x, int y) const {
        return static_cast<TypedImage<float> const&>(*algorithm->probabilitySet()->mem(0)).value(x, y, 0);
    }
};

}  // namespace

TEST(InteractiveSegmentationWatershedAlgorithm, ObjectBasinIsTheProbabilityForEveryObjectLabel) {
    // With labels 2 and 5 the outside seeds are 3 and 6, so a result tied to the fixed values 1
    // and 2 would fail here.
    for (int label : {1, 2, 5}) {
        Scene scene(label);
        // A value compute() has to replace, so that the 0 checked below is known to come from the
        // run.
        scene.algorithm->setStatus(-1);
        scene.algorithm->compute();
        EXPECT_EQ(scene.algorithm->status(), 0) << label;
        ASSERT_TRUE(scene.algorithm->probabilitySet()) << label;
        EXPECT_TRUE(scene.algorithm->probabilitySet()->matrix().isApprox(nonIdentityMatrix(1)));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                ASSERT_EQ(scene.probability(x, y) >= 0.5f, inSquare(x, y)) << label << ": " << x << " " << y;
                // The contour marker sits on the basin's inner edge; the seeds themselves stay.
                bool const edge = inSquare(x, y) && (x == 7 || x == 12 || y == 7 || y == 12);
                // Checked in one direction only: the 20 rim pixels must be 255, while nothing is
                // claimed here about the others.
                if (edge) {
                    ASSERT_EQ(scene.seedFrame().value(x, y, 0), 255) << x << " " << y;
                }
            }
        EXPECT_EQ(scene.seedFrame().value(9, 9, 0), label);
        EXPECT_EQ(scene.seedFrame().value(2, 2, 0), label + 1);
    }
}

TEST(InteractiveSegmentationWatershedAlgorithm, OldContourMarkersFloodLikeFreePixels) {
    // 255 left by an earlier run across the square: the flood passes through it.
    Scene scene(1, {{{10, 9, 0}, 255}, {{10, 10, 0}, 255}, {{11, 10, 0}, 255}});
    scene.algorithm->compute();
    ASSERT_EQ(scene.algorithm->status(), 0);
    EXPECT_EQ(scene.probability(10, 10), 1.0f);
    EXPECT_EQ(scene.probability(11, 10), 1.0f);
    // Pixel (10, 10) is not on the rim columns or rows 7 and 12, so no new marker replaces the old
    // one.
    EXPECT_EQ(scene.seedFrame().value(10, 10, 0), 0);  // an interior marker is cleared
}

TEST(InteractiveSegmentationWatershedAlgorithm, AutoAcceptBurnsTheObjectIn) {
    Scene scene(1);
    // Set before compute(), since no separate accept call follows.
    scene.algorithm->autoAcceptSegmentation = true;
    scene.algorithm->compute();
    ASSERT_EQ(scene.algorithm->status(), 0);
    // Neither this pixel nor (3, 15) carried a seed, so acceptance fills the background with L + 1
    // as well as the object with L.
    EXPECT_EQ(scene.seedFrame().value(10, 10, 0), 1);
    EXPECT_EQ(scene.seedFrame().value(3, 15, 0), 2);
}

TEST(InteractiveSegmentationWatershedAlgorithm, BasinOnTheFrameBorderWarns) {
    // The bright part covers columns 0 to 7 and so touches the left border. That is only worth a
    // warning: the status stays 0, and the contour marker is drawn on column 0 itself.
    auto image =
        setOf(typedImage<float>({20, 20, 1}, [](int x, int, int, int) { return x < 8 ? 200.0 : 10.0; }));
    auto labels = setOf(seeds({20, 20, 1}, {{{1, 9, 0}, 1}, {{15, 9, 0}, 2}}));
    InteractiveSegmentationWatershedAlgorithm algorithm(*image, labels.get(), nullptr);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_TRUE(capture.contains("extends to the border of the image", Log::Warning));
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(values.value(0, 9, 0), 255);
}

TEST(InteractiveSegmentationWatershedAlgorithm, SizeMismatchFailsAndChangesNothing) {
    auto image = setOf(typedImage<float>({256, 256, 1}, [](int x, int, int, int) { return x; }));
    // Two slices against one: 256 * 256 * 2 = 131072 label pixels for 65536 image pixels, the
    // numbers expected in the message.
    auto labels = setOf(seeds({256, 256, 2}, {{{10, 10, 0}, 1}, {{200, 200, 1}, 2}}));
    InteractiveSegmentationWatershedAlgorithm algorithm(*image, labels.get(), nullptr);
    std::vector<unsigned char> const before(labels->mem(0)->elementCount());
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    // A real copy, because the reference above follows the frame through the run.
    std::vector<unsigned char> const original(values.pointer(), values.pointer() + values.elementCount());
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_TRUE(capture.contains("131072 different from 65536", Log::Error));
    EXPECT_FALSE(algorithm.probabilitySet());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), values.pointer()));
}

TEST(InteractiveSegmentationWatershedAlgorithm, UnusableSeedFramesFailTheRun) {
    // As many pixels but another shape, and a frame without seeds: failures, not successes.
    auto image = setOf(typedImage<float>({20, 10, 1}, [](int x, int, int, int) { return x; }));
    // 10 * 20 equals 20 * 10, so comparing pixel counts alone would let this frame through.
    auto swapped = setOf(seeds({10, 20, 1}, {{{3, 3, 0}, 1}, {{5, 15, 0}, 2}}));
    auto empty = setOf(seeds({20, 10, 1}, {}));
    struct Case {
        SharedImageSet* labels;
        int status;
        char const* logged;
    };
    for (Case c : {Case{swapped.get(), 2, "unsigned 8-bit with one channel and the image's size"},
                   Case{empty.get(), 1, "No seeds"}}) {
        InteractiveSegmentationWatershedAlgorithm algorithm(*image, c.labels, nullptr);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_TRUE(capture.contains(c.logged, Log::Error));
        EXPECT_FALSE(algorithm.probabilitySet());
    }
}

TEST(InteractiveSegmentationWatershedAlgorithm, SameCompatibilityAsTheRandomWalker) {
    auto image = setOf(typedImage<float>({6, 5, 1}, [](int, int, int, int) { return 0.0; }));
    auto labels = setOf(seeds({6, 5, 1}, {}));
    DataList list;
    list.add(image.get());
    list.add(labels.get());
    Algorithm* created = nullptr;
    ASSERT_TRUE(InteractiveSegmentationWatershedAlgorithm::createCompatible(list, &created));
    // Takes ownership before the next assertion, which could otherwise leave the test early and
    // leak the object.
    std::unique_ptr<Algorithm> owned(created);
    auto* algorithm = dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(created);
    ASSERT_TRUE(algorithm);
    EXPECT_EQ(algorithm->labels(), labels.get());
    auto wrong = setOf(seeds({6, 4, 1}, {}));
    DataList mismatched;
    mismatched.add(image.get());
    mismatched.add(wrong.get());
    // A null output pointer asks for the compatibility answer alone, without an object to own.
    EXPECT_FALSE(InteractiveSegmentationWatershedAlgorithm::createCompatible(mismatched, nullptr));
}

TEST(InteractiveSegmentationWatershedAlgorithm, AnObjectAcceptedEarlierIsNeitherTheNewObjectNorOverwritten) {
    // Two bright squares: A is segmented and accepted as object 1 first; then B as the next object,
    // 2, with outside seeds 3, while A's label stays in the frame. The flood treats A's pixels as a
    // seed region of their own, so neither A nor its basin is object 2, and accepting B leaves A as
    // it is.
    auto inA = [](int x, int y) { return x >= 3 && x <= 7 && y >= 3 && y <= 7; };
    auto inB = [](int x, int y) { return x >= 14 && x <= 19 && y >= 14 && y <= 19; };
    auto image =
        setOf(typedImage<float>(
                  {24, 24, 1}, [&](int x, int y, int, int) { return inA(x, y) || inB(x, y) ? 200.0 : 10.0; }),
              nonIdentityMatrix(1));
    auto labels =
        setOf(seeds({24, 24, 1}, {{{5, 5, 0}, 1}, {{0, 0, 0}, 2}, {{10, 10, 0}, 2}}), nonIdentityMatrix(1));
    auto& frame = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    InteractiveSegmentationWatershedAlgorithm algorithm(*image, labels.get(), nullptr);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    algorithm.acceptSegmentation();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            ASSERT_EQ(frame.value(x, y, 0) == 1, inA(x, y)) << x << " " << y;
            // Label 2 is about to change from outside of object 1 to inside of object 2. Left in
            // place, the accepted background would seed the new object everywhere.
            if (frame.value(x, y, 0) == 2) frame.setValue(0, x, y, 0);  // the old background is free again
        }

    algorithm.setCurrentObjectLabel(2, 0);
    // Four outside seeds, 2 + 1 = 3, placed diagonally around B, which spans 14 to 19.
    for (Eigen::Vector2i seed :
         {Eigen::Vector2i(11, 11), Eigen::Vector2i(22, 22), Eigen::Vector2i(11, 22), Eigen::Vector2i(22, 11)})
        frame.setValue(3, seed.x(), seed.y(), 0);
    frame.setValue(2, 16, 16, 0);
    // The seeds were written directly through the pixel reference, so the image is told of the
    // change before the second run.
    labels->get(0)->setDirtyMem();
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto const& probability = static_cast<TypedImage<float> const&>(*algorithm.probabilitySet()->mem(0));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(probability.value(x, y, 0) >= 0.5f, inB(x, y)) << x << " " << y;
    algorithm.acceptSegmentation();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            int const value = frame.value(x, y, 0);
            // Tested in both directions: A keeps exactly its pixels, and label 2 appears nowhere
            // outside B.
            ASSERT_EQ(value == 1, inA(x, y)) << x << " " << y;
            ASSERT_EQ(value == 2, inB(x, y)) << x << " " << y;
        }
}
