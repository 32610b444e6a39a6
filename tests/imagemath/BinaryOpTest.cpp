/*
 * Checks what a binary node works out from its two operands: result pixel type, image count,
 * device strategy, access to the operands and the value at a pixel. Most tests build small trees
 * with the operators and ask the top node, whose answers are combined from the leaves upwards.
 * Nodes hold copies of their operands, so what is set on a leaf and what is found when it is
 * copied are different things, and some tests turn on that.
 */
#include "imagemath/ImageMath.h"

#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::BinaryOpTpl;

namespace {

/// A `minus` node over two memory leaves of type T, for the result pixel type.
template <typename T>
int memoryDifferencePixelType() {
    // Both operands have the same type T, so a Double result cannot come from mixing two different
    // types.
    auto a = typedImage<T>(2, 2, 1, 1);
    auto b = typedImage<T>(2, 2, 1, 1);
    return (MemoryLeaf<T>(*a) - MemoryLeaf<T>(*b)).resultPixelType();
}

}  // namespace

TEST(BinaryOp, ComparisonsYieldUnsignedBytesWhateverTheOperands) {
    auto image = typedImage<double>(3, 2, 1, 1);
    MemoryLeaf<double> const leaf(*image);
    auto const greater = leaf > 0.5;
    EXPECT_EQ(greater.resultPixelType(), UnsignedByte);
    // The descriptor has to agree with the result type, yet keep the operand's size: the image is
    // double and 3 wide, the result is UnsignedByte and still 3 wide.
    EXPECT_EQ(greater.imgDesc().pixelType, UnsignedByte);
    EXPECT_EQ(greater.imgDesc().width, 3);
    EXPECT_EQ((leaf < 2).resultPixelType(), UnsignedByte);
    EXPECT_EQ(((leaf > 0.5) & (leaf < 2.0)).resultPixelType(), UnsignedByte);
}

TEST(BinaryOp, RuntimeTypedLeftOperandGivesItsImagesPixelType) {
    auto u16 = sharedImage(UnsignedShort);
    auto f32 = sharedImage(Float);
    Array<SharedImage, void> const left(*u16);
    Array<SharedImage, void> const right(*f32);
    // The same two images are subtracted in both orders: the left operand alone decides, with no
    // promotion to the wider type, so UnsignedShort minus Float stays UnsignedShort.
    EXPECT_EQ((left - right).resultPixelType(), UnsignedShort);
    EXPECT_EQ((right - left).resultPixelType(), Float);
}

TEST(BinaryOp, MemoryLeavesCombineAsDoublesForEveryPixelType) {
    EXPECT_EQ(memoryDifferencePixelType<char>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<unsigned char>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<short>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<unsigned short>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<int>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<unsigned int>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<float>(), Double);
    EXPECT_EQ(memoryDifferencePixelType<double>(), Double);
}

TEST(BinaryOp, ClusteringLabelStepsGiveIntThenDouble) {
    auto input = imageSet(2, UnsignedShort);
    auto labels = imageSet(2, UnsignedByte);
    Array<SharedImageSet, unsigned short> const leaf(*input);
    Array<SharedImageSet, unsigned char> const labelLeaf(*labels);
    // The comparisons and their `&` give bytes; the cast makes them int, which is what lets the
    // int scalars below keep the tree at Int. Adding the unsigned char label leaf to the same
    // product gives Double instead.
    auto const range = cast<int>((leaf > 10.0) & (leaf < 20.0));
    auto const product = Scalar<int>(3) * range;
    EXPECT_EQ(product.resultPixelType(), Int);
    EXPECT_EQ((Scalar<int>(1) + product).resultPixelType(), Int);
    EXPECT_EQ((labelLeaf + product).resultPixelType(), Double);
    EXPECT_EQ((leaf / 2.0).resultPixelType(), Double);
}

TEST(BinaryOp, VesselStepsStayFloat) {
    auto a = sharedImage(Short);
    auto b = sharedImage(Short);
    auto const difference = cast<float>(Array<SharedImage, void>(*a)) - cast<float>(Array<SharedImage, void>(*b));
    EXPECT_EQ(difference.resultPixelType(), Float);
    // The limit is written `0.0f` because a number enters the tree with its own type; here both
    // operands are float and the result stays Float.
    EXPECT_EQ(max(difference, 0.0f).resultPixelType(), Float);
}

TEST(BinaryOp, ImageCountIsTheLargerOfTheOperands) {
    auto five = imageSet(5, Float);
    auto three = imageSet(3, Float);
    SharedImageSet empty;
    Array<SharedImageSet, float> const fiveLeaf(*five);
    // A scalar counts as 0 images, so it never raises or lowers the count of the other operand:
    // max(5, 0) = 5. Two scalars, or an empty set beside a scalar, therefore give 0.
    EXPECT_EQ((fiveLeaf + Scalar<double>(1)).numImgs(), 5);
    EXPECT_EQ((Array<SharedImageSet, float>(*three) + fiveLeaf).numImgs(), 5);
    auto m = typedImage<float>(2, 2, 1, 1);
    EXPECT_EQ((MemoryLeaf<float>(*m) - MemoryLeaf<float>(*m)).numImgs(), 1);
    EXPECT_EQ((Scalar<int>(1) + Scalar<int>(2)).numImgs(), 0);
    EXPECT_EQ((Array<SharedImageSet, float>(empty) > 1.0).numImgs(), 0);
}

TEST(BinaryOp, StrategyIsTheSmallerOfTheOperands) {
    auto gpuImage = sharedImage(Float);
    auto cpuImage = sharedImage(Double);
    Array<SharedImage, float> const gpu(*gpuImage);
    Array<SharedImage, double> const cpu(*cpuImage);
    EXPECT_EQ((cpu > 1.0).deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ((gpu > 1.0).deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ((gpu + cpu).deviceStrategy(), DeviceStrategyProcessor);
    // Scalars report DeviceStrategyGpuWhenResident, so a number beside a GPU leaf does not pull
    // the node down to the processor.
    EXPECT_EQ((Scalar<int>(1) + Scalar<double>(2)).deviceStrategy(), DeviceStrategyGpuWhenResident);

    // Operands are copied by re-running their constructors, so a strategy set on a leaf afterwards
    // is not carried into the node: the copy works it out from its image again.
    Array<SharedImage, float> forced(*gpuImage);
    forced.setDeviceStrategy(DeviceStrategyGpu);
    EXPECT_EQ(forced.deviceStrategy(), DeviceStrategyGpu);
    EXPECT_EQ((forced + gpu).deviceStrategy(), DeviceStrategyGpuWhenResident);
}

TEST(BinaryOp, AccessorsLeadToTheOperandsGlHalvesAndBack) {
    auto image = typedImage<float>(4, 4, 1, 2);
    MemoryLeaf<float> const leaf(*image);
    auto const inner = leaf + Scalar<double>(1.0);
    auto outer = inner * leaf;
    // Seen through the untyped base, the operands are reachable only as GL halves;
    // `exprInterface()` leads from there to the other half of the same object. The addresses are
    // compared after a cast to the matching base, since the two bases of one object need not share
    // an address.
    internal::BinaryOpBase const& node = outer;

    internal::GlExprInterface const& left = node.lhs();
    EXPECT_EQ(&left, static_cast<internal::GlExprInterface const*>(&outer.left()));
    ExprInterface const& leftExpr = left.exprInterface();
    EXPECT_EQ(&leftExpr, static_cast<ExprInterface const*>(&outer.left()));
    EXPECT_EQ(leftExpr.imgDesc(), outer.left().imgDesc());
    EXPECT_EQ(leftExpr.imgDesc().channels, 2);
    EXPECT_EQ(outer.imgDesc().width, 4);
    EXPECT_EQ(dynamic_cast<ImgOps::mult const*>(&node.op()) != nullptr, true);

    // The children are the node's own operands, left before right, and not further copies: the
    // addresses must match those of `lhs()` and `rhs()`.
    std::vector<internal::GlExprInterface*> const children = outer.children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], &outer.lhs());
    EXPECT_EQ(children[1], &outer.rhs());
}

TEST(BinaryOp, CopyTakesTheRuntimePixelTypeAtTheTimeOfTheCopy) {
    auto set = imageSet(1, UnsignedShort);
    SharedImage& frame = *set->get(0);
    Array<SharedImage, void> const leaf(frame);
    auto const node = leaf - leaf;
    ASSERT_EQ(node.resultPixelType(), UnsignedShort);

    set->replace(0, std::shared_ptr<SharedImage>(sharedImage(Float)));
    // This leaf is built after the swap, so `later` and its copy find a Float image. `node` was
    // built before it and goes on answering UnsignedShort.
    Array<SharedImage, void> const replaced(*set->get(0));
    auto const later = replaced - replaced;
    auto const copy = later;
    EXPECT_EQ(copy.resultPixelType(), Float);
    EXPECT_EQ(node.resultPixelType(), UnsignedShort);
}

TEST(BinaryOp, ProcessorValueAppliesTheFunctorInTheOperandsTypes) {
    auto image = typedImage<short>(3, 1, 1, 1, {5, 15, 25});
    MemoryLeaf<short> const leaf(*image);
    // Only the middle pixel lies between 10 and 20. For 5 and 25 the range is 0, giving 1 + 7 * 0
    // = 1; for 15 it is 1, giving 1 + 7 * 1 = 8.
    auto const labelling = Scalar<int>(1) + Scalar<int>(7) * cast<int>((leaf > 10.0) & (leaf < 20.0));
    Eigen::Vector4i const p = Eigen::Vector4i::Zero();
    // The value has the C++ type int, so the labelling is computed in whole numbers and not
    // rounded back from a double.
    static_assert(std::is_same_v<decltype(internal::evaluate(labelling, 0, p)), int>);
    EXPECT_EQ(internal::evaluate(labelling, 0, p), 1);
    EXPECT_EQ(internal::evaluate(labelling, 1, p), 8);
    EXPECT_EQ(internal::evaluate(labelling, 2, p), 1);
    // The short 15 divided by the double 2.0 gives 7.5, where an integer division would have given
    // 7.
    EXPECT_DOUBLE_EQ(internal::evaluate(leaf / 2.0, 1, p), 7.5);
    EXPECT_FLOAT_EQ(internal::evaluate(max(cast<float>(leaf) - cast<float>(leaf), 3.0f), 0, p), 3.0f);
}
