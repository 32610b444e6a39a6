/*
 * Checks what a cast node reports against what it computes. Descriptor, image count and device
 * strategy come from the operand unchanged, while the target type shows in the stored cast type
 * and in the evaluated value. The conversion rules are tested first on internal::castValue alone,
 * then through nested casts over a memory image.
 */
#include "imagemath/ImageMath.h"

#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

TEST(CastWrapper, DescriptorCountAndStrategyAreTheOperands) {
    auto set = imageSet(3, UnsignedShort);
    auto other = imageSet(5, UnsignedShort);
    Array<SharedImageSet, unsigned short> const leaf(*set);
    Array<SharedImageSet, unsigned short> const otherLeaf(*other);

    auto const rangeTest = cast<int>((leaf > 1.0) & (otherLeaf < 9.0));
    // The operands hold 3 and 5 images and the cast passes on the combined 5. Its pixel type stays
    // the comparison's UnsignedByte, although the values are cast to int.
    EXPECT_EQ(rangeTest.imgDesc().pixelType, UnsignedByte);
    EXPECT_EQ(rangeTest.numImgs(), 5);
    EXPECT_EQ(rangeTest.deviceStrategy(), DeviceStrategyGpuWhenResident);

    auto const converted = cast<float>(leaf);
    EXPECT_EQ(converted.imgDesc().pixelType, UnsignedShort);
    EXPECT_EQ(converted.imgDesc().width, 4);

    auto image = sharedImage(UnsignedShort);
    EXPECT_EQ(cast<int>((Array<SharedImage, unsigned short>(*image) > 1.0)).numImgs(), 1);
    auto doubles = sharedImage(Double);
    EXPECT_EQ(cast<float>(Array<SharedImage, double>(*doubles)).deviceStrategy(), DeviceStrategyProcessor);
}

TEST(CastWrapper, CastTypeIsFixedByTheValueTypeAndKeptByCopies) {
    auto image = sharedImage(Float);
    Array<SharedImage, void> const leaf(*image);
    EXPECT_EQ(cast<int>(leaf).storedCastType(), internal::CastWrapperGl::CastToInt);
    EXPECT_EQ(cast<float>(leaf).storedCastType(), internal::CastWrapperGl::CastToFloat);
    auto const toBytes = cast<unsigned char>(leaf);
    auto const copy = toBytes;
    EXPECT_EQ(copy.storedCastType(), internal::CastWrapperGl::CastToUnsignedChar);
    EXPECT_EQ(copy.children().size(), 1u);
    // Both accessors must reach the same operand object inside the copy.
    EXPECT_EQ(&copy.operand().exprInterface(), static_cast<ExprInterface const*>(&copy.operandExpr()));
}

TEST(CastWrapper, UnsignedByteConversionTruncatesAndKeepsTheLowBits) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        unsigned char expected;
    };
    // The fraction is dropped, then the low eight bits are kept: 300.7 gives 300 - 256 = 44, and
    // -1.5 gives -1, which wraps to 255. C++ leaves a direct conversion undefined when the
    // truncated value does not fit, so callers depend on castValue for these results.
    for (Case c : {Case{255.9f, 255}, Case{300.7f, 44}, Case{-1.5f, 255}, Case{nan, 0}, Case{3e9f, 0},
                   Case{-3e9f, 0}, Case{0.99f, 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(internal::castValue<unsigned char>(c.value), c.expected);
    }
    EXPECT_EQ(internal::castValue<int>(true), 1);
    EXPECT_EQ(internal::castValue<int>(-2.7), -2);
    EXPECT_EQ(internal::castValue<float>(0.1), 0.1f);
}

TEST(CastWrapper, ProcessorValueConvertsTheOperandsValue) {
    auto image = typedImage<float>(2, 1, 1, 1, {300.7, -1.5});
    Array<TypedImage<float>, float> const leaf(*image);
    Eigen::Vector4i const p = Eigen::Vector4i::Zero();
    auto const bytes = cast<unsigned char>(cast<float>(leaf));
    // The position stays at zero while the index moves from 0 to 1, so the leaf finds its pixel by
    // index.
    EXPECT_EQ(internal::evaluate(bytes, 0, p), 44);
    EXPECT_EQ(internal::evaluate(bytes, 1, p), 255);
}
