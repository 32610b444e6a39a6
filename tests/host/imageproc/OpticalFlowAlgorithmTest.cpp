/*
 * Checks the displacement field between frames on a synthetic blob that moves by one pixel.
 * movingBlob builds the two frames, the algorithm turns them into a single two-channel float
 * field, and meanNearCentre averages that field where the blob has texture. The remaining test
 * covers inputs without a usable pair of frames.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/data/image/TypedImage.h"
#include "host/imageproc/OpticalFlowAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;

namespace {

/// Two frames of a smooth blob, the second moved one pixel to the right; spacing 0.5 x 0.75.
std::unique_ptr<SharedImageSet> movingBlob() {
    Testing::ImageSetOptions options;
    // The cast to TypedImage<float> in the fill loop relies on this pixel type.
    options.pixelType = 5126;
    options.dims = {24, 20, 1};
    options.frames = 2;
    options.spacing = {0.5, 0.75, 1.0};
    auto set = Testing::makeImageSet(options);
    for (int f = 0; f < 2; ++f)
        Testing::fillPixels(*static_cast<TypedImage<float>*>(set->mem(f)), [f](int x, int y, int) {
            // The centre is x = 11 in frame 0 and x = 12 in frame 1; y stays at 10.
            double const dx = x - 11.0 - f;
            double const dy = y - 10.0;
            return 100.0 * std::exp(-(dx * dx + dy * dy) / 18.0);
        });
    return set;
}

/// Mean x and y displacement (world units) over the pixels near the blob's centre.
Eigen::Vector2d meanNearCentre(SharedImageSet const& fields) {
    auto const& field = *static_cast<TypedImage<float> const*>(fields.mem(0));
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    int count = 0;
    for (int y = 8; y <= 12; ++y)
        for (int x = 9; x <= 14; ++x) {
            // Channel 0 holds the x displacement and channel 1 the y displacement.
            sum += Eigen::Vector2d(field.value(x, y, 0, 0), field.value(x, y, 0, 1));
            ++count;
        }
    return sum / count;
}

}  // namespace

TEST(OpticalFlowAlgorithm, FollowsAOnePixelMoveInWorldUnitsBothWays) {
    for (bool reversed : {false, true}) {
        auto sequence = movingBlob();
        OpticalFlowAlgorithm flow(sequence.get());
        flow.computeReversed.setValue(reversed);
        flow.compute();
        ASSERT_EQ(flow.status(), 0);
        auto fields = flow.takeOutput().extractFirstImage();
        ASSERT_TRUE(fields);
        ASSERT_EQ(fields->size(), 1);
        EXPECT_EQ(fields->img()->pixelType(), Float);
        EXPECT_EQ(fields->img()->channels(), 2);
        Eigen::Vector2d const mean = meanNearCentre(*fields);
        double const expected = reversed ? -0.5 : 0.5;  // one pixel of 0.5 mm
        // The tolerance separates world units from pixels: an answer of 1.0, the move in pixels,
        // would miss 0.5 by more than 0.2.
        EXPECT_NEAR(mean.x(), expected, 0.2) << reversed;
        EXPECT_NEAR(mean.y(), 0.0, 0.1) << reversed;
    }
}

TEST(OpticalFlowAlgorithm, RefusesSingleFramesAndFramesOfDifferentSizes) {
    Testing::ImageSetOptions options;
    auto single = Testing::makeImageSet(options);
    OpticalFlowAlgorithm one(single.get());
    one.compute();
    EXPECT_EQ(one.status(), 2);
    EXPECT_TRUE(one.takeOutput().empty());

    auto mixed = Testing::makeImageSet(options);
    // A second frame of another size passes the frame count, leaving the sizes as the ground for
    // refusal.
    mixed->add(std::shared_ptr<Image>(Testing::makeMemImage(5126, {9, 6, 1})));
    OpticalFlowAlgorithm sizes(mixed.get());
    sizes.compute();
    EXPECT_EQ(sizes.status(), 2);

    OpticalFlowAlgorithm none(nullptr);
    none.compute();
    EXPECT_EQ(none.status(), 3);
}
