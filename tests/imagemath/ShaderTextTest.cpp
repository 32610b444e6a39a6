/*
 * Pins the exact GLSL text that expression trees produce, without needing a GL context.
 * evalString(true) names the nodes and returns the expression, after which uniformsOf and
 * variablesOf collect the declarations from the same tree, so they have to come second. Any change
 * to the generated text, the numbering or the order of declarations shows up here.
 */
#include "imagemath/ImageMath.h"

#include "host/exprgl/ExprShaderSource.h"
#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

TEST(ShaderText, ScalarsComposeThroughTheOperatorText) {
    auto const sum = Scalar<double>(0.5) + Scalar<int>(3);
    EXPECT_EQ(sum.evalString(true), "(scalard0)+(scalari0)");
    EXPECT_EQ(uniformsOf(sum), "uniform float scalard0;\nuniform int scalari0;\n");
    // Plain operators need no helper function, so there is nothing to define besides the uniforms.
    EXPECT_EQ(variablesOf(sum), "");
}

TEST(ShaderText, LeafIsATextureReadThroughShiftAndScale) {
    auto bytes = sharedImage(UnsignedByte);
    Array<SharedImage, unsigned char> const leaf(*bytes);
    // A byte texture is read as a value from 0 to 1, and multiplying by 255 and rounding restores
    // the stored byte. Dividing by the scale and then subtracting the shift undoes the storing
    // rule (v + shift) * scale: with shift 1 and scale 2, a stored 8 gives back 3.
    EXPECT_EQ(leaf.evalString(true), "(round(texture(image0, exprTexCoord.xy) * 255.0) / image0Scale - image0Shift)");
    EXPECT_EQ(uniformsOf(leaf),
              "uniform sampler2D image0;\nuniform float image0Shift;\nuniform float image0Scale;\n");

    auto volume = sharedImage(Float, 1, 5);
    Array<SharedImage, void> const stored(*volume, true);
    // A volume is sampled with all three coordinates, and a leaf of stored values leaves out the
    // shift and scale.
    EXPECT_EQ(stored.evalString(true), "texture(image0, exprTexCoord)");
    EXPECT_EQ(uniformsOf(stored), "uniform sampler3D image0;\n");
}

TEST(ShaderText, ComparisonsCompareFloatVectorsAndGiveZeroOrOne) {
    auto image = sharedImage(Float);
    Array<SharedImage, float> const leaf(*image, true);
    auto const test = leaf > 0.5;
    // greaterThan accepts only vectors, hence the vec4 around the scalar uniform. It returns
    // booleans, which the outer vec4 turns into 0 or 1.
    EXPECT_EQ(test.evalString(true),
              "vec4(greaterThan((vec4(texture(image0, exprTexCoord.xy))), (vec4(scalard0))))");
    EXPECT_EQ(uniformsOf(test), "uniform sampler2D image0;\nuniform float scalard0;\n");
    EXPECT_EQ(max(leaf, 2.0f).evalString(true),
              "vec4(max((vec4(texture(image0, exprTexCoord.xy))), (vec4(scalarf0))))");
}

TEST(ShaderText, ConjunctionIsAppliedPerChannelByOneHelperPerPass) {
    auto image = sharedImage(Float);
    Array<SharedImage, float> const leaf(*image, true);
    // The tree has three conjunctions, one outer and two inner. All must call binaryop0, as
    // defining the same helper again under other names would only repeat code.
    auto const both = ((leaf > 1.0) & (leaf < 2.0)) & ((leaf > 3.0) & (leaf < 4.0));
    std::string const text = both.evalString(true);
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("binaryop0(vec4(binaryop0(vec4(vec4(greaterThan(", 0), 0u) << text;
    EXPECT_EQ(text.find("binaryop1"), std::string::npos);
    // GLSL's && takes single booleans and not vectors, so the helper spells out the four
    // components.
    EXPECT_EQ(variablesOf(both),
              "vec4 binaryop0(vec4 a, vec4 b) {\n"
              "    return vec4((a.x != 0.0) && (b.x != 0.0), (a.y != 0.0) && (b.y != 0.0), "
              "(a.z != 0.0) && (b.z != 0.0), (a.w != 0.0) && (b.w != 0.0));\n}\n");
}

TEST(ShaderText, CastsConvertToIntFloatOrTheLowByte) {
    Scalar<double> const value(2.5);
    EXPECT_EQ(cast<int>(value).evalString(true), "ivec4(scalard0)");
    EXPECT_EQ(cast<float>(value).evalString(true), "vec4(scalard0)");
    // ivec4 drops the fraction, so 2.5 becomes 2, and the mask then keeps the low byte, which
    // would turn 300 into 44.
    EXPECT_EQ(cast<unsigned char>(value).evalString(true), "(ivec4(scalard0) & 255)");
}

TEST(ShaderText, NamesRunOverTheWholeTreeLeftToRight) {
    auto image = sharedImage(UnsignedShort);
    Array<SharedImage, unsigned short> const leaf(*image);
    auto const labelling = Scalar<int>(1) + Scalar<int>(2) * cast<int>((leaf > 10.0) & (leaf < 20.0));
    std::string const text = labelling.evalString(true);
    EXPECT_EQ(text.rfind("(scalari0)+((scalari1)*(ivec4(binaryop0(", 0), 0u) << text;
    // The leaf is used twice and each use is a node of its own, so one image is declared as both
    // image0 and image1. The plain constants 10.0 and 20.0 become double scalars, numbered apart
    // from the two ints.
    EXPECT_EQ(uniformsOf(labelling),
              "uniform int scalari0;\nuniform int scalari1;\n"
              "uniform sampler2D image0;\nuniform float image0Shift;\nuniform float image0Scale;\n"
              "uniform float scalard0;\n"
              "uniform sampler2D image1;\nuniform float image1Shift;\nuniform float image1Scale;\n"
              "uniform float scalard1;\n");
}

TEST(ShaderText, FragmentShaderDeclaresBeforeMain) {
    auto const sum = Scalar<float>(1.0f) + Scalar<float>(2.0f);
    // GLSL needs declarations before their use, so the uniforms precede main. The sum is a single
    // float and is widened to fill the vec4 output.
    EXPECT_EQ(internal::ExprShaderSource::fragmentShader(sum),
              "#version 330 core\n"
              "in vec3 exprTexCoord;\n"
              "out vec4 exprResult;\n"
              "uniform float scalarf0;\n"
              "uniform float scalarf1;\n"
              "void main() {\n    exprResult = vec4((scalarf0)+(scalarf1));\n}\n");
}
