/*
 * Checks that an image shares ownership of its mask and that a clone refers to the same mask
 * object.
 */
#include "host/data/image/SharedImage.h"

#include "host/data/mask/CroppingMask.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using Testing::frameOf;

TEST(SharedImageMaskTest, FrameCarriesItsMaskAndItsClonesShareIt) {
    auto frame = frameOf<float>({3, 2, 1}, {});
    EXPECT_EQ(frame->mask(), nullptr);

    auto mask = std::make_shared<CroppingMask>(Eigen::Vector3i(3, 2, 1));
    frame->setMask(mask);
    EXPECT_EQ(frame->mask(), mask);
    auto copy = frame->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mask(), mask);

    // Clearing the original's mask leaves the clone's reference in place, so the clone keeps the
    // mask alive until it is reset too.
    frame->setMask(nullptr);
    EXPECT_EQ(frame->mask(), nullptr);
    EXPECT_EQ(copy->mask(), mask);
    std::weak_ptr<CroppingMask> watch = mask;
    mask.reset();
    copy.reset();
    EXPECT_TRUE(watch.expired());
}
