/*
 * Checks scalar leaves of expression trees: the descriptor they report, the names they get, and
 * how their constants are rounded for the shader. A naming pass is run either by calling
 * tagAndAssignNames with a TagMap and TagCounters or by evalString(true), which brings its own.
 * The pass leaves its result on the const node as name, prefix and ownsUniform, and
 * evalString(false) and uniformsOf read it from there, so they only say something useful after a
 * pass.
 */
#include <gtest/gtest.h>

#include <typeindex>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::TagCounters;
using internal::TagMap;

TEST(Scalar, DescribesOnePixelOfItsTypeCountsNoImagesAndRunsAnywhere) {
    Scalar<float> const f(2.5f);
    ImageDescriptor const d = f.imgDesc();
    EXPECT_EQ(d.pixelType, Float);
    EXPECT_EQ(d.dimensions(), Eigen::Vector3i(1, 1, 1));
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.spacing, Eigen::Vector3d::Ones());
    EXPECT_FALSE(d.isMetric);
    EXPECT_EQ(d.shift, 0.0);
    EXPECT_EQ(d.scale, 1.0);
    EXPECT_EQ(Scalar<int>(1).imgDesc().pixelType, Int);
    EXPECT_EQ(Scalar<double>(1).imgDesc().pixelType, Double);
    EXPECT_EQ(f.numImgs(), 0);
    EXPECT_EQ(f.deviceStrategy(), DeviceStrategyGpuWhenResident);
}

// The numbers run separately for each scalar type: the int between the two doubles gets 0 of its
// own and does not push the second double beyond 1. Map and counters must be shared by all three
// calls for this to hold.
TEST(Scalar, OnePassNamesEachScalarByTypeAndRunningNumber) {
    Scalar<double> const first(0.5);
    Scalar<int> const second(3);
    Scalar<double> const third(1.5);
    TagMap tags;
    TagCounters counters;
    for (internal::GlExprInterface const* s :
         std::initializer_list<internal::GlExprInterface const*>{&first, &second, &third})
        s->tagAndAssignNames(tags, counters, "");

    EXPECT_EQ(first.name, "scalard0");
    EXPECT_EQ(second.name, "scalari0");
    EXPECT_EQ(third.name, "scalard1");
    EXPECT_TRUE(first.ownsUniform && second.ownsUniform && third.ownsUniform);
    // A double is declared as a float uniform, so only its letter in the name tells it from a
    // Scalar<float>.
    EXPECT_EQ(uniformsOf(first) + uniformsOf(second) + uniformsOf(third),
              "uniform float scalard0;\nuniform int scalari0;\nuniform float scalard1;\n");
    EXPECT_EQ(first.evalString(false), "scalard0");
}

TEST(Scalar, CountersCarryOverFromThePass) {
    Scalar<float> const f(1.0f);
    TagMap tags;
    // Starting the counter at 3 imitates a pass that has already named three float scalars. The
    // scalar takes 3 and leaves 4 for the next one.
    TagCounters counters{{std::type_index(typeid(Scalar<float>)), 3}};
    f.tagAndAssignNames(tags, counters, "");
    EXPECT_EQ(f.name, "scalarf3");
    EXPECT_EQ((counters[std::type_index(typeid(Scalar<float>))]), 4);
}

TEST(Scalar, PrefixStartsTheName) {
    Scalar<double> const d(1.0);
    TagMap tags;
    TagCounters counters;
    d.tagAndAssignNames(tags, counters, "e");
    EXPECT_EQ(d.name, "escalard0");
    EXPECT_EQ(d.prefix, "e");
}

// Ownership decides who declares the uniform. A node met twice in one pass must not declare it
// twice, so the second visit keeps the name but clears ownsUniform, and uniformsOf then returns
// nothing.
TEST(Scalar, NamingTheSameScalarAgainWithTheSameMapGivesUpOwnership) {
    Scalar<double> const d(1.0);
    TagMap tags;
    TagCounters counters;
    d.tagAndAssignNames(tags, counters, "");
    d.tagAndAssignNames(tags, counters, "");
    EXPECT_EQ(d.name, "scalard0");
    EXPECT_FALSE(d.ownsUniform);
    EXPECT_EQ(uniformsOf(d), "");

    // The counters are still the old ones and only the map is new, so ownership follows the map
    // and not the numbering.
    TagMap fresh;
    d.tagAndAssignNames(fresh, counters, "");
    EXPECT_TRUE(d.ownsUniform);
}

TEST(Scalar, NeverNamedItIsUninitializedAndDeclaresNothing) {
    Scalar<int> const s(7);
    EXPECT_EQ(s.evalString(false), "uninitialized");
    EXPECT_EQ(uniformsOf(s), "");
    // The preset text shows that the call neither appends to the string nor clears it.
    std::string variables = "keep";
    s.getVariableDefinitionList(variables, {}, "");
    EXPECT_EQ(variables, "keep");
    EXPECT_TRUE(s.children().empty());

    // No explicit pass is needed here, because evalString(true) names the node itself before it
    // returns the text.
    EXPECT_EQ(s.evalString(true), "scalari0");
    EXPECT_TRUE(s.ownsUniform);
}

TEST(Scalar, CopyKeepsNamingStateButIsAUniformOfItsOwn) {
    Scalar<double> const d(2.0);
    TagMap tags;
    TagCounters counters;
    d.tagAndAssignNames(tags, counters, "p");
    Scalar<double> const copy(d);
    EXPECT_EQ(copy.name, "pscalard0");
    EXPECT_EQ(copy.prefix, "p");
    EXPECT_TRUE(copy.ownsUniform);
    EXPECT_EQ(copy.value, 2.0);

    // The map has seen d but not the copy, which counts as a node of its own. With d holding
    // number 0, the copy is renamed from pscalard0 to pscalard1 and goes on owning a uniform.
    copy.tagAndAssignNames(tags, counters, "p");
    EXPECT_EQ(copy.name, "pscalard1");
    EXPECT_TRUE(copy.ownsUniform);
}

// The shader holds the constant as a float, and 0.1 is not one: the nearest float lies slightly
// above it. For a pixel holding that float, x > 0.1 is true, but against the nearest float it
// would be false. Rounding down to the float below keeps it true.
TEST(Scalar, ComparisonsRoundTheirConstantsTowardTheSideThatKeepsTheResult) {
    using Rounding = internal::ConstantGl::Rounding;
    auto image = typedImage<float>(2, 1, 1, 1);
    Array<TypedImage<float>, float> const leaf(*image);
    auto const greater = leaf > 0.1;
    auto const less = leaf < 0.1;
    // Building these nodes by type fixes the scalar as the left operand, which mirrors the
    // direction the constant has to be rounded in.
    internal::BinaryOpTpl<ImgOps::greater, Scalar<double>, Array<TypedImage<float>, float>> const leftGreater(
        Scalar<double>(0.1), leaf, ImgOps::greater());
    internal::BinaryOpTpl<ImgOps::less, Scalar<double>, Array<TypedImage<float>, float>> const leftLess(
        Scalar<double>(0.1), leaf, ImgOps::less());
    auto const sum = leaf + Scalar<double>(0.1);
    for (internal::GlExprInterface const* node : std::initializer_list<internal::GlExprInterface const*>{
             &greater, &less, &leftGreater, &leftLess, &sum})
        node->evalString(true);
    EXPECT_EQ(greater.right().rounding(), Rounding::Downward);   // x > c: the float below c
    EXPECT_EQ(less.right().rounding(), Rounding::Upward);        // x < c: the float above c
    EXPECT_EQ(leftGreater.left().rounding(), Rounding::Upward);  // c > x is x < c
    EXPECT_EQ(leftLess.left().rounding(), Rounding::Downward);
    EXPECT_EQ(sum.right().rounding(), Rounding::Nearest);
    // Exact refers to the outcome of the comparison, since 0.1 itself has no float equal to it.
    EXPECT_TRUE(greater.right().reachesShaderExactly());

    // An int is compared as a float in GLSL: exact only up to 2^24.
    auto const bigInt = leaf > 16777217;
    auto const smallInt = leaf > 16777216;
    bigInt.evalString(true);
    smallInt.evalString(true);
    // The floats around 16777217 are 16777216 and 16777218, so neither can stand in for it as
    // itself, while 16777216 is a float.
    EXPECT_FALSE(bigInt.right().reachesShaderExactly());
    EXPECT_TRUE(smallInt.right().reachesShaderExactly());
    EXPECT_TRUE(Scalar<int>(16777217).reachesShaderExactly());  // in arithmetic it rounds as any value
}
