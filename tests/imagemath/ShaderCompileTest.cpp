/*
 * Hands generated fragment shaders to the real GLSL compiler and checks that uniforms receive
 * their values. Most tests only ask whether a tree compiles and leave the exact text open. The
 * last ones build a program, call setArguments and read the uniforms back. For those,
 * fragmentShader must have run on the same tree object, because it leaves on the nodes the names
 * that setArguments looks up.
 */
#include "imagemath/ImageMath.h"

#include "host/core/log/Log.h"
#include "host/exprgl/ExprShaderSource.h"
#include "tests/imagemath/ImageMathFixtures.h"
#include "tests/imagemath/ShaderCompileFixture.h"

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

TEST_F(ShaderCompile, LeavesOfEveryPixelTypeAndShape) {
    expectLeafOfTypeCompiles<char>();
    expectLeafOfTypeCompiles<unsigned char>();
    expectLeafOfTypeCompiles<short>();
    expectLeafOfTypeCompiles<unsigned short>();
    expectLeafOfTypeCompiles<int>();
    expectLeafOfTypeCompiles<unsigned int>();
    expectLeafOfTypeCompiles<float>();
    expectLeafOfTypeCompiles<double>();

    auto volume = sharedImage(HalfFloat, 4, 6);
    EXPECT_TRUE(compiles(Array<SharedImage, void>(*volume) - Scalar<float>(1.0f)));
    // The second argument makes the leaf read stored values without the shift and scale uniforms,
    // so both forms of the volume read are compiled.
    EXPECT_TRUE(compiles(Array<SharedImage, void>(*volume, true) + Scalar<int>(1)));
}

TEST_F(ShaderCompile, EveryOperatorWithScalarsAndLeaves) {
    auto image = sharedImage(Float, 3);
    Array<SharedImage, float> const leaf(*image);
    Scalar<int> const i(2);
    Scalar<float> const f(0.5f);
    Scalar<double> const d(1.5);
    EXPECT_TRUE(compiles(leaf + i));
    EXPECT_TRUE(compiles(i + leaf));
    EXPECT_TRUE(compiles(leaf - f));
    EXPECT_TRUE(compiles(leaf * leaf));
    EXPECT_TRUE(compiles(leaf / 2.0));
    EXPECT_TRUE(compiles(max(leaf, 3)));
    // This tree has no image at all, and an int product meets a float constant. GLSL's max has no
    // overload for an int and a float vector, so both sides must reach it as the same type.
    EXPECT_TRUE(compiles(max(i * i, 3.0f)));
    EXPECT_TRUE(compiles(leaf > 1));
    EXPECT_TRUE(compiles(leaf < 1.0f));
    EXPECT_TRUE(compiles(i > 1));
    EXPECT_TRUE(compiles(d & leaf));
    EXPECT_TRUE(compiles(i & f));
    EXPECT_TRUE(compiles(i * f + d - i));
}

TEST_F(ShaderCompile, CastsOfScalarsLeavesAndNodes) {
    auto image = sharedImage(Short);
    Array<SharedImage, short> const leaf(*image);
    Scalar<double> const d(2.5);
    EXPECT_TRUE(compiles(cast<int>(d)));
    EXPECT_TRUE(compiles(cast<float>(Scalar<int>(3))));
    EXPECT_TRUE(compiles(cast<unsigned char>(d)));
    EXPECT_TRUE(compiles(cast<int>(leaf) * Scalar<int>(2)));
    // The byte cast yields an integer vector, which GLSL has to convert implicitly when it is
    // added to the float leaf.
    EXPECT_TRUE(compiles(cast<unsigned char>(leaf - d) + leaf));
    EXPECT_TRUE(compiles(cast<float>(cast<int>(leaf > 1.0))));
}

TEST_F(ShaderCompile, ClusteringLabelExpressions) {
    auto input = imageSet(2, UnsignedShort);
    auto labels = imageSet(2, UnsignedByte);
    Array<SharedImageSet, unsigned short> const leaf(*input);
    Array<SharedImageSet, unsigned char> const labelLeaf(*labels);
    // The mask is 0 or 1, so a pixel of 150 becomes 1 + 4 * 1 = 5 and a pixel of 100, which is not
    // above the bound, stays at 1. The same mask goes into both trees below, and each compile
    // names its tree anew.
    auto const range = cast<int>((leaf > 100.0) & (leaf < 200.0));
    EXPECT_TRUE(compiles(Scalar<int>(1) + Scalar<int>(4) * range));
    EXPECT_TRUE(compiles(labelLeaf + Scalar<int>(4) * range));
}

TEST_F(ShaderCompile, VesselExpressions) {
    auto a = sharedImage(Short);
    auto b = sharedImage(Float);
    Array<SharedImage, void> const left(*a);
    Array<SharedImage, void> const right(*b);
    EXPECT_TRUE(compiles(left - right));
    // The maximum with 0 comes before the byte cast because the cast keeps the low eight bits: a
    // difference of -1 would otherwise turn into 255.
    EXPECT_TRUE(compiles(cast<unsigned char>(max(cast<float>(left) - cast<float>(right), 0.0f))));
}

TEST_F(ShaderCompile, ScalarUniformsReceiveTheirValuesDoublesIncluded) {
    auto const sum = Scalar<double>(0.25) + Scalar<int>(3);
    // This call names the nodes of sum, and setArguments below finds the uniforms by those names.
    // A second tree built the same way would still be unnamed.
    auto compiled = program(internal::ExprShaderSource::fragmentShader(sum));
    ASSERT_TRUE(compiled && compiled->isValid());
    ASSERT_TRUE(compiled->enable());
    EXPECT_TRUE(sum.setArguments(*compiled, {}, ""));
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "scalard0"), 0.25f);
    EXPECT_EQ(uniform<int>(*compiled, "scalari0"), 3);
    compiled->disable();
}

// A scalar may have been named under one prefix and be used in a program built with another.
// setArguments must replace the old prefix and not add to it: escalard0 under prefix f is looked
// up as fscalard0, not as fescalard0. An unprefixed name simply gains the f.
TEST_F(ShaderCompile, ScalarUniformIsSetUnderTheProgramsPrefix) {
    struct Case {
        std::string namedWith;
        std::string programPrefix;
        std::string uniform;
    };
    for (Case const& c : {Case{"e", "f", "fscalard0"}, Case{"", "f", "fscalard0"}, Case{"a", "b", "bscalard0"}}) {
        SCOPED_TRACE(c.uniform);
        Scalar<double> const d(0.75);
        internal::TagMap tags;
        internal::TagCounters counters;
        d.tagAndAssignNames(tags, counters, c.namedWith);
        // The uniform feeds the output so that the linker keeps it active. Otherwise it would have
        // no location to set or read.
        auto compiled = program("#version 330 core\nuniform float " + c.uniform +
                                ";\nout vec4 exprResult;\nvoid main() { exprResult = vec4(" + c.uniform + "); }\n");
        ASSERT_TRUE(compiled && compiled->isValid());
        EXPECT_TRUE(d.setArguments(*compiled, {}, c.programPrefix));
        EXPECT_FLOAT_EQ(uniform<float>(*compiled, c.uniform.c_str()), 0.75f);
    }
}

TEST_F(ShaderCompile, LeafShiftAndScaleReachTheirUniforms) {
    // The last two arguments are shift 10 and scale 2, chosen to differ from each other and from
    // the neutral 0 and 1, so that swapped or unset uniforms would show.
    auto image = typedImage<unsigned char>(2, 2, 1, 1, {0}, 10.0, 2.0);
    Array<TypedImage<unsigned char>, unsigned char> const leaf(*image);
    auto const expr = leaf + Scalar<float>(1.0f);
    auto compiled = program(internal::ExprShaderSource::fragmentShader(expr));
    ASSERT_TRUE(compiled && compiled->isValid());
    EXPECT_TRUE(expr.setArguments(*compiled, {}, ""));
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "image0Shift"), 10.0f);
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "image0Scale"), 2.0f);
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "scalarf0"), 1.0f);

    // This tree has been through no naming pass, so it has no uniform names to look up and
    // setArguments reports failure.
    auto const unnamed = Scalar<float>(1.0f) * Scalar<int>(2);
    EXPECT_FALSE(unnamed.setArguments(*compiled, {}, ""));
}
