/*
 * Checks how an `Array` leaf describes the image, image set or typed memory it stands on: device
 * strategy, pixel type, image count, texture settings and stored values. The tests put a leaf over
 * a container from the fixtures, and several then change the container or copy the leaf. That
 * separates what a leaf fixes when it is built from what it reads again at a call. A leaf points
 * at its container and does not own it, so each container is declared before its leaf and outlives
 * it.
 */
#include "imagemath/ImageMath.h"

#include "host/core/log/Log.h"
#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

struct StrategyCase {
    int pixelType;
    int channels;
    DeviceStrategy expected;
};

// The channel limit shows in the two UnsignedShort rows: four channels may use the GPU, five go to
// the processor. Double, Int and UnsignedInt go to the processor even with a single channel.
std::vector<StrategyCase> const strategyCases = {
    {Float, 1, DeviceStrategyGpuWhenResident},  {Double, 1, DeviceStrategyProcessor},
    {Int, 1, DeviceStrategyProcessor},          {UnsignedInt, 1, DeviceStrategyProcessor},
    {UnsignedShort, 4, DeviceStrategyGpuWhenResident}, {UnsignedShort, 5, DeviceStrategyProcessor},
    {Byte, 3, DeviceStrategyGpuWhenResident},   {UnsignedByte, 1, DeviceStrategyGpuWhenResident},
    {Short, 2, DeviceStrategyGpuWhenResident},  {HalfFloat, 1, DeviceStrategyGpuWhenResident},
};

}  // namespace

TEST(Array, StrategyFollowsChannelsAndPixelTypeOfTheImage) {
    for (auto const& c : strategyCases) {
        SCOPED_TRACE(pixelTypeName(c.pixelType));
        // The set leaf is declared `float` in every row, so the answer has to come from the
        // images: the Double row expects the processor although the leaf's own type is float.
        auto set = imageSet(2, c.pixelType, c.channels);
        EXPECT_EQ((Array<SharedImageSet, float>(*set).deviceStrategy()), c.expected);
        auto image = sharedImage(c.pixelType, c.channels);
        EXPECT_EQ((Array<SharedImage, void>(*image).deviceStrategy()), c.expected);
    }
}

TEST(Array, RuntimeTypedImageLeafReportsItsImagesDescriptor) {
    auto image = sharedImage(UnsignedByte, 1);
    Array<SharedImage, void> const leaf(*image);
    EXPECT_EQ(leaf.imgDesc().pixelType, UnsignedByte);
    EXPECT_EQ(leaf.imgDesc().width, 4);
    EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ(leaf.numImgs(), 1);
}

TEST(Array, SetLeafCountsTheImagesTheSetHoldsAtEachCall) {
    auto set = imageSet(3, Short);
    Array<SharedImageSet, short> const leaf(*set);
    EXPECT_EQ(leaf.numImgs(), 3);
    // Added after the leaf was built, so a count of 4 means the leaf asks the set each time and
    // stores no number.
    set->add(std::shared_ptr<SharedImage>(sharedImage(Short)));
    EXPECT_EQ(leaf.numImgs(), 4);

    auto memory = typedImage<short>(2, 2, 1, 1);
    EXPECT_EQ((Array<TypedImage<short>, short>(*memory).numImgs()), 1);
}

TEST(Array, MemoryLeafAndItsCopiesStartWithProcessorStrategyAndNoName) {
    auto memory = typedImage<float>(2, 2, 1, 1);
    Array<TypedImage<float>, float> leaf(*memory);
    EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategyProcessor);
    // The strategy and the name are both changed from their starting values first; otherwise the
    // copy below could not show that it starts afresh and takes over only the container.
    leaf.setDeviceStrategy(DeviceStrategyGpuWhenResident);
    leaf.evalString(true);
    ASSERT_EQ(leaf.name, "image0");

    Array<TypedImage<float>, float> const copy(leaf);
    EXPECT_EQ(copy.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(copy.name, "uninitialized");
    EXPECT_FALSE(copy.glFlag);
    EXPECT_EQ(copy.container, memory.get());
}

TEST(Array, CopyOfASetLeafWorksOutItsStrategyFromTheImagesNow) {
    auto set = imageSet(1, Float);
    Array<SharedImageSet, float> const leaf(*set, true, MagFilterLinear, WrapClampToBorder,
                                            Eigen::Vector4f(1, 2, 3, 4));
    ASSERT_EQ(leaf.deviceStrategy(), DeviceStrategyGpuWhenResident);
    // The leaf was built over a Float image and keeps the strategy it found then. The copy made
    // after this swap meets a Double image and so answers with the processor, while the texture
    // settings and the shift/scale flag carry over unchanged.
    set->replace(0, std::shared_ptr<SharedImage>(sharedImage(Double)));

    Array<SharedImageSet, float> const copy(leaf);
    EXPECT_EQ(copy.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ(copy.container, set.get());
    EXPECT_TRUE(copy.ignoreShiftScale);
    EXPECT_EQ(copy.magFilter, MagFilterLinear);
    EXPECT_EQ(copy.wrap, WrapClampToBorder);
    EXPECT_EQ(copy.borderColor, Eigen::Vector4f(1, 2, 3, 4));
}

TEST(Array, TextureSettingsReportWhetherTheyChanged) {
    auto image = sharedImage(Float);
    Array<SharedImage, float> leaf(*image);
    // The setters are called through the GL interface and return true only when the value differs
    // from the current one. The first call with MagFilterNearest or WrapClampToEdge returns false
    // because those are the defaults.
    internal::GlExprInterface& gl = leaf;
    EXPECT_FALSE(gl.setMagFilter(MagFilterNearest));
    EXPECT_TRUE(gl.setMagFilter(MagFilterLinear));
    EXPECT_EQ(leaf.magFilter, MagFilterLinear);
    EXPECT_FALSE(gl.setMagFilter(MagFilterLinear));

    EXPECT_FALSE(gl.setWrap(WrapClampToEdge));
    EXPECT_TRUE(gl.setWrap(WrapClampToBorder));
    EXPECT_EQ(leaf.wrap, WrapClampToBorder);
    EXPECT_FALSE(gl.setWrap(WrapClampToBorder));
    EXPECT_TRUE(gl.children().empty());
}

TEST(Array, StoredValuesAreReadThroughShiftAndScaleUnlessIgnored) {
    // The stored 110 has shift 10 and scale 2, and reads as 110 / 2 - 10 = 45: the scale is
    // divided out before the shift is subtracted. With the second constructor argument true the
    // raw 110 comes back.
    auto memory = typedImage<unsigned char>(1, 1, 1, 1, {110}, 10.0, 2.0);
    Eigen::Vector4i const origin = Eigen::Vector4i::Zero();
    EXPECT_DOUBLE_EQ(internal::evaluate(Array<TypedImage<unsigned char>, unsigned char>(*memory), 0, origin), 45.0);
    EXPECT_DOUBLE_EQ(internal::evaluate(Array<TypedImage<unsigned char>, unsigned char>(*memory, true), 0, origin),
                     110.0);
}

TEST(Array, SetLeafOverAnEmptySetWarnsInsteadOfFailing) {
    SharedImageSet empty;
    // The capture opens before the leaf is built, so that a warning given during construction is
    // caught as well.
    Log::ScopedCapture capture;
    Array<SharedImageSet, float> const leaf(empty);
    EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(leaf.numImgs(), 0);
    EXPECT_EQ(leaf.imgDesc().width, 0);
    EXPECT_TRUE(capture.contains("without images", Log::Warning));
}
