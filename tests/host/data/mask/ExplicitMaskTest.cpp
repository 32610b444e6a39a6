/*
 * Checks a mask backed by an 8-bit image, in which a pixel is inside wherever the image is not
 * zero. The cases build small mask images, ask for the explicit 0/1 form against a frame and
 * compare the pixels. The frame decides whether the mask fits and supplies the spacing of the
 * result, while its type and channel count do not matter. A mask image that is refused leaves the
 * mask empty, so it fits no frame and gives null.
 */
#include "host/data/mask/ExplicitMask.h"

#include "host/core/log/Log.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using Testing::frameOf;
using Testing::valuesOf;

namespace {

// Needs one value per pixel, x fastest, because the copy is bounded by the list and not by the
// image.
std::unique_ptr<TypedImage<unsigned char>> maskImage(Eigen::Vector3i const& dims, std::vector<unsigned char> values) {
    auto image = std::make_unique<TypedImage<unsigned char>>(dims);
    std::copy(values.begin(), values.end(), image->pointer());
    return image;
}

}  // namespace

TEST(ExplicitMaskTest, NonZeroMaskPixelsAreInsideForEitherMarking) {
    struct Case {
        Eigen::Vector3i dims;
        std::vector<unsigned char> mask;
        std::vector<int> inside;
    };
    Case const cases[] = {
        {{4, 1, 1}, {0, 7, 255, 0}, {0, 1, 1, 0}},
        {{2, 2, 1}, {1, 0, 0, 200}, {1, 0, 0, 1}},
        {{2, 1, 3}, {0, 0, 3, 0, 0, 9}, {0, 0, 1, 0, 0, 1}},  // a volume: slices count too
    };
    for (Case const& c : cases) {
        ExplicitMask mask(maskImage(c.dims, c.mask));
        auto frame = frameOf<float>(c.dims, {});
        ASSERT_TRUE(mask.fits(*frame));
        auto inside = mask.createExplicitMask(*frame, Mask::MarkInside);
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(valuesOf(inside.get()), c.inside);
        EXPECT_EQ(inside->descriptor().dimensions(), c.dims);
        // The spacing has to come from the frame: maskImage() sets none, while frameOf() sets 0.5,
        // 0.75, 2.
        EXPECT_EQ(inside->spacing(), frame->descriptor().spacing);

        std::vector<int> outside;
        // Marking the outside gives the exact complement, still in 0 and 1: {0, 1, 1, 0} becomes
        // {1, 0, 0, 1}.
        for (int v : c.inside) outside.push_back(1 - v);
        EXPECT_EQ(valuesOf(mask.createExplicitMask(*frame, Mask::MarkOutside).get()), outside);
    }
}

TEST(ExplicitMaskTest, MaskImageIsTheGivenImageAndStaysShared) {
    auto shared = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(maskImage({3, 1, 1}, {0, 5, 0})));
    ExplicitMask mask(shared);
    EXPECT_EQ(mask.maskImage(), shared);
    ASSERT_NE(mask.maskImageTyped(), nullptr);
    EXPECT_EQ(valuesOf(mask.maskImageTyped()), (std::vector<int>{0, 5, 0}));

    // The write goes straight into the shared pixels, and setDirtyMem() then announces it. The
    // image now holds 1, 5, 0, so the explicit form has to read 1, 1, 0.
    mask.maskImageTyped()->setValue(1, 0, 0);
    mask.maskImage()->setDirtyMem();
    EXPECT_EQ(valuesOf(mask.createExplicitMask(*frameOf<unsigned char>({3, 1, 1}, {})).get()),
              (std::vector<int>{1, 1, 0}));
}

TEST(ExplicitMaskTest, FitsOnlyFramesOfItsSize) {
    ExplicitMask mask(maskImage({3, 2, 1}, {1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(mask.fits(*frameOf<short>({3, 2, 1}, {}, 3)));  // channels and type do not matter
    // Six pixels as well, but in another shape, which is enough to be refused.
    EXPECT_FALSE(mask.fits(*frameOf<short>({2, 3, 1}, {})));
    EXPECT_FALSE(mask.fits(*frameOf<short>({3, 2, 2}, {})));

    Log::ScopedCapture capture;
    EXPECT_EQ(mask.createExplicitMask(*frameOf<short>({3, 3, 1}, {})), nullptr);
    EXPECT_TRUE(capture.contains("does not fit", Log::Error));
}

TEST(ExplicitMaskTest, RefusedImagesLeaveAnEmptyMask) {
    std::unique_ptr<TypedImage<unsigned char>> twoChannels = TypedImage<unsigned char>::zeros({2, 2, 1}, 2);
    // The capture has to start before the masks are built, since the refusals are logged during
    // construction, one for each of the three.
    Log::ScopedCapture capture;
    // The typed null selects the constructor for an owned image; a bare nullptr would suit the
    // shared form just as well.
    ExplicitMask nullMask(std::unique_ptr<TypedImage<unsigned char>>{});
    ExplicitMask channelsMask(std::move(twoChannels));
    ExplicitMask floatMask(frameOf<float>({2, 2, 1}, {1, 1, 1, 1}));
    EXPECT_EQ(capture.count("one-channel unsigned 8-bit", Log::Error), 3);
    for (ExplicitMask* mask : {&nullMask, &channelsMask, &floatMask}) {
        EXPECT_EQ(mask->maskImageTyped(), nullptr);
        EXPECT_EQ(mask->maskImage(), nullptr);
        EXPECT_FALSE(mask->fits(*frameOf<float>({2, 2, 1}, {})));
        EXPECT_EQ(mask->createExplicitMask(*frameOf<float>({2, 2, 1}, {})), nullptr);
    }
}

TEST(ExplicitMaskTest, UnknownMarkingIsRefused) {
    ExplicitMask mask(maskImage({1, 1, 1}, {1}));
    Log::ScopedCapture capture;
    // The frame fits, so the null result can come from the marking alone.
    EXPECT_EQ(mask.createExplicitMask(*frameOf<float>({1, 1, 1}, {}), 2), nullptr);
    EXPECT_TRUE(capture.contains("Unknown option", Log::Error));
}

TEST(ExplicitMaskTest, NoGpuFormWithoutTheGlLibrary) {
    ExplicitMask mask(maskImage({1, 1, 1}, {1}));
    EXPECT_EQ(mask.glMask(), nullptr);
}
