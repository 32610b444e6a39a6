#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/Resampling.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ThreadRoomLimit.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::filledSet;

namespace {

/// Pixel coordinates (centres at integers) to the centred image frame of a grid.
Eigen::Matrix4d pixelToCentred(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing) {
    Eigen::Affine3d map = Eigen::Scaling(spacing) *
                          Eigen::Translation3d(Eigen::Vector3d::Constant(0.5) - size.cast<double>() / 2);
    return map.matrix();
}

/// The rotation of the pixel grid by 90 degrees about z followed by a shift of whole pixels:
/// reference pixel q lies on input pixel (q.y + 1, 3 - q.x, q.z + 1).
Eigen::Vector3i inputPixelOf(Eigen::Vector3i const& q) {
    return {q.y() + 1, 3 - q.x(), q.z() + 1};
}

Eigen::Matrix4d pixelMap() {
    Eigen::Matrix4d map = Eigen::Matrix4d::Zero();
    map(0, 1) = 1;
    map(0, 3) = 1;
    map(1, 0) = -1;
    map(1, 3) = 3;
    map(2, 2) = 1;
    map(2, 3) = 1;
    map(3, 3) = 1;
    return map;
}

struct RotatedCase {
    std::unique_ptr<SharedImageSet> labels;
    std::unique_ptr<SharedImageSet> reference;
};

/// A 5 x 4 x 3 label map with distinct labels under a non-identity pose, and a 4 x 5 x 4 reference
/// whose pose is the label map's turned by 90 degrees and shifted by whole pixels (its spacing swaps x
/// and y, so the turn is rigid).
RotatedCase rotatedCase() {
    RotatedCase c;
    c.labels =
        filledSet<unsigned char>({5, 4, 3}, [](int x, int y, int z) { return 1 + x + 5 * y + 20 * z; });
    Testing::ImageSetOptions options;
    options.pixelType = UnsignedByte;
    options.dims = {4, 5, 4};
    options.spacing = {0.75, 0.5, 1.25};
    c.reference = Testing::makeImageSet(options);
    SharedImage const& input = *c.labels->get(0);
    Eigen::Matrix4d const referenceToWorld =
        input.matrixToWorld() * pixelToCentred({5, 4, 3}, input.descriptor().spacing) * pixelMap() *
        pixelToCentred({4, 5, 4}, options.spacing).inverse();
    c.reference->setMatrix(referenceToWorld.inverse());
    return c;
}

void expectMovedExactly(MemImage const& result, MemImage const& labels) {
    auto const& out = static_cast<TypedImage<unsigned char> const&>(result);
    auto const& in = static_cast<TypedImage<unsigned char> const&>(labels);
    ASSERT_EQ(out.dimensions(), Eigen::Vector3i(4, 5, 4));
    int inside = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 4; ++x) {
                Eigen::Vector3i const p = inputPixelOf({x, y, z});
                bool const isInside = (p.array() >= 0).all() && (p.array() < in.dimensions().array()).all();
                inside += isInside;
                EXPECT_EQ(out.value(x, y, z), isInside ? in.value(p.x(), p.y(), p.z()) : 0)
                    << x << " " << y << " " << z;
            }
    EXPECT_EQ(inside, 4 * 4 * 2);  // the shift moves part of the grid off the label map
}

}  // namespace

TEST(ImageResamplingAlgorithm, LabelMapOntoARotatedShiftedGridMovesEveryVoxelExactly) {
    for (int interpolation : {0, 1, 2}) {
        RotatedCase c = rotatedCase();
        ImageResamplingAlgorithm resampler(c.labels.get(), c.reference.get());
        resampler.interpolationMode.setValue(interpolation);
        resampler.compute();
        ASSERT_EQ(resampler.status(), 0);
        auto result = resampler.takeOutput().extractFirstImage();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->matrix().isApprox(c.reference->matrix()));
        EXPECT_EQ(result->img(0)->spacing(), Eigen::Vector3d(0.75, 0.5, 1.25));
        SCOPED_TRACE(interpolation);
        expectMovedExactly(*result->mem(0), *c.labels->mem(0));
    }
}

TEST(ImageResamplingAlgorithm, InPlaceKeepsTheMemoryImageAndTakesTheReferencePose) {
    RotatedCase c = rotatedCase();
    auto const original = c.labels->mem(0)->clone();
    MemImage const* frame = c.labels->mem(0);
    Algorithm* created = nullptr;
    ASSERT_TRUE(
        ImageResamplingAlgorithm::createCompatible(DataList({c.labels.get(), c.reference.get()}), &created));
    std::unique_ptr<Algorithm> resampler(created);
    Properties const settings{{"Create New Image", 0}, {"Interpolation Mode", 0}, {"Reduction Mode", 1}};
    resampler->configure(&settings);
    resampler->compute();
    ASSERT_EQ(resampler->status(), 0);
    EXPECT_TRUE(resampler->takeOutput().empty());
    EXPECT_EQ(c.labels->mem(0), frame);
    EXPECT_TRUE(c.labels->matrix().isApprox(c.reference->matrix()));
    expectMovedExactly(*frame, *original);
}

TEST(ImageResamplingAlgorithm, TargetSpacingKeepsCentreAndPose) {
    // A row of 4 pixels of spacing 0.5, value 2x in channel 0 and 10 - x in channel 1, to spacing 0.25.
    Testing::ImageSetOptions options;
    options.dims = {4, 1, 1};
    options.channels = 2;
    options.spacing = {0.5, 0.5, 1.0};
    auto set = Testing::makeImageSet(options);
    auto& row = static_cast<TypedImage<float>&>(*set->mem(0));
    for (int x = 0; x < 4; ++x) {
        row.setValue(2.0f * x, x, 0, 0, 0);
        row.setValue(10.0f - x, x, 0, 0, 1);
    }
    ImageResamplingAlgorithm resampler(set.get(), nullptr);
    resampler.setTargetSpacing(0.25);
    resampler.compute();
    ASSERT_EQ(resampler.status(), 0);
    auto result = resampler.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->matrix(), set->matrix());
    auto const& fine = static_cast<TypedImage<float> const&>(*result->mem(0));
    ASSERT_EQ(fine.dimensions(), Eigen::Vector3i(8, 1, 1));
    EXPECT_EQ(fine.spacing(), Eigen::Vector3d(0.25, 0.5, 1.0));  // one-pixel axes keep their spacing
    // Fine pixel i lies at input pixel 0.5 i - 0.25; inside the input the ramp is reproduced.
    for (int i = 1; i < 7; ++i) {
        EXPECT_NEAR(fine.value(i, 0, 0, 0), 2.0 * (0.5 * i - 0.25), 1e-5) << i;
        EXPECT_NEAR(fine.value(i, 0, 0, 1), 10.0 - (0.5 * i - 0.25), 1e-5) << i;
    }
}

// A target grid whose result cannot fit into the memory the process can have is refused before any
// frame is resampled; the same run within the limit goes on. A spacing of 0.0001 asks for
// 40,000 x 45,000 x 50,000 voxels, beyond any memory, and is refused without a limit.
TEST(ImageResamplingAlgorithm, RefusesATargetGridThatCannotFit) {
    auto volume = filledSet<float>({8, 6, 4}, [](int x, int, int) { return x; });  // spacing 0.5, 0.75, 1.25
    struct Case {
        char const* name;
        double spacing;
        std::uint64_t limit;
        int status;
    };
    // Spacing 0.05: 80 x 90 x 100 floats, a 2.9 MB result.
    Case const cases[] = {{"beyond the limit", 0.05, 1000 * 1000, 2},
                          {"within the limit", 0.05, 100 * 1000 * 1000, 0},
                          {"beyond any memory", 0.0001, std::uint64_t(-1), 2}};
    for (Case const& c : cases) {
        MemoryBudget::ScopedCap const limit(c.limit);
        ImageResamplingAlgorithm resampler(volume.get(), nullptr);
        resampler.setTargetSpacing(c.spacing);
        Log::ScopedCapture log;
        resampler.compute();
        EXPECT_EQ(resampler.status(), c.status) << c.name;
        EXPECT_EQ(log.count("The resampling needs", Log::Error), c.status == 2 ? 1 : 0) << c.name;
        auto result = resampler.takeOutput().extractFirstImage();
        EXPECT_EQ(result != nullptr, c.status == 0) << c.name;
        if (result) {
            EXPECT_EQ(result->mem(0)->dimensions(), Eigen::Vector3i(80, 90, 100)) << c.name;
        }
    }
}

namespace {

/// In a child process that has not used the toolkit yet, with room for `stacks` thread stacks beside
/// what it maps: resamples a small volume to a finer spacing. Ends with 0 when the run ended with
/// `status`, and, refused (2), said so once in a line of its own check, its one refusal counted.
[[noreturn]] void resampleUnderALimit(double stacks, int status) {
    auto volume = filledSet<float>({8, 6, 4}, [](int x, int, int) { return x; });
    ImageResamplingAlgorithm resampler(volume.get(), nullptr);
    resampler.setTargetSpacing(0.25);
    if (!Testing::limitToThreadRoom(stacks)) std::_Exit(2);
    std::uint64_t const refusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    resampler.compute();
    int const refused = status == 2 ? 1 : 0;
    bool const said = log.count("The resampling needs", Log::Error) == refused &&
                      MemoryBudget::refusals() == refusals + std::uint64_t(refused);
    std::_Exit(resampler.status() == status && said ? 0 : 3);
}

}  // namespace

// The toolkit's threads, which sample the frames, each take the room of a stack (under a stack-size
// limit of a gigabyte, as much): the resampling starts them before its memory check, or has the check
// count them where not even one fits, so that it is refused (status 2) rather than failing past its
// check with its buffers in place.
TEST(ImageResamplingAlgorithm, TheCheckCountsTheToolkitsThreads) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(resampleUnderALimit(0.5, 2), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(resampleUnderALimit(3.5, 0), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(ImageResamplingAlgorithm, ReductionModeAveragesWhereLookupSamplesOnePoint) {
    // Every third pixel 6 along x, spacing 0.5 made 1.5: target pixel i lies on input pixel 3i + 1, so
    // nearest lookup reads 6, while averaging sees pixels 3i .. 3i + 2.
    auto set = filledSet<unsigned short>({9, 1, 1}, [](int x, int, int) { return x % 3 == 1 ? 6 : 0; });
    for (int reduction : {0, 1}) {
        ImageResamplingAlgorithm resampler(set.get(), nullptr);
        resampler.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
        resampler.reductionMode.setValue(reduction);
        resampler.setTargetSpacing(1.5);
        resampler.compute();
        ASSERT_EQ(resampler.status(), 0);
        auto result = resampler.takeOutput().extractFirstImage();
        ASSERT_TRUE(result);
        auto const& image = static_cast<TypedImage<unsigned short> const&>(*result->mem(0));
        ASSERT_EQ(image.dimensions(), Eigen::Vector3i(3, 1, 1));
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.value(x, 0), reduction == 0 ? 6 : 2) << reduction << " " << x;
    }
}

TEST(ImageResamplingAlgorithm, TargetMinSpacingOnlyCoarsensFinerAxes) {
    auto volume = filledSet<float>({8, 6, 4}, [](int x, int, int) { return x; });  // spacing 0.5, 0.75, 1.25
    ImageResamplingAlgorithm resampler(volume.get(), nullptr);
    EXPECT_FALSE(resampler.setTargetMinSpacing(0.25));
    EXPECT_FALSE(resampler.setTargetMinSpacing(-1.0));
    ASSERT_TRUE(resampler.setTargetMinSpacing(1.0));
    resampler.compute();
    ASSERT_EQ(resampler.status(), 0);
    auto result = resampler.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->img(0)->spacing(), Eigen::Vector3d(1.0, 1.0, 1.25));
    EXPECT_EQ(result->img(0)->dimensions(), Eigen::Vector3i(4, 5, 4));  // 8 x 0.5, 6 x 0.75 rounded

    auto flat = filledSet<float>({8, 6, 1}, [](int, int, int) { return 1; });
    flat->get(0)->setSpacing({1.5, 2.0, 0.5});
    ImageResamplingAlgorithm flatResampler(flat.get(), nullptr);
    EXPECT_FALSE(flatResampler.setTargetMinSpacing(1.0));  // the single slice is not an axis to coarsen
}

// A target spacing that would leave no pixel (one pixel that large reaches so far beyond the frame
// that the index arithmetic of the resampling overflows) or a grid too large to address is refused
// before any resampling: the setters keep the previous target, and a frame changed afterwards fails
// the run with status 2.
TEST(ImageResamplingAlgorithm, RefusesSpacingsThatLeaveNoPixelOrCannotBeAddressed) {
    auto volume = filledSet<float>({8, 6, 4}, [](int x, int, int) { return x; });  // spacing 0.5, 0.75, 1.25
    struct Case {
        double spacing;
        char const* problem;
    } const cases[] = {
        {1e300, "leaves no pixel along x"},
        {1e308, "leaves no pixel along x"},
        {8.1, "leaves no pixel along x"},  // the x extent is 4: 8 is the largest that keeps a pixel
        {1e-300, "pixels along x"},
        {1e-9, "pixels along x"},  // 4e9 pixels along x: more than an int holds
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.spacing);
        Log::ScopedCapture capture;
        ImageResamplingAlgorithm resampler(volume.get(), nullptr);
        EXPECT_FALSE(resampler.setTargetMinSpacing(c.spacing));
        EXPECT_FALSE(resampler.setTargetSpacing(c.spacing));
        EXPECT_TRUE(capture.contains(c.problem, Log::Error)) << "the refusal says why";
        resampler.compute();
        EXPECT_EQ(resampler.status(), 2) << "no target was taken";
    }
    ImageResamplingAlgorithm largest(volume.get(), nullptr);
    EXPECT_TRUE(largest.setTargetMinSpacing(8.0));
    EXPECT_TRUE(largest.setTargetSpacing(8.0));

    // The input changes after the target was set: the run checks again.
    ImageResamplingAlgorithm changed(volume.get(), nullptr);
    ASSERT_TRUE(changed.setTargetSpacing(3.0));
    auto small = filledSet<float>({2, 2, 2}, [](int, int, int) { return 1; });  // spacing 0.5, 0.75, 1.25
    changed.setInput(small.get(), nullptr, false);
    Log::ScopedCapture capture;
    changed.compute();
    EXPECT_EQ(changed.status(), 2);
    EXPECT_TRUE(capture.contains("leaves no pixel along x", Log::Error));
    EXPECT_TRUE(changed.takeOutput().empty());
}

TEST(ImageResamplingAlgorithm, CubicInterpolationReturnsTheSamplesOnTheirOwnGrid) {
    auto image = filledSet<double>({5, 4, 1}, [](int x, int y, int) { return (x * 7 + y * 3) % 5 - 1.5; });
    ImageResamplingAlgorithm resampler(image.get(), image.get());
    resampler.interpolationMode.setValue(ImageResamplingAlgorithm::Cubic);
    resampler.compute();
    ASSERT_EQ(resampler.status(), 0);
    auto result = resampler.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    std::vector<double> const before = Testing::elements(*image->mem(0)),
                              after = Testing::elements(*result->mem(0));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-6) << i;
}

TEST(ImageResamplingAlgorithm, RefusesRunsWithoutTargetOrWithBadModes) {
    auto set = filledSet<float>({3, 3, 1}, [](int, int, int) { return 1; });
    ImageResamplingAlgorithm noTarget(set.get(), nullptr);
    Log::ScopedCapture capture;
    noTarget.compute();
    EXPECT_EQ(noTarget.status(), 2);
    EXPECT_TRUE(capture.contains("Neither a reference grid nor a target spacing", Log::Error));

    ImageResamplingAlgorithm badMode(set.get(), set.get());
    badMode.interpolationMode.setValue(3);
    badMode.compute();
    EXPECT_EQ(badMode.status(), 2);
    EXPECT_TRUE(badMode.takeOutput().empty());

    ImageResamplingAlgorithm noInput;
    noInput.compute();
    EXPECT_EQ(noInput.status(), 3);
}

TEST(ImageResamplingAlgorithm, SetInputReplacesTheSetsAndAnnouncesOnRequest) {
    auto first = filledSet<float>({2, 2, 1}, [](int, int, int) { return 1; });
    auto second = filledSet<float>({3, 3, 1}, [](int, int, int) { return 2; });
    ImageResamplingAlgorithm resampler;
    int announcements = 0;
    resampler.parametersChanged.connect(nullptr, [&] { ++announcements; });
    resampler.setInput(first.get(), second.get(), false);
    EXPECT_EQ(announcements, 0);
    resampler.setInput(first.get(), second.get(), true);
    EXPECT_EQ(announcements, 1);
    resampler.compute();
    ASSERT_EQ(resampler.status(), 0);
    auto result = resampler.takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->img(0)->dimensions(), Eigen::Vector3i(3, 3, 1));
}

TEST(ImageResamplingAlgorithm, IsCompatibleWithOneOrTwoImageSets) {
    auto a = filledSet<float>({2, 2, 1}, [](int, int, int) { return 0; });
    auto b = filledSet<float>({2, 2, 1}, [](int, int, int) { return 0; });
    auto c = filledSet<float>({2, 2, 1}, [](int, int, int) { return 0; });
    EXPECT_TRUE(ImageResamplingAlgorithm::createCompatible(DataList({a.get()}), nullptr));
    EXPECT_TRUE(ImageResamplingAlgorithm::createCompatible(DataList({a.get(), b.get()}), nullptr));
    EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList({a.get(), b.get(), c.get()}), nullptr));
    EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(DataList(), nullptr));
}

// The need a run states (the result and the working buffers of a frame, `Resampling::frameNeed`)
// covers what it takes at its peak, and is not far above it (at most half as much again), on two
// sizes of a finer grid, and for the other kinds of runs: labels by nearest neighbour in their own
// bytes, averaging onto a coarser grid, cubic interpolation. A need far above the peak refuses runs
// that fit.
TEST(ImageResamplingAlgorithm, StatedNeedCoversThePeakAndIsNotFarAboveIt) {
    struct Case {
        char const* name;
        std::unique_ptr<SharedImageSet> volume;
        double spacing;
        int interpolation;
        int reduction;
    };
    auto floats = [](Eigen::Vector3i const& size) {
        return filledSet<float>(size, [](int x, int y, int z) { return x + 2 * y + 3 * z; });
    };
    Case cases[] = {
        {"finer", floats({48, 40, 24}), 0.25, ImageResamplingAlgorithm::Linear,
         ImageResamplingAlgorithm::Lookup},
        {"finer, larger", floats({64, 48, 32}), 0.25, ImageResamplingAlgorithm::Linear,
         ImageResamplingAlgorithm::Lookup},
        {"labels", filledSet<unsigned char>({48, 40, 24}, [](int x, int, int) { return x % 3; }), 0.25,
         ImageResamplingAlgorithm::Nearest, ImageResamplingAlgorithm::Lookup},
        {"averaging", filledSet<unsigned short>({96, 80, 48}, [](int x, int y, int) { return x * y; }), 2.0,
         ImageResamplingAlgorithm::Linear, ImageResamplingAlgorithm::Average},
        {"cubic", floats({48, 40, 24}), 0.5, ImageResamplingAlgorithm::Cubic,
         ImageResamplingAlgorithm::Lookup},
    };
    for (Case& c : cases) {
        SharedImage& frame = *c.volume->get(0);
        std::optional<ItkOperations::Grid> const target =
            Resampling::gridWithSpacing(frame, Eigen::Vector3d::Constant(c.spacing));
        ASSERT_TRUE(target) << c.name;
        Resampling::FrameNeed const frameNeed =
            Resampling::frameNeed(frame, *target, ItkOperations::Interpolation(c.interpolation),
                                  c.reduction == ImageResamplingAlgorithm::Average);
        std::uint64_t const need = frameNeed.result.bytes() + frameNeed.working.bytes();
        ImageResamplingAlgorithm resampler(c.volume.get(), nullptr);
        ASSERT_TRUE(resampler.setTargetSpacing(c.spacing)) << c.name;
        resampler.interpolationMode.setValue(c.interpolation);
        resampler.reductionMode.setValue(c.reduction);
        std::size_t peak = 0;
        {
            Testing::AllocationProbe const probe;
            resampler.compute();
            peak = probe.peakBytes();
        }
        EXPECT_EQ(resampler.status(), 0) << c.name;
        EXPECT_LE(peak, need) << c.name;
        EXPECT_LE(double(need), 1.5 * double(peak)) << c.name;
    }
}
