/*
 * Runs the vessel segmentation on small synthetic data and checks it from outside: which input
 * lists it accepts, which status it ends with, what it hands out and which host algorithms it
 * starts. Two plain tests cover the acceptance rule and missing inputs; the fixture tests build a
 * VesselPhantom and call compute(), or its brain mask step directly. Statuses separate the
 * outcomes: 0 for a result, 1 for a step that failed, 2 for inputs not set. Output is taken with
 * takeOutput() after compute(), and input bytes are copied before a run so they can be compared
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detection/BrainVesselSegmentationAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "tests/detection/VesselPhantom.h"

using namespace Kalvenor;
using Testing::VesselPhantom;

namespace {

// The tests below pass modality 3 for MR, 8 for label maps and 2 for CT. Label maps also need
// pixel type 5121, because they are accessed as TypedImage<unsigned char>.
std::unique_ptr<SharedImageSet> volume(int modality, int pixelType = 5123) {
    return Testing::makeImageSet(pixelType, Eigen::Vector3i(6, 5, 4), 1, modality);
}

/// A copy of the focused frame's bytes, to show that a run left an input as it was.
std::vector<unsigned char> bytesOf(SharedImageSet const& set) {
    // The bytes have to be copied: a pointer kept from before the run would show the same memory
    // afterwards, and the comparison would hold whatever the run had written.
    MemImage const* image = set.mem(-1);
    auto const* begin = static_cast<unsigned char const*>(image->data());
    return std::vector<unsigned char>(begin, begin + image->byteSize());
}

// The cast to a reference throws std::bad_cast if the pixels are not unsigned char, so an output
// of another type fails the test instead of being misread. The result refers to the set's own
// image, so the set must outlive it.
TypedImage<unsigned char> const& labelsOf(SharedImageSet const& set) {
    return dynamic_cast<TypedImage<unsigned char> const&>(*set.mem(-1));
}

/// Whether the mask changes value within `radius` voxels (a cube) of (x, y, z).
bool nearBoundary(TypedImage<unsigned char> const& mask, int x, int y, int z, int radius) {
    Eigen::Vector3i const size = mask.dimensions();
    bool const inside = mask.value(x, y, z) != 0;
    // The cube is clamped to the grid, so the volume's edge does not count as a change of value.
    // With radius 2 at x = 1, i runs from 0 to 3.
    for (int k = std::max(z - radius, 0); k <= std::min(z + radius, size.z() - 1); ++k)
        for (int j = std::max(y - radius, 0); j <= std::min(y + radius, size.y() - 1); ++j)
            for (int i = std::max(x - radius, 0); i <= std::min(x + radius, size.x() - 1); ++i)
                if ((mask.value(i, j, k) != 0) != inside) return true;
    return false;
}

/// The phantom's size for the runs: every step costs by the voxel, and on this cube the surface
/// smoothing (a box of 21 voxels) still leaves the brain (21 voxels across) a surface; on 40 it
/// leaves none.
constexpr int kSize = 48;

// Tests that get past the input check use this fixture; the acceptance and missing-input tests
// below do without it.
class BrainVesselSegmentation : public GlTest {};

}  // namespace

TEST(BrainVesselSegmentationCompatibility, TakesTwoMRVolumesAndOneOrTwoLabelMaps) {
    auto mr1 = volume(3), mr2 = volume(3), mr3 = volume(3);
    auto label1 = volume(8, 5121), label2 = volume(8, 5121), label3 = volume(8, 5121);
    auto ct1 = volume(2), ct2 = volume(2);
    struct Case {
        char const* name;
        std::vector<SharedImageSet*> items;
        bool compatible;
    };
    // Each rejected row isolates a reason. "no label map" has a valid length and two MR volumes,
    // "three label maps in four" has a valid length but one MR volume, and "five items" holds a
    // valid trio that two CT volumes make too long.
    Case const cases[] = {
        {"MR MR LABEL", {mr1.get(), mr2.get(), label1.get()}, true},
        {"LABEL MR MR LABEL", {label1.get(), mr1.get(), mr2.get(), label2.get()}, true},
        {"three MR", {mr1.get(), mr2.get(), mr3.get()}, false},
        {"one MR", {mr1.get(), label1.get(), label2.get()}, false},
        {"no label map", {mr1.get(), mr2.get(), ct1.get()}, false},
        {"three label maps", {mr1.get(), mr2.get(), label1.get(), label2.get(), label3.get()}, false},
        {"three label maps in four", {mr1.get(), label1.get(), label2.get(), label3.get()}, false},
        {"two items", {mr1.get(), mr2.get()}, false},
        {"five items", {mr1.get(), mr2.get(), label1.get(), ct1.get(), ct2.get()}, false},
        {"CT volumes", {ct1.get(), ct2.get(), label1.get()}, false},
    };
    for (Case const& c : cases) {
        DataList list;
        for (SharedImageSet* item : c.items) list.add(item);
        // A null second argument asks for the verdict alone; further down, the address of a
        // pointer makes the same call create the algorithm too.
        EXPECT_EQ(BrainVesselSegmentationAlgorithm::createCompatible(list, nullptr), c.compatible) << c.name;
    }

    // Created on the compatible lists: the second label map becomes the exclusion mask. A run on
    // these empty 6 x 5 x 4 volumes is not needed to see the order: the threshold key is there.
    DataList list;
    for (SharedImageSet* item : {label1.get(), mr1.get(), mr2.get(), label2.get()}) list.add(item);
    Algorithm* created = nullptr;
    ASSERT_TRUE(BrainVesselSegmentationAlgorithm::createCompatible(list, &created));
    // The caller owns the created algorithm, so it goes into a unique_ptr before the checks that
    // follow.
    std::unique_ptr<Algorithm> algorithm(created);
    Properties settings;
    algorithm->configuration(&settings);
    double threshold = 0.0;
    EXPECT_TRUE(settings.param("Threshold", threshold));
    // Exact comparison works as long as the setting stays a double: 0.45 passed through a float
    // would come back as about 0.44999999. The start value 0.0 keeps a missing key from passing.
    EXPECT_EQ(threshold, 0.45);
}

// Each case leaves out one required input. The exclusion mask is null in all three but is not the
// cause, since the runs further down succeed without one.
TEST(BrainVesselSegmentationInputs, MissingInputsGiveStatusTwoAndNoOutput) {
    VesselPhantom phantom(16);
    SharedImageSet const* a = phantom.first.get();
    SharedImageSet const* b = phantom.second.get();
    SharedImageSet const* m = phantom.brain.get();
    struct Case {
        SharedImageSet const *first, *second, *brain;
    };
    for (Case const& c : {Case{nullptr, b, m}, Case{a, nullptr, m}, Case{a, b, nullptr}}) {
        BrainVesselSegmentationAlgorithm algorithm(c.first, c.second, c.brain, nullptr);
        // A new capture per case, so the message logged for one missing input cannot satisfy the
        // check for the next.
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2);
        EXPECT_TRUE(capture.contains("Input for vessel segmentation not set", Log::Error));
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

TEST_F(BrainVesselSegmentation, OnlyTheTubesInsideTheBrainComeOutAndTheInputsStay) {
    VesselPhantom phantom(kSize);
    int const n = kSize, c = n / 2;
    // Taken before the algorithm is built, to show that it works on copies: its masking and
    // morphology steps are set to write into the image they are given.
    auto const firstBefore = bytesOf(*phantom.first), secondBefore = bytesOf(*phantom.second),
               brainBefore = bytesOf(*phantom.brain);
    BrainVesselSegmentationAlgorithm algorithm(phantom.first.get(), phantom.second.get(), phantom.brain.get(),
                                               nullptr);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    // Taking the output moves it to the caller, so a second call finds nothing.
    EXPECT_TRUE(algorithm.takeOutput().empty());
    ASSERT_EQ(output.size(), 1);
    std::unique_ptr<SharedImageSet> vessels = output.extractFirstImage(0, 0);
    ASSERT_TRUE(vessels);
    EXPECT_EQ(vessels->modality(), 8);
    // Pose and size must match the first input volume, so the labels can be laid over it voxel by
    // voxel, whatever grids the intermediate steps used.
    EXPECT_TRUE(vessels->matrix().isApprox(phantom.first->matrix()));
    TypedImage<unsigned char> const& labels = labelsOf(*vessels);
    ASSERT_EQ(labels.dimensions(), Eigen::Vector3i(n, n, n));

    int innerCore = 0, innerCoreFound = 0, strays = 0, outer = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                bool const set = labels.value(x, y, z) == 1;
                EXPECT_LE(labels.value(x, y, z), 1);
                if (phantom.innerTubeSpan(x) && phantom.innerTubeDistance(y, z) <= 1.0) {
                    ++innerCore;
                    innerCoreFound += set;
                }
                // The diffusion widens the tube by up to three voxels; the outer tube lies 21 above.
                bool const nearInner = std::abs(x - c) <= n / 8 + 4 && phantom.innerTubeDistance(y, z) <= 5.0;
                // With n = 48 and c = 24 the tolerated zone is x from 14 to 34, which is 6 + 4
                // voxels either side of the centre, at an innerTubeDistance of up to 5. A labelled
                // voxel beyond that is a stray.
                if (set && !nearInner) ++strays;
                if (set && phantom.isOuterTube(x, y, z)) ++outer;
            }
    // Guards the next check, which would also hold as 0 == 0 if the loop had met no core voxel.
    EXPECT_GT(innerCore, 0);
    EXPECT_EQ(innerCoreFound, innerCore);
    EXPECT_EQ(strays, 0);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(bytesOf(*phantom.first), firstBefore);
    EXPECT_EQ(bytesOf(*phantom.second), secondBefore);
    EXPECT_EQ(bytesOf(*phantom.brain), brainBefore);
}

TEST_F(BrainVesselSegmentation, AnExclusionMaskRemovesItsPartOfTheBrain) {
    VesselPhantom phantom(kSize);
    int const n = kSize, c = n / 2;
    // The slab x >= c + 4 leaves the brain: it cuts through the end of the inner tube (c + 6).
    int const slabStart = c + 4;
    auto exclusion = Testing::makeImageSet(5121, Eigen::Vector3i(n, n, n), 1, 8);
    // Same pose as the brain mask, so slab voxel x covers brain voxel x and the cut falls exactly
    // at slabStart, 28 for n = 48.
    exclusion->setMatrix(phantom.brain->matrix());
    auto* slab = static_cast<TypedImage<unsigned char>*>(exclusion->mem(-1));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = slabStart; x < n; ++x) slab->setValue(3, x, y, z);
    auto const exclusionBefore = bytesOf(*exclusion);

    BrainVesselSegmentationAlgorithm plain(phantom.first.get(), phantom.second.get(), phantom.brain.get(),
                                           nullptr);
    BrainVesselSegmentationAlgorithm cut(phantom.first.get(), phantom.second.get(), phantom.brain.get(),
                                         exclusion.get());
    // The brain mask step is called directly, without compute(), to compare the masks themselves.
    // The exclusion is passed as an argument here, and a null result would mean failure.
    std::shared_ptr<SharedImage> whole = plain.processBrainMask(*phantom.brain->get(-1), nullptr);
    std::shared_ptr<SharedImage> reduced = cut.processBrainMask(*phantom.brain->get(-1), exclusion->get(-1));
    ASSERT_TRUE(whole && reduced);
    auto const& wholeMask = dynamic_cast<TypedImage<unsigned char> const&>(*whole->mem());
    auto const& reducedMask = dynamic_cast<TypedImage<unsigned char> const&>(*reduced->mem());
    // For n = 48 the slab is x from 28 to 47, where the reduced mask must be zero. Agreement is
    // asked for only at x up to 21; columns 22 to 27 are left unchecked because the opening may
    // reach them.
    int removed = 0, changedElsewhere = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                if (x >= slabStart) {
                    EXPECT_EQ(reducedMask.value(x, y, z), 0);
                    // Counts what was brain without the exclusion; if this stayed 0, the slab
                    // would have missed the brain and the zeros above would prove nothing.
                    removed += wholeMask.value(x, y, z) != 0;
                } else if (x < slabStart - 6 && !nearBoundary(wholeMask, x, y, z, 2)) {
                    // Beyond the reach of the final opening (size 5) the masks agree, but for the
                    // opening's trimming of the brain's outline.
                    changedElsewhere += (wholeMask.value(x, y, z) != 0) != (reducedMask.value(x, y, z) != 0);
                }
            }
    EXPECT_GT(removed, 0);
    EXPECT_EQ(changedElsewhere, 0);

    cut.compute();
    ASSERT_EQ(cut.status(), 0);
    std::unique_ptr<SharedImageSet> vessels = cut.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(vessels);
    TypedImage<unsigned char> const& labels = labelsOf(*vessels);
    int inCut = 0, kept = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Any label counts here, not just 1, since no voxel behind the cut may be marked.
                if (x >= slabStart) inCut += labels.value(x, y, z) != 0;
                if (x >= c - 6 && x <= c && phantom.innerTubeDistance(y, z) <= 1.0)
                    kept += labels.value(x, y, z) == 1;
            }
    EXPECT_EQ(inCut, 0);
    // Seven slices, x from 18 to 24, times the five (y, z) positions per slice within distance 1
    // of the tube's middle. The range stops short of the cut at 28, so the tube's trimmed end does
    // not matter.
    EXPECT_EQ(kept, 7 * 5);
    EXPECT_EQ(bytesOf(*exclusion), exclusionBefore);
}

TEST_F(BrainVesselSegmentation, DrivesTheHostStepsInOrderWithTheirSettings) {
    VesselPhantom phantom(kSize);
    auto exclusion = Testing::makeImageSet(5121, Eigen::Vector3i(kSize, kSize, kSize), 1, 8);
    exclusion->setMatrix(phantom.brain->matrix());
    // The exclusion mask is left unfilled: its presence alone adds three steps, making 12 runs
    // instead of 9.
    for (SharedImageSet const* exclusionMask : std::vector<SharedImageSet const*>{nullptr, exclusion.get()}) {
        AlgorithmRunRecorder recorder;
        BrainVesselSegmentationAlgorithm algorithm(phantom.first.get(), phantom.second.get(),
                                                   phantom.brain.get(), exclusionMask);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        std::vector<std::string> expected = {"MorphologicalOperationsAlgorithm", "LabelToMeshAlgorithm",
                                             "MeshToLabelMapAlgorithm", "ImageResamplingAlgorithm",
                                             "MorphologicalOperationsAlgorithm"};
        if (exclusionMask)
            expected.insert(expected.end(), {"ImageResamplingAlgorithm", "ConnectedComponentsAlgorithm",
                                             "MorphologicalOperationsAlgorithm"});
        expected.insert(expected.end(), {"ApplyMaskAlgorithm", "ApplyMaskAlgorithm", "GlFilterSet",
                                         "ImageResamplingAlgorithm"});
        EXPECT_EQ(recorder.classNames(), expected);
        std::vector<AlgorithmRunRecorder::Run> const runs = recorder.runs();
        // EXPECT_EQ does not stop the test, and with too few runs the indices below would go out
        // of range; runs.size() - 4 would even wrap around, being unsigned.
        if (runs.size() != expected.size()) continue;

        // The result of param() is tested before the value because value and flag are reused: a
        // missing "Operation Size" would otherwise be compared with the mode read just before.
        auto expectMorphology = [](Properties const& settings, int mode, int size) {
            int value = -1;
            bool flag = false;
            EXPECT_TRUE(settings.param("Operation Mode", value) && value == mode) << mode;
            EXPECT_TRUE(settings.param("Operation Size", value) && value == size) << mode;
            EXPECT_TRUE(settings.param("In Place", flag) && flag) << mode;
            EXPECT_TRUE(settings.param("avoidGlDriverTimeout", flag) && flag) << mode;
        };
        expectMorphology(runs[0].settings, 3, 9);
        expectMorphology(runs[4].settings, 0, 9);
        // Run 7 exists as a morphology step only with an exclusion mask. It is the opening of size
        // 5 that the previous test leaves room for.
        if (exclusionMask) expectMorphology(runs[7].settings, 2, 5);
        int smoothing = 0;
        bool labelMapMode = false;
        EXPECT_TRUE(runs[1].settings.param("Smoothing", smoothing));
        EXPECT_EQ(smoothing, 10);
        EXPECT_TRUE(runs[1].settings.param("Label Map Mode", labelMapMode) && labelMapMode);

        // Counted from the end because the exclusion steps shift the position: the filter is run 7
        // of 9 runs, or run 10 of 12, counting from 0.
        Properties const& filter = runs[runs.size() - 2].settings;
        int mode = 0, iterations = 0;
        double strength = 0.0, sharpen = 0.0;
        EXPECT_TRUE(filter.param("mode", mode));
        EXPECT_TRUE(filter.param("iterations", iterations));
        EXPECT_TRUE(filter.param("strength", strength));
        EXPECT_TRUE(filter.param("sharpenStrength", sharpen));
        EXPECT_EQ(mode, 3);
        EXPECT_EQ(iterations, 50);
        EXPECT_EQ(strength, 0.5);
        EXPECT_EQ(sharpen, 0.5);
        for (std::size_t masking : {runs.size() - 4, runs.size() - 3}) {
            // Both flags start as the opposite of what is expected, so a setting that was not read
            // cannot pass.
            bool crop = true, createNew = true;
            EXPECT_TRUE(runs[masking].settings.param("Crop automatically", crop) && !crop);
            EXPECT_TRUE(runs[masking].settings.param("Create new image", createNew) && !createNew);
        }
    }
}

TEST_F(BrainVesselSegmentation, AFailedHostStepEndsWithStatusOneAndKeepsNoOutput) {
    // A brain mask on another grid than the volumes: masking the volumes cannot fit it.
    VesselPhantom phantom(32);
    // A filled cube 12 voxels wide in a 24-voxel grid, against volumes of 32. The mask is not
    // empty, so the run gets through the surface steps and fails only at masking, as the expected
    // message shows.
    auto smallBrain = Testing::makeImageSet(5121, Eigen::Vector3i(24, 24, 24), 1, 8);
    auto* m = static_cast<TypedImage<unsigned char>*>(smallBrain->mem(-1));
    for (int z = 6; z < 18; ++z)
        for (int y = 6; y < 18; ++y)
            for (int x = 6; x < 18; ++x) m->setValue(1, x, y, z);
    BrainVesselSegmentationAlgorithm algorithm(phantom.first.get(), phantom.second.get(), smallBrain.get(),
                                               nullptr);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(capture.contains("Masking the volumes with the brain mask failed", Log::Error));
    // A failure partway must not leave an intermediate image behind as if it were a result.
    EXPECT_TRUE(algorithm.takeOutput().empty());

    // An empty brain mask yields no surface: an orderly failure, not a run over nothing.
    auto emptyBrain = Testing::makeImageSet(5121, Eigen::Vector3i(32, 32, 32), 1, 8);
    BrainVesselSegmentationAlgorithm empty(phantom.first.get(), phantom.second.get(), emptyBrain.get(),
                                           nullptr);
    // A separate capture, opened after the first run, so the message must come from the run with
    // the empty mask.
    Log::ScopedCapture emptyCapture;
    empty.compute();
    EXPECT_EQ(empty.status(), 1);
    EXPECT_TRUE(emptyCapture.contains("gave no surface mesh", Log::Error));
    EXPECT_TRUE(empty.takeOutput().empty());
}
