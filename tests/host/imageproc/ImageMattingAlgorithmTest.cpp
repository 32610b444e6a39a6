/*
 * Runs the matting on synthetic frames with a known bright edge and a label region drawn 1.5
 * pixels too large, and checks that the region's border moves to the true edge. Scene builds the
 * matching image and label map, refineInPlace runs the algorithm on them, and followsTheEdge
 * judges the result by distance from the centre. Parameters are set before compute, and status and
 * takeOutput are read after it. Further tests cover which inputs are accepted, the error statuses
 * and the limit on filterings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/OwningDataList.h"
#include "host/imageproc/ImageMattingAlgorithm.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 64;
constexpr double kRadius = 12.0;  // the true edge of the bright disc

// Pixel centres lie at half coordinates, so the middle of the 64-pixel grid, 32, falls between
// pixels 31 and 32, each half a pixel away, and the disc is symmetric.
double distanceFromCentre(int x, int y) {
    return std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
}

/// A bright disc whose edge is blurred over a few pixels, and a label map holding a disc of label 3
/// drawn one and a half pixels too large.
struct Scene {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;

    explicit Scene(int frames = 1) {
        image = Testing::makeImageSet(Float, {kSize, kSize, 1}, frames);
        labels = Testing::makeImageSet(UnsignedByte, {kSize, kSize, 1}, frames, Data::LABEL);
        // All frames get the same content, so a refined frame differs from an untouched one by its
        // labels alone.
        for (int frame = 0; frame < frames; ++frame) {
            auto& values = static_cast<TypedImage<float>&>(*image->mem(frame));
            auto& label = static_cast<TypedImage<unsigned char>&>(*labels->mem(frame));
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    double const d = distanceFromCentre(x, y);
                    // The brightness falls from about 200 inside to about 100 outside and is 150
                    // at kRadius, its steepest point, while the label reaches out to 13.5.
                    values.setValue(float(100.0 + 50.0 * (1.0 - std::tanh((d - kRadius) / 1.5))), x, y);
                    label.setValue(d <= kRadius + 1.5 ? 3 : 0, x, y);
                }
        }
    }
};

TypedImage<unsigned char> const& labelsOf(SharedImageSet const& set, int frame = 0) {
    // The cast is unchecked: the set must hold unsigned char pixels, as the sets made with
    // UnsignedByte here do.
    return static_cast<TypedImage<unsigned char> const&>(*set.mem(frame));
}

/// Pixels at least `tolerance` inside a sphere (circle) of `radius` around the frame's centre hold
/// `label`, those at least `tolerance` outside hold 0.
::testing::AssertionResult followsTheEdge(TypedImage<unsigned char> const& labels, int label,
                                          double radius = kRadius, double tolerance = 1.0) {
    Eigen::Vector3i const dims = labels.dimensions();
    int wrong = 0;
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                Eigen::Vector3d const offset =
                    (Eigen::Vector3d(x, y, z) + Eigen::Vector3d::Constant(0.5) - dims.cast<double>() / 2.0)
                        .cwiseProduct(Eigen::Vector3d(1, 1, dims.z() > 1 ? 1 : 0));
                double const d = offset.norm();
                int const value = labels.value(x, y, z);
                // Pixels closer to the edge than the tolerance are not judged. With the defaults,
                // d <= 11 must hold the label and d >= 13 must hold 0, so the drawn disc, which
                // reaches 13.5, fails.
                if ((d <= radius - tolerance && value != label) || (d >= radius + tolerance && value != 0))
                    ++wrong;
            }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " pixels are farther than " << tolerance << " off the edge";
}

/// Runs the matting in place with smoothness 0.01 and one filtering; returns the status.
int refineInPlace(SharedImageSet* image, SharedImageSet* labels, int workingSize, int patchSize) {
    // The algorithm writes into the caller's label set, so callers inspect their own labels
    // afterwards. An unexpected output is reported here without ending the test.
    ImageMattingAlgorithm matting(image, labels);
    matting.setParameters(workingSize, patchSize, 0.01f, 1);
    matting.inPlace.setValue(true);
    matting.compute();
    EXPECT_TRUE(matting.takeOutput().empty());
    return matting.status();
}

std::vector<unsigned char> valuesOf(TypedImage<unsigned char> const& image) {
    // Copies the pixels, so a snapshot taken before a run does not change with the image.
    return std::vector<unsigned char>(image.pointer(), image.pointer() + image.elementCount());
}

}  // namespace

TEST(ImageMattingAlgorithmTest, ADiscDrawnTooLargeIsPulledOntoTheImageEdge) {
    Scene scene;
    EXPECT_FALSE(followsTheEdge(labelsOf(*scene.labels), 3)) << "the drawn disc is off the edge";
    std::vector<unsigned char> const drawn = valuesOf(labelsOf(*scene.labels));

    ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
    // A working size of 100 is above the frame's 64 pixels, so the matting works on the full grid.
    matting.setParameters(100, 21, 0.01f, 1);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn) << "without \"In Place\" the label map stays";
    OwningDataList output = matting.takeOutput();
    ASSERT_EQ(output.size(), 1);
    std::unique_ptr<SharedImageSet> refined = output.extractFirstImage();
    ASSERT_NE(refined, nullptr);
    EXPECT_EQ(refined->modality(), Data::LABEL);
    // The new label map must lie at the same place as the drawn one, so the pose is compared as
    // well as the pixels.
    EXPECT_TRUE(refined->get(0)->matrix().isApprox(scene.labels->get(0)->matrix()));
    EXPECT_TRUE(followsTheEdge(labelsOf(*refined), 3));
}

TEST(ImageMattingAlgorithmTest, InPlaceEditsTheLabelMapAndHandsOutNothing) {
    Scene scene(2);
    scene.image->setFocus(1);
    // A label map of one frame pairs with the image's focused frame.
    SharedImageSet one(scene.labels->getShared(1));
    // The set shares frame 1 with scene.labels instead of copying it, which is why the edit shows
    // up in scene.labels below.
    ASSERT_EQ(refineInPlace(scene.image.get(), &one, 100, 21), 0);
    EXPECT_TRUE(followsTheEdge(labelsOf(*scene.labels, 1), 3)) << "the shared frame was refined";
    EXPECT_FALSE(followsTheEdge(labelsOf(*scene.labels, 0), 3)) << "the other frame was not";
}

TEST(ImageMattingAlgorithmTest, AWorkingSizeScalesTheFrameDownFirst) {
    Scene scene;
    // Reducing 64 pixels to 32 makes each small pixel two full pixels wide, hence the tolerance of
    // 2.0 below. The patch of 11 is about half the 21 used on the full grid.
    ASSERT_EQ(refineInPlace(scene.image.get(), scene.labels.get(), 32, 11), 0);
    // Scaled to half, the edge is found to within a pixel of the small grid.
    EXPECT_TRUE(followsTheEdge(labelsOf(*scene.labels), 3, kRadius, 2.0));
}

TEST(ImageMattingAlgorithmTest, WithoutFilteringEveryLabelStays) {
    Scene scene;
    auto& labels = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(0));
    labels.setValue(7, 1, 1);  // a second label far from any edge
    // Taken after the 7 is set, so the comparison covers both labels.
    std::vector<unsigned char> const drawn = valuesOf(labels);
    ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
    // The last argument is the number of filterings; 0 is a valid setting that must succeed and
    // keep the pixels even in place.
    matting.setParameters(100, 21, 0.01f, 0);
    matting.inPlace.setValue(true);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn);
}

TEST(ImageMattingAlgorithmTest, TakesAnImageAndALabelMapOfItsSize) {
    Scene scene;
    auto otherSize = Testing::makeImageSet(UnsignedByte, {kSize, kSize - 1, 1}, 1, Data::LABEL);
    auto notLabels = Testing::makeImageSet(UnsignedByte, {kSize, kSize, 1});

    Algorithm* created = nullptr;
    // The label map comes first here and second in the next accepted call: the order of the list
    // does not matter.
    EXPECT_TRUE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.labels.get(), scene.image.get()}), &created));
    // The caller owns the created algorithm, and the unique_ptr frees it even if the assertion
    // below ends the test.
    std::unique_ptr<Algorithm> owned(created);
    ASSERT_NE(owned, nullptr);
    EXPECT_TRUE(owned->input().contains(scene.image.get()));
    // With nullptr the function only answers whether the data fit and hands out no algorithm.
    EXPECT_TRUE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.image.get(), scene.labels.get()}), nullptr));
    // One row fewer, 64 x 63 against 64 x 64, is enough to be refused.
    EXPECT_FALSE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.image.get(), otherSize.get()}), nullptr));
    // This set has the size and pixel type of the label map but not its LABEL modality.
    EXPECT_FALSE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.image.get(), notLabels.get()}), nullptr));
    EXPECT_FALSE(ImageMattingAlgorithm::createCompatible(DataList({scene.image.get()}), nullptr));
    EXPECT_FALSE(ImageMattingAlgorithm::createCompatible(
        DataList({scene.image.get(), scene.labels.get(), scene.labels.get()}), nullptr));
}

TEST(ImageMattingAlgorithmTest, BadInputFailsWithoutChangingAnything) {
    Scene scene(2);
    std::vector<unsigned char> const drawn = valuesOf(labelsOf(*scene.labels));
    Log::ScopedCapture capture;

    // A missing label map gives status 3, distinct from the 2 that a bad setting and unmatched
    // frame counts give below.
    ImageMattingAlgorithm missing(scene.image.get(), nullptr);
    missing.compute();
    EXPECT_EQ(missing.status(), 3);

    ImageMattingAlgorithm negative(scene.image.get(), scene.labels.get());
    negative.setParameters(100, -1, 0.01f, 1);
    negative.compute();
    EXPECT_EQ(negative.status(), 2);

    // Three label frames match neither the image's two frames nor the single-frame case, which
    // pairs with the focused frame.
    auto threeFrames = Testing::makeImageSet(UnsignedByte, {kSize, kSize, 1}, 3, Data::LABEL);
    ImageMattingAlgorithm frames(scene.image.get(), threeFrames.get());
    frames.compute();
    EXPECT_EQ(frames.status(), 2);
    EXPECT_TRUE(frames.takeOutput().empty());

    // The three failed runs log three errors in all; a run that failed silently would leave the
    // count short.
    EXPECT_EQ(capture.count("", Log::Error), 3);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn);
}

TEST(ImageMattingAlgorithmTest, VolumesAreRefinedAlongTheirSurfaces) {
    constexpr int n = 24;
    constexpr double r = 7.0;
    auto image = Testing::makeImageSet(Float, {n, n, n});
    auto labels = Testing::makeImageSet(UnsignedByte, {n, n, n}, 1, Data::LABEL);
    auto& values = static_cast<TypedImage<float>&>(*image->mem(0));
    // This reference is to the set's own pixels, so after the in-place run it shows the refined
    // labels without fetching the frame again.
    auto& label = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double const d =
                    Eigen::Vector3d(x + 0.5 - n / 2.0, y + 0.5 - n / 2.0, z + 0.5 - n / 2.0).norm();
                values.setValue(float(50.0 * (1.0 - std::tanh(d - r))), x, y, z);
                // The label reaches 8.5 while the edge is at 7, so voxels from 8 to 8.5 fail the
                // check until the matting has run.
                label.setValue(d <= r + 1.5 ? 1 : 0, x, y, z);
            }
    EXPECT_FALSE(followsTheEdge(label, 1, r));
    ASSERT_EQ(refineInPlace(image.get(), labels.get(), 100, 7), 0);
    EXPECT_TRUE(followsTheEdge(label, 1, r));
}

// Each filtering reaches a pixel further at least, so more filterings than the working grid is long
// only blur: they are refused before any work, naming the setting and its bound for this frame.
TEST(ImageMattingAlgorithmTest, FilteringsAreBoundedByTheWorkingGrid) {
    Scene scene;
    std::vector<unsigned char> const drawn = valuesOf(labelsOf(*scene.labels));
    // The bound is the side of the working grid: 64 for working size 100, which does not enlarge
    // the frame, 16 for 16, and 64 for 0, which keeps the full size. Both 64 and 16 are tried at
    // the limit and one past it. The blank that ends a bound keeps "at most 16 " from matching a
    // longer number such as 160.
    struct Case {
        int workingSize, filterings, status;
        char const* bound;
    } const cases[] = {
        {100, kSize, 0, nullptr},
        {100, kSize + 1, 2, "at most 64 "},
        {16, 16, 0, nullptr},
        {16, 17, 2, "at most 16 "},
        {0, std::numeric_limits<int>::max(), 2, "at most 64 "},
    };
    for (Case const& c : cases) {
        ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
        matting.setParameters(c.workingSize, 5, 0.01f, c.filterings);
        // A new capture for each case keeps the message of an earlier refusal from satisfying a
        // later check.
        Log::ScopedCapture capture;
        matting.compute();
        EXPECT_EQ(matting.status(), c.status) << c.filterings;
        if (c.bound) {
            EXPECT_TRUE(
                capture.contains("\"Number of Filterings\" is " + std::to_string(c.filterings), Log::Error));
            EXPECT_TRUE(capture.contains(c.bound, Log::Error)) << c.bound;
            EXPECT_TRUE(matting.takeOutput().empty());
        }
    }
    // "In Place" is not switched on, so the accepted runs must leave the label map alone just as
    // the refused ones do.
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn);
}
