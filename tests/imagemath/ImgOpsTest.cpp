/*
 * Checks the operator functors in their two roles: as text builders that splice operand strings
 * into GLSL, and as function objects applied to C++ values. The text tests compare whole strings,
 * so a changed space or bracket fails them. The value tests fix result types at compile time and
 * edge results, such as wrapped integers and NaN, at run time. No state is shared between the
 * tests.
 */
#include "imagemath/ImgOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Kalvenor::ImageMath;

namespace {

struct TextCase {
    std::shared_ptr<ImgOps::BinaryImgOpGl> op;
    std::string expected;
};

}  // namespace

TEST(ImgOps, BinaryTextsAreExactlyTheLiteralPiecesAroundTheOperands) {
    std::vector<TextCase> const cases = {
        {std::make_shared<ImgOps::add>(), "(A)+(B)"},
        {std::make_shared<ImgOps::minus>(), "(A)-(B)"},
        {std::make_shared<ImgOps::mult>(), "(A)*(B)"},
        {std::make_shared<ImgOps::divide>(), "(A)/(B)"},
        {std::make_shared<ImgOps::max>(), "max((A), (B))"},
        {std::make_shared<ImgOps::binaryAnd>(), "(A) && (B)"},
        {std::make_shared<ImgOps::greater>(), "greaterThan((A), (B))"},
        {std::make_shared<ImgOps::less>(), "lessThan((A), (B))"},
        {std::make_shared<ImgOps::length>(), "length( A)"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.op->evalString("A", "B"), c.expected);
}

TEST(ImgOps, EmptyOperandTextsStayEmptyAndLengthIgnoresItsSecondArgument) {
    EXPECT_EQ(ImgOps::add().evalString("", ""), "()+()");
    EXPECT_EQ(ImgOps::length().evalString("v", ""), "length( v)");
    EXPECT_EQ(ImgOps::length().evalString("v", "anything"), "length( v)");
    EXPECT_EQ(ImgOps::abs().evalString("x"), "abs(x)");
}

TEST(ImgOps, TextFormsSayHowTheOperandsMustBeShaped) {
    using Form = ImgOps::BinaryImgOpGl::TextForm;
    EXPECT_EQ(ImgOps::add().textForm(), Form::Operator);
    EXPECT_EQ(ImgOps::divide().textForm(), Form::Operator);
    EXPECT_EQ(ImgOps::max().textForm(), Form::VectorFunction);
    // GLSL defines greaterThan and lessThan for vectors only and && for scalar bools only, so text
    // from the two groups needs differently shaped operands.
    EXPECT_EQ(ImgOps::greater().textForm(), Form::VectorFunction);
    EXPECT_EQ(ImgOps::less().textForm(), Form::VectorFunction);
    EXPECT_EQ(ImgOps::binaryAnd().textForm(), Form::ScalarLogic);
}

TEST(ImgOps, ArithmeticUsesTheCommonTypeAndIntegersWrap) {
    EXPECT_DOUBLE_EQ(ImgOps::add()(2, 0.5), 2.5);
    static_assert(std::is_same_v<decltype(ImgOps::mult()(2, 3)), int>);
    static_assert(std::is_same_v<decltype(ImgOps::minus()(2.0f, 1.0f)), float>);
    static_assert(std::is_same_v<decltype(ImgOps::add()(1.0f, 1.0)), double>);
    // 65536 * 65536 is 2^32, which leaves 0 in 32 bits. Plain signed overflow is undefined in C++,
    // so the functors must wrap by a defined route.
    EXPECT_EQ(ImgOps::mult()(65536, 65536), 0);
    EXPECT_EQ(ImgOps::add()(std::numeric_limits<int>::max(), 1), std::numeric_limits<int>::min());
    // Integer operands are divided as floating-point numbers: 7 / 2 keeps its half, and 1 / 0
    // gives infinity instead of an integer division by zero.
    EXPECT_DOUBLE_EQ(ImgOps::divide()(7, 2), 3.5);
    EXPECT_TRUE(std::isinf(ImgOps::divide()(1, 0)));
}

TEST(ImgOps, MaxKeepsTheLeftOperandUnlessItIsSmaller) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(ImgOps::max()(1.0, 2.0), 2.0);
    EXPECT_EQ(ImgOps::max()(3.0, 2.0), 3.0);
    // A comparison with NaN is false, so the left operand stays. The result therefore depends on
    // operand order: NaN on the left survives, NaN on the right is dropped.
    EXPECT_TRUE(std::isnan(ImgOps::max()(nan, 2.0)));
    EXPECT_EQ(ImgOps::max()(2.0, nan), 2.0);
}

TEST(ImgOps, ComparisonsAndConjunctionGiveTruthValues) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(ImgOps::greater()(2.0, 1));
    EXPECT_FALSE(ImgOps::greater()(1.0, 1.0));
    EXPECT_FALSE(ImgOps::greater()(nan, 0.0));
    EXPECT_FALSE(ImgOps::less()(0.0, nan));
    EXPECT_TRUE(ImgOps::less()(-1, 0.5));
    EXPECT_EQ(ImgOps::binaryAnd()(true, true), 1);
    EXPECT_EQ(ImgOps::binaryAnd()(true, false), 0);
    EXPECT_EQ(ImgOps::binaryAnd()(0, 1), 0);
}

TEST(ImgOps, AbsKeepsNegativeZeroAndNaN) {
    EXPECT_EQ(ImgOps::abs()(-2.5), 2.5);
    EXPECT_EQ(ImgOps::abs()(-3), 3);
    double const negativeZero = ImgOps::abs()(-0.0);
    // -0.0 == 0.0 is true, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(negativeZero));
    EXPECT_TRUE(std::isnan(ImgOps::abs()(std::numeric_limits<double>::quiet_NaN())));
}
