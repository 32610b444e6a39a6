/*
 * Checks the Gaussian gradient from ItkOperations and the circle search of CircleHoughTransform on
 * synthetic images. The transform takes an image, a region and a radius range; compute fills a
 * score matrix with one slice per radius, which detectionMatrix then exposes. Matrix positions are
 * relative to the region's corner and the smallest radius, so the tests add these back before
 * comparing with the image. Bad arguments are reported by compute, not by the constructor, and
 * leave no matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/core/log/Log.h"
#include "host/imageproc/CircleHoughTransform.h"
#include "host/imageproc/ItkOperations.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;

namespace {

/// A bright disc (1000 on 0) of this radius about (cx, cy).
std::unique_ptr<TypedImage<float>> disc(int width, int height, double cx, double cy, double radius) {
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(width, height, 1));
    // A pixel exactly at the radius belongs to the disc.
    Testing::fillPixels(*image,
                        [&](int x, int y, int) { return std::hypot(x - cx, y - cy) <= radius ? 1000 : 0; });
    return image;
}

/// The position of the largest score, the first in storage order among equal ones.
Eigen::Vector3i best(TypedImage<float> const& scores) {
    // Stays at (-1, -1, -1) when no score is above zero, which the flat image test uses to
    // recognise an empty result.
    Eigen::Vector3i position(-1, -1, -1);
    float top = 0.0f;
    for (int z = 0; z < scores.slices(); ++z)
        for (int y = 0; y < scores.height(); ++y)
            for (int x = 0; x < scores.width(); ++x)
                if (scores.value(x, y, z) > top) {
                    top = scores.value(x, y, z);
                    position = {x, y, z};
                }
    return position;
}

}  // namespace

TEST(ItkGradient, PointsTowardIncreasingValues) {
    auto ramp = std::make_unique<TypedImage<float>>(Eigen::Vector3i(9, 7, 1));
    Testing::fillPixels(*ramp, [](int x, int y, int) { return 3.0 * x - 2.0 * y; });
    std::vector<Eigen::Vector2f> gradient;
    ASSERT_TRUE(ItkOperations::gaussianGradient2D(*ramp, 1.0, gradient));
    ASSERT_EQ(gradient.size(), 63u);
    // Row 3, column 4 of a 9-pixel-wide image is its centre, the place least affected by how the
    // borders are handled.
    Eigen::Vector2f const centre = gradient[3 * 9 + 4];
    EXPECT_GT(centre.x(), 0.0f);
    EXPECT_LT(centre.y(), 0.0f);
    // The slopes are 3 along x and -2 along y, so the ratio is 3 / 2 = 1.5. Comparing the ratio
    // leaves the overall scale of the filter out of the test.
    EXPECT_NEAR(centre.x() / -centre.y(), 1.5f, 1e-3f);
}

TEST(CircleHoughTransform, ABrightDiscScoresHighestAtItsCentreAndRadius) {
    auto image = disc(80, 70, 41.0, 33.0, 20.0);
    // The region is x, y, width, height and the radii are an inclusive range, so 15 to 25 gives 25
    // - 15 + 1 = 11 slices. The disc's centre should appear near (41 - 10, 33 - 5) = (31, 28), in
    // slice 20 - 15 = 5.
    Eigen::Vector4i const region(10, 5, 60, 55);
    CircleHoughTransform hough(*image, region, {15, 25});
    ASSERT_TRUE(hough.compute(0.04f, 0.0f));
    TypedImage<float> const* scores = hough.detectionMatrix();
    ASSERT_NE(scores, nullptr);
    EXPECT_EQ(scores->dimensions(), Eigen::Vector3i(60, 55, 11));
    Eigen::Vector3i const found = best(*scores);
    EXPECT_NEAR(found.x() + region[0], 41, 1);
    EXPECT_NEAR(found.y() + region[1], 33, 1);
    EXPECT_NEAR(found.z() + 15, 20, 1);
    // A good part of the outline votes for the best circle, clearly more than for any circle whose
    // radius is off by more than two pixels.
    float const peak = scores->value(found.x(), found.y(), found.z());
    EXPECT_GT(peak, 0.1f);
    float elsewhere = 0.0f;
    // Slices within two of the peak are skipped, because circles of nearly the same radius collect
    // many of the same votes. With the peak in slice 5, slices 0 to 2 and 8 to 10 are compared.
    for (int z = 0; z < scores->slices(); ++z)
        for (int y = 0; y < scores->height(); ++y)
            for (int x = 0; x < scores->width(); ++x)
                if (std::abs(z - found.z()) > 2) elsewhere = std::max(elsewhere, scores->value(x, y, z));
    EXPECT_GT(peak, 1.5f * elsewhere);

    // Sweeping the voting direction keeps the peak.
    CircleHoughTransform swept(*image, region, {15, 25});
    ASSERT_TRUE(swept.compute(0.04f, 0.1f));
    EXPECT_LE((best(*swept.detectionMatrix()) - found).cwiseAbs().maxCoeff(), 1);
}

TEST(CircleHoughTransform, AFlatImageGetsNoScores) {
    auto flat = std::make_unique<TypedImage<float>>(Eigen::Vector3i(20, 20, 1));
    flat->fill(5.0f);
    CircleHoughTransform hough(*flat, {0, 0, 20, 20}, {0, 4});
    // A flat image is valid input: compute succeeds and a matrix exists, but without any gradient
    // no pixel votes.
    ASSERT_TRUE(hough.compute(0.04f, 0.0f));
    EXPECT_EQ(best(*hough.detectionMatrix()), Eigen::Vector3i(-1, -1, -1));
}

TEST(CircleHoughTransform, RegionsAndRadiiThatDescribeNoMatrixAreRefused) {
    auto image = disc(30, 30, 15, 15, 5);
    // Counts width * height * radii, here 30 * 20 * 3 = 1800, and gives -1 when the region or
    // radius range is empty.
    EXPECT_EQ(CircleHoughTransform::detectionValues({0, 0, 30, 20}, {2, 4}), 30 * 20 * 3);
    EXPECT_EQ(CircleHoughTransform::detectionValues({0, 0, 0, 20}, {2, 4}), -1);
    EXPECT_EQ(CircleHoughTransform::detectionValues({0, 0, 30, 20}, {5, 4}), -1);
    struct Case {
        Eigen::Vector4i region;
        Eigen::Vector2i radii;
        float threshold;
    } const cases[] = {
        {{-1, 0, 10, 10}, {1, 2}, 0.04f},        {{25, 0, 10, 10}, {1, 2}, 0.04f},
        {{0, 0, 0, 10}, {1, 2}, 0.04f},          {{0, 0, 10, 10}, {-1, 2}, 0.04f},
        {{0, 0, 10, 10}, {3, 2}, 0.04f},         {{0, 0, 30, 30}, {0, 2000000000}, 0.04f},
        {{0, 0, 10, 10}, {1, 2}, std::nanf("")},
    };
    Log::ScopedCapture capture;
    for (Case const& c : cases) {
        CircleHoughTransform hough(*image, c.region, c.radii);
        EXPECT_FALSE(hough.compute(c.threshold, 0.0f));
        EXPECT_EQ(hough.detectionMatrix(), nullptr);
    }
    // Exactly one error per case, so a failure must be neither silent nor reported twice.
    EXPECT_EQ(capture.count("Circle Hough transform", Log::Error), int(std::size(cases)));
}
