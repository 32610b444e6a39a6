/*
 * Tests the typed pixel buffer and the factories that choose its element type from a run-time
 * code. It covers element order, borrowed and owned memory, conversion from double, value ranges,
 * moving and impossible sizes. Failures take two forms: the constructors throw for sizes that
 * cannot exist, while the factories return null and log an error for descriptors they refuse.
 */
#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <stdexcept>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

TEST(TypedImage, LayoutIsChannelsThenXThenYThenSlice) {
    TypedImage<short> image(Eigen::Vector3i(3, 2, 2), 2);
    EXPECT_EQ(image.typeId(), Short);
    // The index is ((slice * height + y) * width + x) * channels + channel. With width 3, height 2
    // and 2 channels, a step in x is 2 elements, in y 6 and in slice 12.
    EXPECT_EQ(image.index(1, 0, 0, 1), 3u);
    EXPECT_EQ(image.index(0, 1, 0, 0), 6u);
    EXPECT_EQ(image.index(0, 0, 1, 0), 12u);
    // The value comes first, then x, y, slice and channel. This is the last of the 24 elements:
    // ((1 * 2 + 1) * 3 + 2) * 2 + 1 = 23.
    image.setValue(-7, 2, 1, 1, 1);
    EXPECT_EQ(image.pointer()[((1 * 2 + 1) * 3 + 2) * 2 + 1], -7);
    EXPECT_EQ(image.value(2, 1, 1, 1), -7);
    EXPECT_DOUBLE_EQ(image.element(image.index(2, 1, 1, 1)), -7.0);
}

TEST(TypedImage, NewImagesAreZeroAndDescriptorTakesTheMemoryType) {
    ImageDescriptor desc(UnsignedByte, 4, 3, 2, 3);
    // The template argument wins over the descriptor: an UnsignedByte descriptor becomes Float.
    TypedImage<float> image(desc);
    EXPECT_EQ(image.typeId(), Float);
    EXPECT_EQ(image.getRange(), std::make_pair(0.0f, 0.0f));
    ImageDescriptor half(HalfFloat, 2, 2);
    // HalfFloat is kept as the type code because its values are already held as float in memory.
    EXPECT_EQ(TypedImage<float>(half).typeId(), HalfFloat);
}

TEST(TypedImage, OwnershipOfExternalBuffers) {
    int buffer[6] = {1, 2, 3, 4, 5, 6};
    // An External image works directly on the caller's array, which must outlive it. Passing the
    // same array as Owned copies the values, so the later write of 100 shows only in the borrowed
    // image.
    TypedImage<int> borrowed(Eigen::Vector3i(3, 2, 1), 1, buffer, MemImage::External);
    EXPECT_EQ(borrowed.ownership(), MemImage::External);
    EXPECT_EQ(borrowed.pointer(), buffer);
    TypedImage<int> copied(Eigen::Vector3i(3, 2, 1), 1, buffer, MemImage::Owned);
    EXPECT_EQ(copied.ownership(), MemImage::Owned);
    EXPECT_NE(copied.pointer(), buffer);
    buffer[0] = 100;
    EXPECT_EQ(borrowed.value(0, 0), 100);
    EXPECT_EQ(copied.value(0, 0), 1);

    // Cloning a borrowed image gives one that owns its memory, so writing 200 afterwards leaves
    // the clone's 2 alone.
    auto clone = borrowed.clone();
    EXPECT_EQ(clone->ownership(), MemImage::Owned);
    buffer[1] = 200;
    EXPECT_DOUBLE_EQ(clone->element(1), 2.0);
}

TEST(TypedImage, SetElementRoundsAndSaturatesIntegerTypes) {
    TypedImage<unsigned char> image(Eigen::Vector3i(5, 1, 1));
    // 2.5 rounds up to 3, not to the even 2; -3 and 300 stop at the limits 0 and 255; NaN becomes
    // 0; 254.4 rounds down to 254.
    double const inputs[] = {2.5, -3.0, 300.0, std::numeric_limits<double>::quiet_NaN(), 254.4};
    unsigned char const expected[] = {3, 0, 255, 0, 254};
    for (int i = 0; i < 5; ++i) image.setElement(i, inputs[i]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(image.value(i, 0), expected[i]) << i;
    TypedImage<int> ints(Eigen::Vector3i(2, 1, 1));
    // Converting a double outside the range of int is undefined in C++, so the limit has to be
    // applied before the cast.
    ints.setElement(0, 1e20);
    ints.setElement(1, -1e20);
    EXPECT_EQ(ints.value(0, 0), std::numeric_limits<int>::max());
    EXPECT_EQ(ints.value(1, 0), std::numeric_limits<int>::min());
}

TEST(TypedImage, RangeFillAndMove) {
    TypedImage<double> image(Eigen::Vector3i(2, 2, 1), 2);
    image.fill(1.5);
    // The low value sits in the second channel of the last pixel, so the range must cover all
    // channels.
    image.setValue(-4.0, 1, 1, 0, 1);
    EXPECT_EQ(image.valueRange(), std::make_pair(-4.0, 1.5));
    double const* pixels = image.pointer();
    TypedImage<double> moved(std::move(image));
    // Moving hands over the buffer itself: the address is unchanged and no pixels are copied.
    EXPECT_EQ(moved.pointer(), pixels);
    EXPECT_EQ(moved.elementCount(), 8u);
}

TEST(TypedImage, RefusesSizesThatCannotExist) {
    EXPECT_THROW(TypedImage<char>(ImageDescriptor(Byte, -1, 2, 1)), std::invalid_argument);
    // This asks for about 2^98 bytes, more than 64 bits can count. The size must be checked for
    // overflow, or the product could wrap to a small number and give a buffer that is too short.
    EXPECT_THROW(TypedImage<double>(ImageDescriptor(Double, 2147483647, 2147483647, 2147483647, 4)),
                 std::bad_alloc);
}

TEST(MemImage, CreateMakesTheTypedImageOrRefusesWithALogLine) {
    for (int code : kPixelTypes) {
        auto image = MemImage::create(ImageDescriptor(code, 3, 2, 2, 2));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->typeId(), code);
        // 3 * 2 * 2 pixels with 2 channels are 24 elements, so a one-byte type takes 24 bytes and
        // a double 192.
        EXPECT_EQ(image->byteSize(), 24u * pixelTypeSize(code));
        EXPECT_EQ(image->valueRange(), std::make_pair(0.0, 0.0));
    }
    Log::ScopedCapture capture;
    EXPECT_FALSE(MemImage::create(ImageDescriptor(ThreeBytes, 3, 2, 1)));
    // A zero width is refused in the same way as a packed type: null and one log line.
    EXPECT_FALSE(MemImage::create(ImageDescriptor(Float, 0, 2, 1)));
    EXPECT_EQ(capture.count("Cannot create an image", Log::Error), 2);
}

// The unfilled form (for readers that write every element) makes the same typed images and refuses
// the same descriptors; what it holds once written is what was written.
TEST(MemImage, CreateUnfilledMakesTheSameImagesAndRefusals) {
    for (int code : kPixelTypes) {
        ImageDescriptor const descriptor(code, 3, 2, 2, 2);
        auto image = MemImage::createUnfilled(descriptor);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->typeId(), code);
        EXPECT_EQ(image->descriptor().dimensions(), descriptor.dimensions());
        EXPECT_EQ(image->channels(), 2);
        EXPECT_EQ(image->byteSize(), 24u * pixelTypeSize(code));
        // Each element is written before the range is read, since an unfilled image promises no
        // contents. The values 0 to 4 fit all eight types, and 24 elements are enough to include
        // both ends.
        for (std::uint64_t i = 0; i < image->elementCount(); ++i) image->setElement(i, double(i % 5));
        EXPECT_EQ(image->valueRange(), std::make_pair(0.0, 4.0));
    }
    Log::ScopedCapture capture;
    EXPECT_FALSE(MemImage::createUnfilled(ImageDescriptor(ThreeBytes, 3, 2, 1)));
    EXPECT_FALSE(MemImage::createUnfilled(ImageDescriptor(Float, 0, 2, 1)));
    EXPECT_EQ(capture.count("Cannot create an image", Log::Error), 2);
    EXPECT_THROW(TypedImage<double>(ImageDescriptor(Double, 2147483647, 2147483647, 2147483647, 4),
                                    TypedImage<double>::Unfilled{}),
                 std::bad_alloc);
}
