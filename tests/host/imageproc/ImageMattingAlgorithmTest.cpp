#include <gtest/gtest.h>

#include <cmath>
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

double distanceFromCentre(int x, int y) {
    return std::hypot(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0);
}

/// A bright disc whose edge is blurred over a few pixels, and a label map holding a disc of label 3
/// drawn one and a half pixels too large.
struct Scene {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;

    explicit Scene(int frames = 1) {
        Testing::ImageSetOptions options;
        options.dims = {kSize, kSize, 1};
        options.frames = frames;
        image = Testing::makeImageSet(options);
        options.pixelType = UnsignedByte;
        options.modality = Data::LABEL;
        labels = Testing::makeImageSet(options);
        for (int frame = 0; frame < frames; ++frame) {
            auto& values = static_cast<TypedImage<float>&>(*image->mem(frame));
            auto& label = static_cast<TypedImage<unsigned char>&>(*labels->mem(frame));
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    double const d = distanceFromCentre(x, y);
                    values.setValue(float(100.0 + 50.0 * (1.0 - std::tanh((d - kRadius) / 1.5))), x, y);
                    label.setValue(d <= kRadius + 1.5 ? 3 : 0, x, y);
                }
        }
    }
};

TypedImage<unsigned char> const& labelsOf(SharedImageSet const& set, int frame = 0) {
    return static_cast<TypedImage<unsigned char> const&>(*set.mem(frame));
}

/// Pixels at least one pixel inside the true edge hold `label`, those at least one pixel outside 0.
::testing::AssertionResult followsTheEdge(TypedImage<unsigned char> const& labels, int label) {
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double const d = distanceFromCentre(x, y);
            int const value = labels.value(x, y);
            if ((d <= kRadius - 1.0 && value != label) || (d >= kRadius + 1.0 && value != 0)) ++wrong;
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels are more than one pixel off the edge";
}

std::vector<unsigned char> valuesOf(TypedImage<unsigned char> const& image) {
    return std::vector<unsigned char>(image.pointer(), image.pointer() + image.elementCount());
}

}  // namespace

TEST(ImageMattingAlgorithmTest, ADiscDrawnTooLargeIsPulledOntoTheImageEdge) {
    Scene scene;
    EXPECT_FALSE(followsTheEdge(labelsOf(*scene.labels), 3)) << "the drawn disc is off the edge";
    std::vector<unsigned char> const drawn = valuesOf(labelsOf(*scene.labels));

    ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
    matting.setParameters(100, 21, 0.01f, 1);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn) << "without \"In Place\" the label map stays";
    OwningDataList output = matting.takeOutput();
    ASSERT_EQ(output.size(), 1);
    std::unique_ptr<SharedImageSet> refined = output.extractFirstImage();
    ASSERT_NE(refined, nullptr);
    EXPECT_EQ(refined->modality(), Data::LABEL);
    EXPECT_TRUE(refined->get(0)->matrix().isApprox(scene.labels->get(0)->matrix()));
    EXPECT_TRUE(followsTheEdge(labelsOf(*refined), 3));
}

TEST(ImageMattingAlgorithmTest, InPlaceEditsTheLabelMapAndHandsOutNothing) {
    Scene scene(2);
    scene.image->setFocus(1);
    // A label map of one frame pairs with the image's focused frame.
    SharedImageSet one(scene.labels->getShared(1));
    ImageMattingAlgorithm matting(scene.image.get(), &one);
    matting.setParameters(100, 21, 0.01f, 1);
    matting.inPlace.setValue(true);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    EXPECT_TRUE(matting.takeOutput().empty());
    EXPECT_TRUE(followsTheEdge(labelsOf(*scene.labels, 1), 3)) << "the shared frame was refined";
    EXPECT_FALSE(followsTheEdge(labelsOf(*scene.labels, 0), 3)) << "the other frame was not";
}

TEST(ImageMattingAlgorithmTest, AWorkingSizeScalesTheFrameDownFirst) {
    Scene scene;
    ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
    matting.setParameters(32, 11, 0.01f, 1);
    matting.inPlace.setValue(true);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    // Scaled to half, the edge is found to within a pixel of the small grid.
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double const d = distanceFromCentre(x, y);
            int const value = labelsOf(*scene.labels).value(x, y);
            if ((d <= kRadius - 2.0 && value != 3) || (d >= kRadius + 2.0 && value != 0)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ImageMattingAlgorithmTest, WithoutFilteringEveryLabelStays) {
    Scene scene;
    auto& labels = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(0));
    labels.setValue(7, 1, 1);  // a second label far from any edge
    std::vector<unsigned char> const drawn = valuesOf(labels);
    ImageMattingAlgorithm matting(scene.image.get(), scene.labels.get());
    matting.setParameters(100, 21, 0.01f, 0);
    matting.inPlace.setValue(true);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn);
}

TEST(ImageMattingAlgorithmTest, TakesAnImageAndALabelMapOfItsSize) {
    Scene scene;
    Testing::ImageSetOptions options;
    options.dims = {kSize, kSize - 1, 1};
    options.pixelType = UnsignedByte;
    options.modality = Data::LABEL;
    auto otherSize = Testing::makeImageSet(options);
    options.dims = {kSize, kSize, 1};
    options.modality = 0;
    auto notLabels = Testing::makeImageSet(options);

    Algorithm* created = nullptr;
    EXPECT_TRUE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.labels.get(), scene.image.get()}), &created));
    std::unique_ptr<Algorithm> owned(created);
    ASSERT_NE(owned, nullptr);
    EXPECT_TRUE(owned->input().contains(scene.image.get()));
    EXPECT_TRUE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.image.get(), scene.labels.get()}), nullptr));
    EXPECT_FALSE(
        ImageMattingAlgorithm::createCompatible(DataList({scene.image.get(), otherSize.get()}), nullptr));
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

    ImageMattingAlgorithm missing(scene.image.get(), nullptr);
    missing.compute();
    EXPECT_EQ(missing.status(), 3);

    ImageMattingAlgorithm negative(scene.image.get(), scene.labels.get());
    negative.setParameters(100, -1, 0.01f, 1);
    negative.compute();
    EXPECT_EQ(negative.status(), 2);

    Testing::ImageSetOptions options;
    options.dims = {kSize, kSize, 1};
    options.frames = 3;
    options.pixelType = UnsignedByte;
    options.modality = Data::LABEL;
    auto threeFrames = Testing::makeImageSet(options);
    ImageMattingAlgorithm frames(scene.image.get(), threeFrames.get());
    frames.compute();
    EXPECT_EQ(frames.status(), 2);
    EXPECT_TRUE(frames.takeOutput().empty());

    EXPECT_EQ(capture.count("", Log::Error), 3);
    EXPECT_EQ(valuesOf(labelsOf(*scene.labels)), drawn);
}

TEST(ImageMattingAlgorithmTest, VolumesAreRefinedAlongTheirSurfaces) {
    constexpr int n = 24;
    constexpr double r = 7.0;
    Testing::ImageSetOptions options;
    options.dims = {n, n, n};
    auto image = Testing::makeImageSet(options);
    options.pixelType = UnsignedByte;
    options.modality = Data::LABEL;
    auto labels = Testing::makeImageSet(options);
    auto& values = static_cast<TypedImage<float>&>(*image->mem(0));
    auto& label = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
    auto distance = [](int x, int y, int z) {
        return Eigen::Vector3d(x + 0.5 - n / 2.0, y + 0.5 - n / 2.0, z + 0.5 - n / 2.0).norm();
    };
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double const d = distance(x, y, z);
                values.setValue(float(50.0 * (1.0 - std::tanh((d - r) / 1.0))), x, y, z);
                label.setValue(d <= r + 1.5 ? 1 : 0, x, y, z);
            }
    ImageMattingAlgorithm matting(image.get(), labels.get());
    matting.setParameters(100, 7, 0.01f, 1);
    matting.inPlace.setValue(true);
    matting.compute();
    ASSERT_EQ(matting.status(), 0);
    int wrong = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                double const d = distance(x, y, z);
                int const value = label.value(x, y, z);
                if ((d <= r - 1.0 && value != 1) || (d >= r + 1.0 && value != 0)) ++wrong;
            }
    EXPECT_EQ(wrong, 0);
}
