/*
 * Checks the operators and functions that build expression trees: which node type each one
 * returns, how plain numbers are wrapped as scalars, and that operands are copied into the node.
 * The types are pinned at compile time with `static_assert`, so a builder that returns another
 * type stops the build instead of failing a test. The run-time checks compare addresses and
 * containers: a copied leaf is a new object that still points at the same images.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::BinaryOpTpl;

namespace {

using ShortSetLeaf = Array<SharedImageSet, short, false>;

// Tells at compile time whether `L < V` is a valid expression. This general case answers no and is
// used whenever the specialisation below drops out.
template <typename L, typename V, typename = void>
struct HasLess : std::false_type {};
// Chosen only if the comparison compiles; otherwise the substitution fails silently and the
// general case stands.
template <typename L, typename V>
struct HasLess<L, V, std::void_t<decltype(std::declval<L const&>() < std::declval<V>())>> : std::true_type {};

}  // namespace

TEST(Builders, GreaterWrapsTheNumberAsAnUnnamedScalarBesideACopyOfTheLeaf) {
    auto set = imageSet(2, Short);
    ShortSetLeaf const leaf(*set);
    auto const node = leaf > 0.5;
    static_assert(
        std::is_same_v<decltype(node), BinaryOpTpl<ImgOps::greater, ShortSetLeaf, Scalar<double>> const>);
    EXPECT_EQ(node.resultPixelType(), UnsignedByte);
    EXPECT_EQ(node.right().value, 0.5);
    // A scalar made from a plain number has no name, no prefix and no uniform of its own until the
    // tree is evaluated to a string.
    EXPECT_EQ(node.right().name, "uninitialized");
    EXPECT_EQ(node.right().prefix, "");
    EXPECT_FALSE(node.right().ownsUniform);
    EXPECT_NE(&node.left(), &leaf);
    EXPECT_EQ(node.left().container, set.get());
}

TEST(Builders, LessTakesTheNumbersOwnTypeAndOnlyNumbers) {
    auto set = imageSet(1, Short);
    ShortSetLeaf const leaf(*set);
    static_assert(std::is_same_v<decltype(leaf < 3), BinaryOpTpl<ImgOps::less, ShortSetLeaf, Scalar<int>>>);
    static_assert(HasLess<ShortSetLeaf, double>::value);
    // The operator must be ruled out by its signature. If it accepted a string and failed only
    // inside its body, this trait would still say yes.
    static_assert(!HasLess<ShortSetLeaf, std::string>::value);
    EXPECT_EQ((leaf < 3).right().value, 3);
}

TEST(Builders, TwoComparisonsHoldIndependentCopiesOfTheLeaf) {
    auto set = imageSet(1, Float);
    Array<SharedImageSet, float> const leaf(*set);
    auto const range = (leaf > 1.0) & (leaf < 2.0);
    static_assert(
        std::is_same_v<
            decltype(range),
            BinaryOpTpl<ImgOps::binaryAnd,
                        BinaryOpTpl<ImgOps::greater, Array<SharedImageSet, float>, Scalar<double>>,
                        BinaryOpTpl<ImgOps::less, Array<SharedImageSet, float>, Scalar<double>>> const>);
    // Both comparisons were written with the same `leaf`, yet each holds its own copy; only the
    // container behind them is shared.
    EXPECT_NE(&range.left().left(), &range.right().left());
    EXPECT_EQ(range.left().left().container, range.right().left().container);

    // Evaluating the tree names its leaves from left to right. Because the copies are separate
    // objects, the same image gets two names, image0 and image1, and the original leaf stays
    // unnamed.
    range.evalString(true);
    EXPECT_EQ(range.left().left().name, "image0");
    EXPECT_EQ(range.right().left().name, "image1");
    EXPECT_EQ(leaf.name, "uninitialized");
}

TEST(Builders, OperandsKeepTheWrittenOrderAndStayUsable) {
    Scalar<int> const label(5);
    Scalar<int> const offset(1);
    // The order matters for operators such as minus and divide; the two different values show that
    // left and right are not swapped.
    auto const sum = offset + label;
    EXPECT_EQ(sum.left().value, 1);
    EXPECT_EQ(sum.right().value, 5);
    EXPECT_NE(&sum.left().value, &offset.value);

    auto image = sharedImage(Float);
    Array<SharedImage, void> const a(*image);
    static_assert(
        std::is_same_v<decltype(cast<float>(a) - cast<float>(a)),
                       BinaryOpTpl<ImgOps::minus, internal::CastWrapperTpl<Array<SharedImage, void>, float>,
                                   internal::CastWrapperTpl<Array<SharedImage, void>, float>>>);
    static_assert(std::is_same_v<decltype(max(a, 0.0f)),
                                 BinaryOpTpl<ImgOps::max, Array<SharedImage, void>, Scalar<float>>>);
    static_assert(
        std::is_same_v<decltype(a * a),
                       BinaryOpTpl<ImgOps::mult, Array<SharedImage, void>, Array<SharedImage, void>>>);
    static_assert(std::is_same_v<decltype(a / 2.0),
                                 BinaryOpTpl<ImgOps::divide, Array<SharedImage, void>, Scalar<double>>>);
    auto const product = a * a;
    EXPECT_EQ(a.container, product.left().container);
    // Using `a` as an operand several times has left it as it was, so it can go into further
    // trees.
    EXPECT_EQ(a.deviceStrategy(), DeviceStrategyGpuWhenResident);
}

TEST(Builders, MaximumOverPixelsReducesACopyOfTheTreePerChannel) {
    // Two channels; the tree is |x - 5|, so channel 0 peaks at the 0 and channel 1 at the 12.
    auto image = typedImage<short>(3, 1, 1, 2, {0, 7, 4, 12, 9, 6});
    // The values are interleaved by channel, so the pixels are (0, 7), (4, 12) and (9, 6). The
    // distances from 5 are 5, 1, 4 in channel 0 and 2, 7, 1 in channel 1, which puts the maxima 5
    // at x = 0 and 7 at x = 1.
    Array<TypedImage<short>, short> const leaf(*image);
    auto const difference = abs(leaf - Scalar<int>(5));
    auto const reduction = maxOverPixels(difference);
    static_assert(
        std::is_same_v<decltype(reduction),
                       internal::ReductionWrapperTpl<ImgOps::max, std::decay_t<decltype(difference)>> const>);
    // Receives one position per channel, in channel order. Passing nullptr instead, as further
    // down, leaves the positions out and gives the same maxima.
    std::vector<Eigen::Vector4i> positions;
    Eigen::VectorXd const maxima = reduction.eval(&positions);
    ASSERT_EQ(maxima.size(), 2);
    EXPECT_EQ(maxima[0], 5.0);
    EXPECT_EQ(maxima[1], 7.0);
    EXPECT_EQ(positions, (std::vector<Eigen::Vector4i>{{0, 0, 0, 0}, {1, 0, 0, 0}}));
    EXPECT_EQ(reduction.eval(nullptr), maxima);
    // The reduction holds its own copy: the builder's argument is untouched and still usable.
    EXPECT_NE(&reduction.operand(), static_cast<internal::GlExprInterface const*>(&difference));
    EXPECT_EQ(difference.operandExpr().left().container, image.get());
}
