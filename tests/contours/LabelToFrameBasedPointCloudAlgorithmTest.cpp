/*
 * Checks the algorithm that turns the label outlines of a 2D image sequence into a point cloud
 * posed by a tracked sequence. Small in-memory sequences are built, handed to the algorithm as raw
 * pointers and run through compute(); status, log and cloud are then examined. The sequences stay
 * owned by the test and are declared before the algorithm, so they outlive it. A cloud belongs to
 * the algorithm until takeOutput() moves it out, which is why some tests read it in place and
 * others extract it.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <limits>
#include <memory>

#include "contours/LabelToFrameBasedPointCloudAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 8;
constexpr int kHeight = 6;
// Spacing differs between x and y, as do width and height, so swapped axes would give wrong
// coordinates instead of passing by symmetry.
Eigen::Vector3d const kSpacing(0.5, 0.75, 1.0);

using Pixels = std::vector<std::pair<Eigen::Vector2i, int>>;

/// A sequence of 8 x 6 frames, each posed by its own rotated, shifted matrix, frame f holding the
/// given labels.
template <typename Set>
std::unique_ptr<Set> sequence(std::vector<Pixels> const& frames, int modality = 0, int channels = 1) {
    // Set is a template parameter so that one builder makes both plain and tracked sequences with
    // equal frame sizes and poses.
    auto set = std::make_unique<Set>();
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto image =
            std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kWidth, kHeight, 1), channels);
        image->setSpacing(kSpacing, true);
        image->fill(0);
        // Pixels not listed stay 0, the background. Labels are narrowed to a byte, so they must
        // lie in 0 to 255; a later entry for the same pixel wins.
        for (auto const& [pixel, label] : frames[f])
            image->setValue(static_cast<unsigned char>(label), pixel.x(), pixel.y(), 0);
        // The pose depends on the frame index, so a point placed with another frame's matrix ends
        // up at a different world position.
        set->add(std::shared_ptr<Image>(image), Testing::nonIdentityMatrix(int(f)));
    }
    set->setModality(modality);
    return set;
}

/// Pixels of the box [x0, x1] x [y0, y1] with `label`.
Pixels box(int x0, int y0, int x1, int y1, int label) {
    // Both bounds are inclusive: box(2, 2, 4, 4, 1) lists nine pixels, row by row. An upper bound
    // below its lower one gives an empty list.
    Pixels pixels;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) pixels.push_back({{x, y}, label});
    return pixels;
}

/// The centred frame coordinate (millimetres) of a continuous pixel position along one axis.
double centred(double pixel, int size, double spacing) {
    // Integer positions are pixel centres, so pixel sides lie at halves. With size 8 and spacing
    // 0.5, position 1.5 gives (1.5 + 0.5 - 4) * 0.5 = -1.0, and the middle of the image, 3.5,
    // gives 0.
    return (pixel + 0.5 - 0.5 * size) * spacing;
}

}  // namespace

// The outline of a 3 x 3 square is traced in the frame's centred millimetres, on the sides
// between inside and outside pixels; the cloud places each point by its own frame's pose. Frames
// without labels add nothing; every n-th point of each outline is kept, up to the largest strength.
TEST(LabelToFrameBasedPointCloudAlgorithm, OutlinesBecomePointsOfTheirFrames) {
    // Only the middle frame has labels, so a frame index counted over non-empty frames would come
    // out as 0 instead of 1.
    auto labels = sequence<SharedImageSet>({{}, box(2, 2, 4, 4, 1), {}}, Data::LABEL);
    auto tracked = sequence<TrackedSharedImageSet>({{}, {}, {}});
    struct Case {
        int strength;
        // The 3 x 3 square has 12 outer pixel sides and its outline 13 points. Keeping every fifth
        // leaves points 0, 5 and 10, hence 3; a strength beyond the outline's length still keeps
        // the first point. The largest int also checks that stepping through the points does not
        // overflow.
        std::size_t points;
    } const cases[] = {{1, 13}, {5, 3}, {20, 1}, {std::numeric_limits<int>::max(), 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.strength);
        LabelToFrameBasedPointCloudAlgorithm algorithm(labels.get(), tracked.get());
        algorithm.resamplingStrength.setValue(c.strength);
        algorithm.name.setValue("Outline");
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        std::vector<std::unique_ptr<Data>> output = algorithm.takeOutput().extractAll();
        ASSERT_EQ(output.size(), 1u);
        // Taking the output moves ownership to the caller, so the algorithm no longer holds a
        // cloud.
        EXPECT_EQ(algorithm.pointCloud(), nullptr);
        auto const* cloud = dynamic_cast<FrameBasedPointCloud const*>(output[0].get());
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->name(), "Outline");
        // The cloud must refer to the tracked sequence itself, since that supplies the poses, and
        // not to the label map.
        EXPECT_EQ(cloud->sweeps(), std::vector<TrackedSharedImageSet*>{tracked.get()});
        ASSERT_EQ(cloud->framePoints().size(), c.points);
        EXPECT_EQ(cloud->frameIndices(), std::vector<std::uint64_t>(c.points, 1));
        // The square covers pixels 2 to 4, so its sides lie at 1.5 and 4.5: x is -1.0 and 0.5, y
        // is -0.75 and 1.5.
        double const left = centred(1.5, kWidth, kSpacing.x()), right = centred(4.5, kWidth, kSpacing.x());
        double const bottom = centred(1.5, kHeight, kSpacing.y()), top = centred(4.5, kHeight, kSpacing.y());
        for (std::size_t i = 0; i < c.points; ++i) {
            Eigen::Vector3d const& p = cloud->framePoints()[i];
            EXPECT_EQ(p.z(), 0.0);
            // A point passes if it lies on one of the four side lines. The starting point and
            // direction of the outline are left open, so no point is compared with a fixed
            // position.
            bool const onSide = std::abs(p.x() - left) < 1e-9 || std::abs(p.x() - right) < 1e-9 ||
                                std::abs(p.y() - bottom) < 1e-9 || std::abs(p.y() - top) < 1e-9;
            EXPECT_TRUE(onSide) << p.transpose();
            // Frame 1 holds the only labels, so its matrix alone must carry the frame points to
            // the cloud's world points.
            Eigen::Vector3d const world = (tracked->get(1)->matrixToWorld() * p.homogeneous()).hnormalized();
            EXPECT_LT((cloud->points()[i] - world).norm(), 1e-9);
        }
    }
}

// Touching labels share one outline around both; a sequence without labels, or without frames,
// gives an empty cloud and success.
TEST(LabelToFrameBasedPointCloudAlgorithm, UnionOfLabelsAndEmptySequences) {
    // Labels 4 and 9 fill adjoining 2 x 3 boxes, together a 4 x 3 rectangle. Its outline has 14
    // sides and so 15 points; two separate outlines would give 11 each, 22 in all.
    Pixels touching = box(1, 1, 2, 3, 4);
    Pixels const right = box(3, 1, 4, 3, 9);
    touching.insert(touching.end(), right.begin(), right.end());
    struct Case {
        char const* name;
        std::vector<Pixels> frames;
        std::size_t points;
    } const cases[] = {
        {"two labels side by side", {touching}, 4 + 4 + 3 + 3 + 1},
        {"no labels", {{}, {}}, 0},
        {"no frames", {}, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto labels = sequence<SharedImageSet>(c.frames, Data::LABEL);
        // Built from the same frame list so that the frame counts agree, also when there are no
        // frames.
        auto tracked = sequence<TrackedSharedImageSet>(c.frames);
        LabelToFrameBasedPointCloudAlgorithm algorithm(labels.get(), tracked.get());
        algorithm.resamplingStrength.setValue(1);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        // An empty result is still a cloud object, which tells it apart from a failed run, where
        // the pointer is null.
        ASSERT_NE(algorithm.pointCloud(), nullptr);
        EXPECT_EQ(algorithm.pointCloud()->framePoints().size(), c.points);
    }
}

// Bad inputs and settings fail with their status; an earlier cloud that was not taken stays.
TEST(LabelToFrameBasedPointCloudAlgorithm, FailuresKeepTheEarlierCloud) {
    auto labels = sequence<SharedImageSet>({box(2, 2, 4, 4, 1), {}}, Data::LABEL);
    auto tracked = sequence<TrackedSharedImageSet>({{}, {}});
    auto shorter = sequence<TrackedSharedImageSet>({{}});
    auto twoChannels = sequence<SharedImageSet>({box(2, 2, 4, 4, 1), {}}, Data::LABEL, 2);
    auto floats = std::make_unique<SharedImageSet>();
    floats->add(std::shared_ptr<Image>(Testing::makeMemImage(Float, {kWidth, kHeight, 1})));
    floats->add(std::shared_ptr<Image>(Testing::makeMemImage(Float, {kWidth, kHeight, 1})));
    // Shared by the two-channel and the float case: a label frame must be single-channel and of
    // unsigned bytes.
    constexpr char const* kEncoding =
        "Unexpected encoding of the label. Could not compute. Consider generalizing the algorithm.";

    // Each case departs from a valid setup in one respect, so its status has one cause: 1 for the
    // strength, 2 for inputs that do not fit, 3 for a missing label map. A null message means the
    // log is not checked.
    struct Case {
        char const* name;
        SharedImageSet* labels;
        TrackedSharedImageSet* tracked;
        int strength;
        int status;
        char const* message;
    } const cases[] = {
        {"frame counts differ", labels.get(), shorter.get(), 20, 2,
         "Different sizes of tracked shared image set and labelmap"},
        {"strength 0", labels.get(), tracked.get(), 0, 1, "Invalid parameter"},
        {"strength -3", labels.get(), tracked.get(), -3, 1, "Invalid parameter"},
        {"lowest strength", labels.get(), tracked.get(), std::numeric_limits<int>::min(), 1,
         "Invalid parameter"},
        {"two channels", twoChannels.get(), tracked.get(), 20, 2, kEncoding},
        {"float frames", floats.get(), tracked.get(), 20, 2, kEncoding},
        {"no label map", nullptr, tracked.get(), 20, 3, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The valid pair succeeds at the default strength before each case, so the failure that
        // follows comes from the case's own change.
        LabelToFrameBasedPointCloudAlgorithm good(labels.get(), tracked.get());
        good.compute();
        ASSERT_EQ(good.status(), 0);
        FrameBasedPointCloud const* earlier = good.pointCloud();
        ASSERT_NE(earlier, nullptr);

        // A new object that has never produced a cloud, so after the failure its pointer must
        // still be null.
        LabelToFrameBasedPointCloudAlgorithm algorithm(c.labels, c.tracked);
        algorithm.resamplingStrength.setValue(c.strength);
        // Capturing has to begin before compute(), which writes the error line.
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_EQ(algorithm.pointCloud(), nullptr);
        if (c.message) {
            EXPECT_TRUE(capture.contains(c.message, Log::Error));
        }
    }

    // The same object failing after a good run keeps that run's cloud.
    LabelToFrameBasedPointCloudAlgorithm algorithm(labels.get(), tracked.get());
    algorithm.compute();
    FrameBasedPointCloud const* earlier = algorithm.pointCloud();
    algorithm.resamplingStrength.setValue(0);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    // Comparing addresses shows that the earlier cloud was neither replaced nor rebuilt.
    EXPECT_EQ(algorithm.pointCloud(), earlier);
}

// A cancelled run reports the cancellation and makes no cloud.
TEST(LabelToFrameBasedPointCloudAlgorithm, CancelledRunDoesNotReportSuccess) {
    auto labels = sequence<SharedImageSet>({box(2, 2, 4, 4, 1), {}}, Data::LABEL);
    auto tracked = sequence<TrackedSharedImageSet>({{}, {}});
    Progress progress;
    // Cancelling before the run makes the outcome independent of timing.
    progress.cancel();
    LabelToFrameBasedPointCloudAlgorithm algorithm(labels.get(), tracked.get());
    algorithm.setProgress(&progress);
    algorithm.compute();
    // No particular code is pinned down: a status other than 0 and -1 passes.
    EXPECT_NE(algorithm.status(), 0);
    EXPECT_NE(algorithm.status(), -1);
    EXPECT_TRUE(algorithm.takeOutput().extractAll().empty());
}

// Two 2D sequences, one a label map and one tracked; one tracked label map may serve as both.
TEST(LabelToFrameBasedPointCloudAlgorithm, CompatibleWithALabelMapAndATrackedSequence) {
    auto labels = sequence<SharedImageSet>({{}, {}}, Data::LABEL);
    auto tracked = sequence<TrackedSharedImageSet>({{}, {}});
    auto trackedLabels = sequence<TrackedSharedImageSet>({box(1, 1, 2, 2, 3), {}}, Data::LABEL);
    auto image = sequence<SharedImageSet>({{}, {}});
    Testing::ImageSetOptions options;
    // Width, height and modality match the label sequences; the four slices make it a volume.
    options.dims = {8, 6, 4};
    auto volume = Testing::makeImageSet(options);
    volume->setModality(Data::LABEL);

    struct Case {
        char const* name;
        std::vector<Data*> data;
        bool compatible;
    } const cases[] = {
        {"label map and tracked set", {labels.get(), tracked.get()}, true},
        {"tracked label map and an image", {image.get(), trackedLabels.get()}, true},
        {"one item", {trackedLabels.get()}, false},
        {"no tracked set", {labels.get(), image.get()}, false},
        {"no label map", {tracked.get(), image.get()}, false},
        {"a volume", {volume.get(), tracked.get()}, false},
        {"three items", {labels.get(), tracked.get(), image.get()}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DataList const data(c.data);
        // With a null second argument the call only answers whether the data fit and creates
        // nothing.
        EXPECT_EQ(LabelToFrameBasedPointCloudAlgorithm::createCompatible(data, nullptr), c.compatible);
        Algorithm* created = nullptr;
        EXPECT_EQ(LabelToFrameBasedPointCloudAlgorithm::createCompatible(data, &created), c.compatible);
        // The caller owns what was created. On refusal the pointer keeps its initial null, so
        // owned stays empty.
        std::unique_ptr<Algorithm> owned(created);
        EXPECT_EQ(owned != nullptr, c.compatible);
    }

    Algorithm* created = nullptr;
    ASSERT_TRUE(LabelToFrameBasedPointCloudAlgorithm::createCompatible(
        DataList({image.get(), trackedLabels.get()}), &created));
    std::unique_ptr<Algorithm> owned(created);
    owned->compute();
    ASSERT_EQ(owned->status(), 0);
    auto const* cloud = static_cast<LabelToFrameBasedPointCloudAlgorithm*>(owned.get())->pointCloud();
    ASSERT_NE(cloud, nullptr);
    // The label map also supplies the poses here; the plain image must not appear as a sweep.
    EXPECT_EQ(cloud->sweeps(), std::vector<TrackedSharedImageSet*>{trackedLabels.get()});
    // The 2 x 2 box in frame 0 yields at least its first outline point, whatever the default
    // strength.
    EXPECT_FALSE(cloud->framePoints().empty());
}
