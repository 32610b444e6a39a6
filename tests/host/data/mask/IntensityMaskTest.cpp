/*
 * Checks a mask defined by a pixel value: pixels that differ from it are inside, pixels equal to
 * it are outside. Built from a pixel type, the mask compares the values of the frame passed in,
 * which must have that type. Built from an image, it compares that image's values and asks of the
 * frame just the same size. The image form does not keep its image alive, so an image can carry a
 * mask made from itself, and once the image is gone the mask fits nothing.
 */
#include "host/data/mask/IntensityMask.h"

#include "host/core/log/Log.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using Testing::frameOf;
using Testing::valuesOf;

TEST(IntensityMaskTest, PixelsThatDifferFromTheValueAreInside) {
    auto labels = frameOf<unsigned char>({3, 2, 1}, {0, 3, 3, 1, 3, 0});
    IntensityMask mask(UnsignedByte, 3.0);
    EXPECT_EQ(valuesOf(mask.createExplicitMask(*labels, Mask::MarkInside).get()), (std::vector<int>{1, 0, 0, 1, 0, 1}));
    // Marking the outside gives exactly the pixels that hold the value (a label's region).
    EXPECT_EQ(valuesOf(mask.createExplicitMask(*labels, Mask::MarkOutside).get()),
              (std::vector<int>{0, 1, 1, 0, 1, 0}));
}

TEST(IntensityMaskTest, ValueIsComparedAsThePixelTypeStoresIt) {
    struct Case {
        int pixelType;
        double value;
        std::vector<double> pixels;
        std::vector<int> inside;
    };
    // The mask value is converted like a stored pixel before it is compared. Without that, 2.6
    // would equal no byte and the double 0.1 no float pixel, so those rows would come out entirely
    // inside.
    Case const cases[] = {
        {UnsignedByte, 2.6, {2, 3, 4}, {1, 0, 1}},        // rounds to 3
        {UnsignedByte, 300.0, {255, 254, 0}, {0, 1, 1}},  // saturates at 255
        {Short, -2.0, {-2, 2, 0}, {0, 1, 1}},
        {Float, 0.1, {0.1, 0.2, 0.0}, {0, 1, 1}},  // 0.1 as a float, not as a double
        {Double, 0.5, {0.5, 0.25, -0.5}, {0, 1, 1}},
    };
    for (Case const& c : cases) {
        // Declared outside the lambda because the C++ pixel type exists only within it, as the
        // type named by the tag for the run-time code.
        std::shared_ptr<SharedImage> frame;
        dispatchPixelType(c.pixelType, [&](auto tag) {
            frame = frameOf<typename decltype(tag)::type>({3, 1, 1}, c.pixels);
        });
        IntensityMask mask(c.pixelType, c.value);
        ASSERT_TRUE(mask.fits(*frame)) << c.pixelType;
        EXPECT_EQ(valuesOf(mask.createExplicitMask(*frame).get()), c.inside) << c.pixelType << " " << c.value;
    }
}

TEST(IntensityMaskTest, AnyDifferingChannelMakesThePixelInside) {
    // Channels are interleaved, so the pixels are (0, 0, 0), (0, 0.5, 0) and (1, 1, 1). The second
    // differs in its middle channel alone and still counts as inside.
    auto colour = frameOf<float>({3, 1, 1}, {0, 0, 0, 0, 0.5, 0, 1, 1, 1}, 3);
    IntensityMask mask(Float, 0.0);
    EXPECT_EQ(valuesOf(mask.createExplicitMask(*colour).get()), (std::vector<int>{0, 1, 1}));
}

TEST(IntensityMaskTest, TypeFormFitsOnlyFramesOfItsPixelType) {
    IntensityMask mask(UnsignedByte, 1.0);
    EXPECT_EQ(mask.pixelType(), UnsignedByte);
    EXPECT_FALSE(mask.hasImageSource());
    // Both pixels hold the mask's value, so the refusal rests on the pixel type.
    EXPECT_FALSE(mask.fits(*frameOf<unsigned short>({2, 1, 1}, {1, 1})));
    Log::ScopedCapture capture;
    EXPECT_EQ(mask.createExplicitMask(*frameOf<unsigned short>({2, 1, 1}, {1, 1})), nullptr);
    EXPECT_TRUE(capture.contains("does not fit", Log::Error));
    EXPECT_EQ(mask.glMask(), nullptr);
}

TEST(IntensityMaskTest, ImageFormReadsItsOwnImageForFramesOfItsSize) {
    auto source = frameOf<float>({2, 2, 1}, {0, 4, 0, 2});
    IntensityMask mask(source, 0.0);
    EXPECT_TRUE(mask.hasImageSource());
    EXPECT_EQ(mask.image(), source);
    EXPECT_EQ(mask.pixelType(), Float);

    auto other = frameOf<unsigned char>({2, 2, 1}, {0, 0, 0, 0});  // values of the frame do not matter
    ASSERT_TRUE(mask.fits(*other));
    auto inside = mask.createExplicitMask(*other);
    // Comparing the frame's own zeros with 0 would give four zeros; 0, 1, 0, 1 follows from the
    // source's 0, 4, 0, 2.
    EXPECT_EQ(valuesOf(inside.get()), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(inside->spacing(), other->descriptor().spacing);
    EXPECT_FALSE(mask.fits(*frameOf<float>({4, 1, 1}, {})));
}

TEST(IntensityMaskTest, ImageFormOnItsOwnImageMakesNoCycle) {
    auto source = frameOf<unsigned char>({2, 1, 1}, {0, 9});
    std::weak_ptr<SharedImage> watch = source;
    auto mask = std::make_shared<IntensityMask>(source, 0.0);
    // The image now owns the mask. If the mask owned the image in turn, neither would be released,
    // so the weak pointer must expire on the reset below although the mask itself is still held
    // here.
    source->setMask(mask);
    EXPECT_EQ(valuesOf(mask->createExplicitMask(*source).get()), (std::vector<int>{0, 1}));
    source.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(IntensityMaskTest, MaskWhoseImageIsGoneFitsNothing) {
    auto source = frameOf<float>({2, 1, 1}, {0, 1});
    IntensityMask mask(source, 0.0);
    // This was the last owner, so the mask is left without an image and reports null and pixel
    // type 0.
    source.reset();
    auto frame = frameOf<float>({2, 1, 1}, {});
    EXPECT_EQ(mask.image(), nullptr);
    EXPECT_EQ(mask.pixelType(), 0);
    EXPECT_FALSE(mask.fits(*frame));
    Log::ScopedCapture capture;
    EXPECT_EQ(mask.createExplicitMask(*frame), nullptr);
    EXPECT_TRUE(capture.contains("does not fit", Log::Error));
}

TEST(IntensityMaskTest, NullImageIsReportedAndFitsNothing) {
    Log::ScopedCapture capture;
    IntensityMask mask(std::shared_ptr<SharedImage>{}, 0.0);
    EXPECT_TRUE(capture.contains("null image", Log::Error));
    EXPECT_FALSE(mask.fits(*frameOf<float>({1, 1, 1}, {})));
}
