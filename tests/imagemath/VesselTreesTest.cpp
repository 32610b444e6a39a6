/*
 * Builds the clamped difference of two images and the bare difference, and checks the types,
 * strategies, names and texts of their nodes without evaluating a pixel. The tests walk down from
 * the byte cast with operandExpr(), left() and right() to the leaves. Two kinds of leaf are
 * compared: leaves over shared images, whose pixel type is known only at run time, and leaves over
 * typed memory images, whose pixel type is part of the C++ type. The two kinds differ in the
 * result type of a difference and in the device strategy.
 */
#include "imagemath/ImageMath.h"

#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::BinaryOpTpl;
using internal::CastWrapperTpl;

namespace {

using RunTimeLeaf = Array<SharedImage, void, false>;

/// The two vessel trees over leaves of type X.
template <typename X>
auto clampedDifference(X const& a, X const& b, float clamp = 0.0f) {
    // The clamp has to sit inside the byte cast: with the default clamp, 1 - 5 = -4 becomes 0,
    // whereas casting first would wrap it to 252. The inner casts make the subtraction work on
    // floats whatever the leaves hold.
    return cast<unsigned char>(max(cast<float>(a) - cast<float>(b), clamp));
}

// This alias and the next three spell the type of clampedDifference() from the innermost node
// outwards. A change to that function's nesting must be repeated here, or the static_asserts stop
// compiling.
template <typename X>
using FloatCast = CastWrapperTpl<X, float>;
template <typename X>
using DifferenceNode = BinaryOpTpl<ImgOps::minus, FloatCast<X>, FloatCast<X>>;
template <typename X>
using ClampNode = BinaryOpTpl<ImgOps::max, DifferenceNode<X>, Scalar<float>>;
template <typename X>
using ByteCast = CastWrapperTpl<ClampNode<X>, unsigned char>;

// No argument carries T, so callers name the pixel type explicitly.
template <typename T>
void expectMemoryTreesAreDoubleAndProcessorOnly() {
    using Leaf = Array<TypedImage<T>, T, false>;
    auto a = typedImage<T>(4, 3, 1, 1);
    auto b = typedImage<T>(4, 3, 1, 1);
    Leaf const left(*a);
    Leaf const right(*b);
    auto const clamped = clampedDifference(left, right);
    // The variable is declared `auto const`, so decltype includes the const and the expected type
    // needs it too.
    static_assert(std::is_same_v<decltype(clamped), ByteCast<Leaf> const>);
    EXPECT_EQ(clamped.operandExpr().resultPixelType(), Float);
    EXPECT_EQ(clamped.operandExpr().left().resultPixelType(), Float);
    // The outer node casts to unsigned char, yet its descriptor shows the Float of the max node
    // below it.
    EXPECT_EQ(clamped.imgDesc().pixelType, Float);
    EXPECT_EQ(clamped.deviceStrategy(), DeviceStrategyProcessor);
    // The tree reads two images but reports 1, so numImgs() is not a sum over the leaves.
    EXPECT_EQ(clamped.numImgs(), 1);

    auto const difference = left - right;
    // Without the float casts, typed leaves give Double for each T used here, float and char
    // alike.
    EXPECT_EQ(difference.resultPixelType(), Double);
    EXPECT_EQ(difference.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(difference.numImgs(), 1);
}

}  // namespace

TEST(VesselTrees, StrategyFollowsTheImagesOfBothLeaves) {
    struct Case {
        int pixelTypeA;
        int channelsA;
        int pixelTypeB;
        DeviceStrategy expected;
    };
    // One unfit image is enough to put the whole tree on the processor, on whichever side it
    // stands: Double or UnsignedInt on the left, Int on the right. Four channels still allow the
    // graphics processor, five do not.
    for (Case const c :
         {Case{Float, 1, Float, DeviceStrategyGpuWhenResident},
          Case{UnsignedShort, 4, Short, DeviceStrategyGpuWhenResident},
          Case{Float, 5, Float, DeviceStrategyProcessor}, Case{Double, 1, Float, DeviceStrategyProcessor},
          Case{Float, 1, Int, DeviceStrategyProcessor},
          Case{UnsignedInt, 1, Float, DeviceStrategyProcessor}}) {
        SCOPED_TRACE(std::to_string(c.pixelTypeA) + " " + std::to_string(c.channelsA) + " " +
                     std::to_string(c.pixelTypeB));
        auto a = sharedImage(c.pixelTypeA, c.channelsA);
        // Both images take the same channel count, so the cases differ only in what each image
        // allows and not in whether the two match.
        auto b = sharedImage(c.pixelTypeB, c.channelsA);
        RunTimeLeaf const left(*a);
        RunTimeLeaf const right(*b);
        auto const clamped = clampedDifference(left, right);
        static_assert(std::is_same_v<decltype(clamped), ByteCast<RunTimeLeaf> const>);
        EXPECT_EQ(clamped.deviceStrategy(), c.expected);
        // The strategy has to be the same at the cast, the max node and the difference, since each
        // derives it from the leaves beneath.
        EXPECT_EQ(clamped.operandExpr().deviceStrategy(), c.expected);
        EXPECT_EQ(clamped.operandExpr().left().deviceStrategy(), c.expected);
        EXPECT_EQ((left - right).deviceStrategy(), c.expected);
        EXPECT_EQ(clamped.numImgs(), 1);
        EXPECT_EQ((left - right).numImgs(), 1);
    }
}

TEST(VesselTrees, CastsReportTheirOperandsPixelType) {
    auto a = sharedImage(UnsignedShort);
    auto b = sharedImage(UnsignedShort);
    RunTimeLeaf const left(*a);
    RunTimeLeaf const right(*b);
    auto const clamped = clampedDifference(left, right);
    // The path runs through the max node and the difference to the left float cast. That cast's
    // descriptor still shows the UnsignedShort of its leaf, while the difference above it already
    // reports Float.
    EXPECT_EQ(clamped.operandExpr().left().left().imgDesc().pixelType, UnsignedShort);
    EXPECT_EQ(clamped.operandExpr().left().imgDesc().pixelType, Float);
    EXPECT_EQ(clamped.operandExpr().imgDesc().pixelType, Float);
    EXPECT_EQ(clamped.imgDesc().pixelType, Float);
    EXPECT_EQ(clamped.imgDesc().dimensions(), a->descriptor().dimensions());
    EXPECT_EQ(clamped.operandExpr().right().value, 0.0f);
    // Building a tree assigns no names; scalar and leaf keep the placeholder until the tree is
    // tagged.
    EXPECT_EQ(clamped.operandExpr().right().name, "uninitialized");
    EXPECT_EQ(clamped.operandExpr().left().left().operandExpr().name, "uninitialized");
}

TEST(VesselTrees, DifferenceOverRunTimeLeavesReportsTheLeftImagesTypeAndDoubleWhenTyped) {
    auto a = sharedImage(UnsignedByte);
    auto b = sharedImage(Float);
    // For run-time leaves the left operand decides, so swapping the two images changes the
    // reported type from UnsignedByte to Float.
    EXPECT_EQ((RunTimeLeaf(*a) - RunTimeLeaf(*b)).resultPixelType(), UnsignedByte);
    EXPECT_EQ((RunTimeLeaf(*b) - RunTimeLeaf(*a)).imgDesc().pixelType, Float);

    expectMemoryTreesAreDoubleAndProcessorOnly<char>();
    expectMemoryTreesAreDoubleAndProcessorOnly<unsigned char>();
    expectMemoryTreesAreDoubleAndProcessorOnly<short>();
    expectMemoryTreesAreDoubleAndProcessorOnly<unsigned short>();
    expectMemoryTreesAreDoubleAndProcessorOnly<int>();
    expectMemoryTreesAreDoubleAndProcessorOnly<unsigned int>();
    expectMemoryTreesAreDoubleAndProcessorOnly<float>();
    expectMemoryTreesAreDoubleAndProcessorOnly<double>();
}

TEST(VesselTrees, ClampScalarIsNamedDeclaredOnceAndTheOperatorTextsCompose) {
    auto a = sharedImage(Short);
    auto b = sharedImage(Short);
    auto const clamped = clampedDifference(RunTimeLeaf(*a), RunTimeLeaf(*b));
    // This call must come first: it gives the nodes the names that the checks below read from the
    // same tree.
    std::string const text = clamped.evalString(true);
    auto const& clamp = clamped.operandExpr();
    EXPECT_EQ(clamp.right().name, "scalarf0");
    EXPECT_TRUE(clamp.right().ownsUniform);
    EXPECT_NE(text.find("max(("), std::string::npos) << text;
    EXPECT_NE(text.find(")-("), std::string::npos) << text;
    EXPECT_NE(text.find("scalarf0"), std::string::npos) << text;
    std::string const uniforms = uniformsOf(clamped);
    EXPECT_NE(uniforms.find("uniform float scalarf0;\n"), std::string::npos) << uniforms;
    // Both texts put parentheses around each operand, so an operand that is itself an expression
    // keeps its grouping inside the larger text.
    EXPECT_EQ(ImgOps::max().evalString("a", "b"), "max((a), (b))");
    EXPECT_EQ(ImgOps::minus().evalString("a", "b"), "(a)-(b)");

    auto const& leaf = clamp.left().left().operandExpr();
    // The setters need a leaf that isn't const, and a copy leaves the tree untouched.
    auto mutableLeaf = leaf;
    EXPECT_FALSE(mutableLeaf.setMagFilter(MagFilterNearest));
    EXPECT_FALSE(mutableLeaf.setWrap(WrapClampToEdge));
    // The same setter answers false for edge clamping and true for border clamping, so the result
    // depends on the mode asked for and not merely on there being an image.
    EXPECT_TRUE(mutableLeaf.setWrap(WrapClampToBorder));
}
