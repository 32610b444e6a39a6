/*
 * Checks how convertToMemImgExpr turns an expression tree into one over typed memory images for a
 * given output pixel type. Leaves whose pixel type is known only at run time take the output type,
 * leaves with a fixed type keep theirs, and the nodes above are rebuilt around the converted
 * operands. Static asserts fix the resulting types, while pointer comparisons show that converted
 * leaves refer to the existing pixel memory.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

TEST(MemConversion, RunTimeLeavesTakeTheOutputTypeAndFixedLeavesKeepTheirs) {
    auto shorts = sharedImage(Short);
    Array<SharedImage, void> const runTime(*shorts, true, MagFilterLinear, WrapClampToBorder,
                                           Eigen::Vector4f(1, 2, 3, 4));
    auto const matching = runTime.convertToMemImgExpr<short>();
    static_assert(std::is_same_v<std::decay_t<decltype(matching)>, Array<TypedImage<short>, short>>);
    EXPECT_EQ(static_cast<MemImage*>(matching.container), shorts->mem());
    // The settings passed to the constructor must survive the conversion, but the name does not:
    // the new leaf starts out as "uninitialized".
    EXPECT_TRUE(matching.ignoreShiftScale);
    EXPECT_EQ(matching.magFilter, MagFilterLinear);
    EXPECT_EQ(matching.wrap, WrapClampToBorder);
    EXPECT_EQ(matching.borderColor, Eigen::Vector4f(1, 2, 3, 4));
    EXPECT_EQ(matching.deviceStrategy(), runTime.deviceStrategy());
    EXPECT_EQ(matching.name, "uninitialized");
    // The image holds shorts, so a conversion for float finds no matching typed image and leaves
    // the container null.
    EXPECT_EQ(runTime.convertToMemImgExpr<float>().container, nullptr);

    auto bytes = sharedImage(UnsignedByte);
    Array<SharedImage, unsigned char> const fixed(*bytes);
    auto const forDouble = fixed.convertToMemImgExpr<double>();
    static_assert(
        std::is_same_v<std::decay_t<decltype(forDouble)>, Array<TypedImage<unsigned char>, unsigned char>>);
    // The output type is double, yet the leaf still points at the unsigned char pixels, because
    // its own type is fixed.
    EXPECT_EQ(static_cast<MemImage*>(forDouble.container), bytes->mem());
}

TEST(MemConversion, RebuiltNodesHoldLeafCopiesOfStrategyZeroAndScalarsKeepTheirNames) {
    auto x = sharedImage(Float);
    auto label = sharedImage(UnsignedByte);
    Array<SharedImage, float> const xLeaf(*x);
    Array<SharedImage, unsigned char> const labelLeaf(*label);
    auto const labelling = labelLeaf + Scalar<int>(2) * cast<int>((xLeaf > 1.0) & (xLeaf < 4.0));
    // The returned text is not needed. The call comes before the conversion so that the scalar's
    // name can be compared afterwards.
    labelling.evalString(true);
    auto const converted = labelling.convertToMemImgExpr<unsigned short>();
    EXPECT_EQ(converted.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(converted.resultPixelType(), labelling.resultPixelType());
    // The right operand of the sum is the product, and its left operand is the scalar 2.
    EXPECT_EQ(converted.right().left().name, labelling.right().left().name);
    EXPECT_EQ(converted.right().left().value, 2);
    EXPECT_EQ(static_cast<MemImage*>(converted.left().container), label->mem());
    EXPECT_EQ(converted.left().name, "uninitialized");
    // The same tree for every output type.
    static_assert(std::is_same_v<decltype(labelling.convertToMemImgExpr<char>()),
                                 decltype(labelling.convertToMemImgExpr<double>())>);
}

TEST(MemConversion, ChannelViewsAndCoordinatesAreRebuiltFromTheirInputs) {
    auto input = sharedImage(UnsignedShort);
    auto mask = typedImage<unsigned char>(4, 3, 1, 1);
    auto const coordinates = makeCoordinates(*input, CoordinateIndex).channels({0, 0, 0});
    auto const converted = coordinates.convertToMemImgExpr<int>();
    static_assert(
        std::is_same_v<std::decay_t<decltype(converted.operandExpr())>, Coordinates<TypedImage<int> const>>);
    EXPECT_EQ(converted.channelList(), (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(converted.operandExpr().name, "uninitialized");
    Eigen::Vector4i const position(3, 2, 0, 0);
    // The rebuilt view must give the same value as the original at a pixel, here the last one of
    // the 4 x 3 slice.
    EXPECT_EQ(internal::evaluate(converted, 0, position), internal::evaluate(coordinates, 0, position));

    auto const maskView = Array<TypedImage<unsigned char>, unsigned char>(*mask).channels({0});
    auto const maskCopy = maskView.convertToMemImgExpr<float>();
    // This leaf already reads a typed memory image, so converting it for float keeps the same
    // container.
    EXPECT_EQ(maskCopy.operandExpr().container, mask.get());
    EXPECT_EQ(maskCopy.channelList(), (std::vector<std::size_t>{0}));
}
