/*
 * Checks on small synthetic label maps which frames or slices the interpolation fills, in which
 * order and with which pixels. Most tests paint labels into a few frames and pass the set through
 * `run`, which hands back the first output image and the status. The order of the gaps is read
 * from debug messages, so tests that compare it keep a `DebugLog` alive during the run and give
 * its capture to `gapsFilled`. Painted rectangles include both corners: 2 to 5 on each axis gives
 * 16 pixels.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;
using Testing::fillRect;
using Testing::labelMap;
using Testing::pixels;

namespace {

/// Logs debug lines while it exists, so that the rounds can be followed.
struct DebugLog {
    // The old level is read before the capture starts, and the level is raised only once the
    // capture exists. The destructor also runs when an ASSERT leaves the test early, so the raised
    // level does not reach later tests.
    DebugLog() : previous(Log::globalLevel()) { Log::setGlobalLevel(Log::Debug); }
    ~DebugLog() { Log::setGlobalLevel(previous); }
    int previous;
    Log::ScopedCapture capture;
};

// The status goes out through the reference because the algorithm is gone when this returns; the
// image is extracted from the output list so that it outlives both.
std::unique_ptr<SharedImageSet> run(SharedImageSet& input, int perStep, int& status) {
    LabelMapInterpolationAlgorithm algorithm(&input);
    algorithm.numInterpolationsPerStep.setValue(perStep);
    algorithm.compute();
    status = algorithm.status();
    OwningDataList output = algorithm.takeOutput();
    return output.extractFirstImage();
}

// A message counts when it starts with the 22-character prefix; the rest, such as "0 and 4", is
// kept in the order of the capture's entries, which makes the order of the rounds comparable.
std::vector<std::string> gapsFilled(Log::ScopedCapture const& capture) {
    std::vector<std::string> gaps;
    for (auto const& entry : capture.entries())
        if (entry.text.rfind("Interpolating between ", 0) == 0) gaps.push_back(entry.text.substr(22));
    return gaps;
}

}  // namespace

TEST(LabelMapInterpolationAlgorithm, FillsTheGapRoundByRoundOrAtOnce) {
    struct Case {
        int perStep;
        std::vector<std::string> gaps;
    };
    // With one per step the gap 0 to 4 gets frame 2, which leaves 0 to 2 and 2 to 4 for the next
    // round. With three per step frames 1, 2 and 3 are filled together and no gap is left.
    Case const cases[] = {{1, {"0 and 4", "0 and 2", "2 and 4"}}, {3, {"0 and 4"}}};
    for (Case const& c : cases) {
        auto input = labelMap({12, 12, 1}, 5);
        fillRect(*input, 0, 3, 3, 8, 8, 1);
        fillRect(*input, 4, 3, 3, 8, 8, 1);
        DebugLog log;
        int status = -1;
        auto output = run(*input, c.perStep, status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->name(), "Interpolation");
        EXPECT_EQ(gapsFilled(log.capture), c.gaps) << c.perStep;
        // Both end frames hold the same square, so each frame between them must equal frame 0 to
        // the pixel.
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(pixels(*output, f), pixels(*input, 0)) << c.perStep << " frame " << f;
        EXPECT_EQ(Testing::countOf(*input, 2, 1), 0) << "the input is not changed";
    }
}

// Frames 0 and 1 have no frame between them, and the empty frame 2 has a labelled frame on one
// side only, so it is no gap and must stay empty.
TEST(LabelMapInterpolationAlgorithm, AdjacentLabelledFramesLeaveNothingToDo) {
    auto input = labelMap({10, 10, 1}, 3);
    fillRect(*input, 0, 2, 2, 6, 6, 1);
    fillRect(*input, 1, 3, 3, 7, 7, 2);
    Log::ScopedCapture capture;
    int status = -1;
    auto output = run(*input, 1, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(
        capture.count("No frame to interpolate in axis 0 (need at least two labelled frames)", Log::Info), 1);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(pixels(*output, f), pixels(*input, f)) << f;
}

// Frame 3 ends one gap and starts the next. Two per step fills frames 1 and 2 in one round, with
// label 1 only; in the second gap labels 1 and 3 face each other, so all 144 pixels of frames 4
// and 5 stay 0.
TEST(LabelMapInterpolationAlgorithm, ListsTheGapsAndFillsOnlyCommonLabels) {
    auto input = labelMap({12, 12, 1}, 7);
    fillRect(*input, 0, 2, 2, 5, 5, 1);
    fillRect(*input, 0, 7, 7, 9, 9, 2);
    fillRect(*input, 3, 2, 2, 5, 5, 1);
    fillRect(*input, 6, 7, 7, 9, 9, 3);  // no label in common with frame 3
    Log::ScopedCapture capture;
    int status = -1;
    auto output = run(*input, 2, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(capture.count("List of frames to be interpolated in axis 0: 0 -> 3, 3 -> 6", Log::Info), 1);
    for (int f : {1, 2}) {
        EXPECT_EQ(Testing::countOf(*output, f, 1), 16) << f;
        EXPECT_EQ(Testing::countOf(*output, f, 2), 0) << "label 2 is not in frame 3";
    }
    for (int f : {4, 5}) EXPECT_EQ(pixels(*output, f), std::vector<int>(144, 0)) << "no common label";
}

TEST(LabelMapInterpolationAlgorithm, StrayPixelsOfFramesNotFilledKeepTheirValue) {
    // Frame 1 holds a border pixel of label 1 (it does not make the frame labelled); round 1 fills
    // frame 2 only, and label 3 must not spread onto that stray pixel.
    auto input = labelMap({12, 12, 1}, 5);
    fillRect(*input, 0, 4, 4, 7, 7, 3);
    fillRect(*input, 4, 4, 4, 7, 7, 3);
    fillRect(*input, 1, 0, 0, 0, 0, 1);
    int status = -1;
    // One per step is what leaves frame 1 for the second round, in the gap 0 to 2 that frame 2
    // opens; more per step could fill it at once and miss the case.
    auto output = run(*input, 1, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Testing::bytesOf(*output, 1).value(0, 0), 1);
    // The square from 4 to 7 has 16 pixels; a 17th would mean that label 3 had spread onto the
    // stray pixel or beside the shape.
    EXPECT_EQ(Testing::countOf(*output, 1, 3), 16);
}

TEST(LabelMapInterpolationAlgorithm, ALargerLabelUnderTheShapeWins) {
    // Label 5 on the left border of frames 0 and 4; frame 2 holds only border pixels (so it is not
    // labelled): 9 and 2 under the shape that fills it. The larger of the two values stays.
    auto input = labelMap({12, 12, 1}, 5);
    fillRect(*input, 0, 0, 3, 5, 8, 5);
    fillRect(*input, 4, 0, 3, 5, 8, 5);
    fillRect(*input, 2, 0, 5, 0, 5, 9);
    fillRect(*input, 2, 0, 6, 0, 6, 2);
    int status = -1;
    auto output = run(*input, 3, status);
    ASSERT_EQ(status, 0);
    auto const& frame = Testing::bytesOf(*output, 2);
    EXPECT_EQ(frame.value(0, 5), 9);
    EXPECT_EQ(frame.value(0, 6), 5);
    // The shape covers x 0 to 5 and y 3 to 8, 36 pixels; the one that keeps 9 is missing from the
    // count, while the one that held 2 is part of it.
    EXPECT_EQ(Testing::countOf(*output, 2, 5), 35);
}

TEST(LabelMapInterpolationAlgorithm, PositionsThatComeOutLowNeverChangeTheEndFrame) {
    // Gap 0 -> 49 with 48 per step: k = 1 and 2 land on 0 and 1, k = 3 and 4 both on 3, so the shape
    // for k = 1 falls on frame 0 and frame 2 is left for the next round.
    auto input = labelMap({10, 10, 1}, 50);
    // The end shapes differ in size, 2 x 2 against 6 x 6, so a shape written over frame 0 would
    // show in the comparison with `endFrame`.
    fillRect(*input, 0, 3, 3, 4, 4, 1);
    fillRect(*input, 49, 2, 2, 7, 7, 1);
    std::vector<int> const endFrame = pixels(*input, 0);
    DebugLog log;
    int status = -1;
    auto output = run(*input, 48, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(pixels(*output, 0), endFrame);
    std::vector<std::string> const gaps = gapsFilled(log.capture);
    // Stops the test before the two indexed reads below if fewer gaps were logged.
    ASSERT_GE(gaps.size(), 2u);
    EXPECT_EQ(gaps[0], "0 and 49");
    EXPECT_EQ(gaps[1], "1 and 3");
    for (int f = 1; f < 49; ++f) EXPECT_GT(Testing::countOf(*output, f, 1), 0) << f;
}

TEST(LabelMapInterpolationAlgorithm, StepCountOrKernelSizeBelowOneFailsWithALogLine) {
    // Each pair breaks one setting and leaves the other valid, and the input has a real gap at
    // frame 1, so the failure can come only from the setting under test.
    for (auto [perStep, kernel] : {std::pair{0, 3}, std::pair{1, 0}}) {
        auto input = labelMap({10, 10, 1}, 3);
        fillRect(*input, 0, 2, 2, 6, 6, 1);
        fillRect(*input, 2, 2, 2, 6, 6, 1);
        Log::ScopedCapture capture;
        LabelMapInterpolationAlgorithm algorithm(input.get());
        algorithm.numInterpolationsPerStep.setValue(perStep);
        algorithm.morphoKernelSize.setValue(kernel);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1);
        EXPECT_EQ(capture.count("Invalid settings", Log::Error), 1);
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

TEST(LabelMapInterpolationAlgorithm, FillsTheSlicesOfAVolume) {
    auto input = labelMap({10, 10, 7});
    Testing::fillBox(*input, 0, {3, 3, 1}, {6, 6, 1}, 2);
    Testing::fillBox(*input, 0, {3, 3, 5}, {6, 6, 5}, 2);
    int status = -1;
    auto output = run(*input, 1, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(output->size(), 1);
    auto const& volume = Testing::bytesOf(*output);
    ASSERT_EQ(volume.dimensions(), Eigen::Vector3i(10, 10, 7));
    EXPECT_TRUE(output->get()->matrix().isApprox(input->get()->matrix()));
    for (int z = 1; z <= 5; ++z) {
        int count = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) count += volume.value(x, y, z) == 2;
        EXPECT_EQ(count, 16) << z;
    }
    // The loop above covers slices 1 to 5 with 16 pixels each; the total of 80 also rules out
    // label 2 in slices 0 and 6, outside the gap.
    EXPECT_EQ(Testing::countOf(*output, 0, 2), 5 * 16);
}

TEST(LabelMapInterpolationAlgorithm, OffersOneByteLabelVolumeOrSequence) {
    auto sequence = labelMap({8, 8, 1}, 3);
    auto volume = labelMap({8, 8, 4});
    auto single = labelMap({8, 8, 1});
    EXPECT_TRUE(LabelMapInterpolationAlgorithm::createCompatible(DataList({sequence.get()}), nullptr));
    EXPECT_TRUE(LabelMapInterpolationAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    EXPECT_FALSE(LabelMapInterpolationAlgorithm::createCompatible(DataList({single.get()}), nullptr));
    EXPECT_FALSE(
        LabelMapInterpolationAlgorithm::createCompatible(DataList({sequence.get(), volume.get()}), nullptr));
    // The same set was accepted above, so the modality alone makes the difference here.
    sequence->setModality(0);
    EXPECT_FALSE(LabelMapInterpolationAlgorithm::createCompatible(DataList({sequence.get()}), nullptr));
}

// The gaps of one round are filled on threads of their own: the result is the one of filling them
// one after another, for a sequence with several gaps per round and two labels, and for a volume
// whose slices have gaps along two axes.
TEST(LabelMapInterpolationAlgorithm, GapsFilledOnSeveralThreadsGiveTheOneThreadResult) {
    // Labelled frames 0, 4, 9 and 16 give three gaps in the first round, so there is work to share
    // between threads.
    auto sequence = labelMap({20, 18, 1}, 17);
    for (int f : {0, 4, 9, 16}) {
        fillRect(*sequence, f, 2 + f / 4, 3, 9 + f / 2, 10 + f / 3, 1);
        fillRect(*sequence, f, 12, 1 + f / 5, 18, 6 + f / 4, 2);
    }
    // Label 1 lies in slabs at z 1, 6 and 10, label 3 in planes at x 3 and 11, which gives the two
    // axes with gaps.
    auto volume = labelMap({16, 14, 12});
    for (int z : {1, 6, 10}) Testing::fillBox(*volume, 0, {2, 2, z}, {8 + z / 3, 9, z}, 1);
    for (int x : {3, 11}) Testing::fillBox(*volume, 0, {x, 4, 2}, {x, 12, 9}, 3);
    // At least four threads are asked for, even where OpenMP would offer fewer.
    int const threads = std::max(omp_get_max_threads(), 4);
    for (SharedImageSet* input : {sequence.get(), volume.get()})
        for (int perStep : {1, 2}) {
            int status = -1;
            // The team object lives only as long as the lambda's call, so the two runs never hold
            // both teams. The status is checked outside, since ASSERT macros cannot be used in a
            // function that returns a value.
            auto const alone = [&] {
                Threading::ParallelTeam::Fixed const team(1);
                return run(*input, perStep, status);
            }();
            ASSERT_EQ(status, 0);
            auto const together = [&] {
                Threading::ParallelTeam::Fixed const team(threads);
                return run(*input, perStep, status);
            }();
            ASSERT_EQ(status, 0);
            ASSERT_EQ(alone->size(), together->size());
            for (int f = 0; f < alone->size(); ++f)
                EXPECT_EQ(pixels(*alone, f), pixels(*together, f)) << "frame " << f << ", " << perStep;
            // Something was filled: frame 2 of the sequence, slices of the volume.
            int const filled = input == sequence.get() ? 2 : 0;
            // Without this check two runs that both did nothing would pass as equal. The volume
            // has a single frame, hence index 0.
            EXPECT_NE(pixels(*alone, filled), pixels(*input, filled));
        }
}
