/*
 * Exercises the abs() expression node as a value, as a description and as shader text. Scalars and
 * image leaves serve as operands where values or types matter; ProbeExpr stands in where the test
 * must know the index and position an operand was asked for, or must choose its strategy and image
 * count. Apart from the value and the pixel type, the node is expected to hand on what its operand
 * reports.
 */
#include "imagemath/ImageMath.h"

#include "tests/imagemath/ImageMathFixtures.h"
#include "tests/imagemath/ProbeExpr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::UnaryOpTpl;

TEST(UnaryOp, AbsoluteValueKeepsNegativeZeroAndNaN) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (double const v : {-2.5, 2.5, -0.0, 0.0, nan}) {
        SCOPED_TRACE(v);
        auto const node = abs(Scalar<double>(v));
        double const result = internal::evaluate(node, 0, Eigen::Vector4i::Zero());
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(result));
        } else {
            // -0.0 compares equal to 0.0, so the sign bit needs its own check. It is expected for
            // -0.0 alone, the one input that `v < 0 ? -v : v` returns with its sign still set.
            EXPECT_EQ(result, v < 0 ? -v : v);
            EXPECT_EQ(std::signbit(result), std::signbit(v) && v == 0.0);
        }
    }
    EXPECT_EQ(ImgOps::abs().evalString("x"), "abs(x)");
}

TEST(UnaryOp, EvaluatesTheOperandAtTheSameIndexAndPosition) {
    ProbeExpr const probe(ImageDescriptor(Float, 2, 2, 1, 2), {-1.5, 4.0});
    auto const node = abs(probe);
    // Pixel (1, 1) with two interleaved channels has the elements (1 * 2 + 1) * 2 = 6 and 7; the
    // fourth position component is the channel.
    EXPECT_EQ(internal::evaluate(node, 6, Eigen::Vector4i(1, 1, 0, 0)), 1.5);
    EXPECT_EQ(internal::evaluate(node, 7, Eigen::Vector4i(1, 1, 0, 1)), 4.0);
    // The record sits behind a pointer, so the evaluations made through the node are visible from
    // the original probe.
    EXPECT_EQ(probe.record->indices.back(), 7);
    EXPECT_EQ(probe.record->positions.back(), Eigen::Vector4i(1, 1, 0, 1));
}

TEST(UnaryOp, DescriptorIsTheOperandsWithTheResultPixelType) {
    auto image = typedImage<float>(3, 2, 1, 3);
    Array<TypedImage<float>, float> const leaf(*image);
    auto const minus = leaf.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0) - leaf.xyz();
    auto const node = abs(minus);
    static_assert(
        std::is_same_v<decltype(node), UnaryOpTpl<ImgOps::abs, std::remove_const_t<decltype(minus)>> const>);
    // The full descriptors are compared, with only the pixel type replaced: the leaves are Float,
    // the result is Double.
    ImageDescriptor expected = minus.imgDesc();
    expected.pixelType = Double;
    EXPECT_EQ(node.imgDesc(), expected);
    EXPECT_EQ(node.imgDesc().channels, 3);
    EXPECT_EQ(node.resultPixelType(), Double);

    // An int scalar's absolute value is an int.
    EXPECT_EQ(abs(Scalar<int>(-3)).resultPixelType(), Int);
    EXPECT_EQ(internal::evaluate(abs(Scalar<int>(-3)), 0, Eigen::Vector4i::Zero()), 3);
}

TEST(UnaryOp, CopyKeepsTheStoredPixelTypeOfAnOperandOfRunTimeType) {
    // An operand of run-time type gives the node its pixel type when built; a copy keeps it.
    auto image = sharedImage(UnsignedShort);
    // With void as its value type the leaf carries no pixel type at compile time, so UnsignedShort
    // can only come from the image.
    Array<SharedImage, void> const leaf(*image);
    auto const node = abs(leaf);
    EXPECT_EQ(node.resultPixelType(), UnsignedShort);
    EXPECT_EQ(node.imgDesc().pixelType, UnsignedShort);
    auto const copy = node;
    EXPECT_EQ(copy.resultPixelType(), UnsignedShort);
}

TEST(UnaryOp, StrategyAndImageCountAreTheOperands) {
    for (DeviceStrategy const strategy :
         {DeviceStrategyProcessor, DeviceStrategyGpu, DeviceStrategyGpuWhenResident}) {
        ProbeExpr const probe(ImageDescriptor(Float, 2, 2), {}, strategy, 3);
        EXPECT_EQ(abs(probe).deviceStrategy(), strategy);
        EXPECT_EQ(abs(probe).numImgs(), 3);
    }
    EXPECT_EQ(abs(Scalar<float>(1.0f)).numImgs(), 0);
}

TEST(UnaryOp, GlHalfWrapsTheOperandTextAndForwardsEverythingElse) {
    auto const node = abs(Scalar<float>(-1.0f) - Scalar<float>(2.0f));
    EXPECT_EQ(node.evalString(false), "abs((uninitialized)-(uninitialized))");
    EXPECT_EQ(node.operandExpr().left().name, "uninitialized");

    // Passing true names the scalars in operand order before printing; passing false prints the
    // names they hold, which is why the unnamed text has to be checked first.
    EXPECT_EQ(node.evalString(true), "abs((scalarf0)-(scalarf1))");
    EXPECT_EQ(uniformsOf(node), "uniform float scalarf0;\nuniform float scalarf1;\n");
    EXPECT_EQ(variablesOf(node), "");

    internal::TagMap tags;
    internal::TagCounters counters;
    // Fresh tags and counters start the numbering at 0 again, and the prefix goes in front of the
    // new names, replacing those given above.
    node.tagAndAssignNames(tags, counters, "p");
    EXPECT_EQ(node.evalString(false), "abs((pscalarf0)-(pscalarf1))");
    EXPECT_EQ(tags.size(), 2u);

    internal::GlExprInterface const& constGl = node;
    ASSERT_EQ(constGl.children().size(), 1u);
    EXPECT_EQ(constGl.children()[0], static_cast<internal::GlExprInterface const*>(&node.operandExpr()));
    auto mutableNode = node;
    internal::GlExprInterface& gl = mutableNode;
    ASSERT_EQ(gl.children().size(), 1u);
    // The copied node must list its own operand. Had the copy kept a pointer to the first node's
    // operand, changes made through children() would reach the wrong tree.
    EXPECT_EQ(gl.children()[0], static_cast<internal::GlExprInterface*>(&mutableNode.operand()));
    EXPECT_FALSE(gl.setMagFilter(MagFilterLinear));
}
