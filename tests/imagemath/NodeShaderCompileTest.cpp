/*
 * Compiles the fragment shaders generated for expression trees and, in some tests, reads uniforms
 * back from the program. Most checks only ask whether the GLSL for a combination of nodes is
 * accepted. Tests that look at uniform values follow a fixed order: build the program, check it,
 * enable it, call setArguments, read the uniforms and disable it. The same expression object must
 * supply both the shader text and the arguments, because uniform names link the two.
 */
#include "imagemath/ImageMath.h"

#include "host/testing/ImageBuilders.h"
#include "tests/imagemath/ImageMathFixtures.h"
#include "tests/imagemath/ShaderCompileFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

// Adds the reading of a whole matrix uniform to the base fixture, so that a test can compare what
// setArguments stored with a matrix computed on the processor.
class NodeShaderCompile : public ShaderCompile {
protected:
    /// The value of a mat4 uniform of the program (column-major, as GL stores it).
    Eigen::Matrix4f matrixUniform(GL::Program const& p, char const* name) {
        GL::Functions* f = GL::Context::functions();
        // GL returns -1 when the name is not an active uniform, which includes a declared uniform
        // that the shader never uses.
        int const location = f->glGetUniformLocation(p.id(), name);
        EXPECT_GE(location, 0) << name;
        // The matrix is filled first, so a missing uniform yields defined numbers after the failed
        // expectation instead of uninitialized memory.
        Eigen::Matrix4f value = Eigen::Matrix4f::Constant(-1.0f);
        if (location >= 0) f->glGetUniformfv(p.id(), location, value.data());
        return value;
    }
};

}  // namespace

TEST_F(NodeShaderCompile, CoordinateLeavesOfEveryType) {
    Kalvenor::Testing::ImageSetOptions options;
    options.dims = {5, 4, 3};
    auto set = Kalvenor::Testing::makeImageSet(options);
    SharedImage const& image = *set->getShared(0);
    for (CoordinateType const type :
         {CoordinateMatrix, CoordinateImage, CoordinateScaledIndex, CoordinateIndex}) {
        auto const leaf = makeCoordinates(image, type);
        EXPECT_TRUE(compiles(leaf)) << type;
        EXPECT_TRUE(compiles(leaf.channels({0}) * Scalar<double>(2.0))) << type;
    }
    // The constructor is called directly, with one-element lists for the descriptor and the
    // matrices, so that the test can choose the remaining arguments itself.
    Coordinates<SharedImage const> const linear({image.descriptor()}, {image.matrixToWorld()},
                                                {image.matrix()}, Eigen::Vector4d(1, 2, 3, 4), true,
                                                CoordinateIndex);
    EXPECT_TRUE(compiles(linear));
}

TEST_F(NodeShaderCompile, CoordinateMatrixReachesItsUniform) {
    Kalvenor::Testing::ImageSetOptions options;
    options.dims = {5, 4, 3};
    auto set = Kalvenor::Testing::makeImageSet(options);
    auto const leaf = makeCoordinates(*set->getShared(0), CoordinateMatrix);
    auto const expr = leaf + Scalar<float>(1.0f);
    auto compiled = program(internal::ExprShaderSource::fragmentShader(expr));
    // These must be ASSERT checks: the lines below dereference the pointer and need a valid
    // program, so the test has to stop here on failure.
    ASSERT_TRUE(compiled && compiled->isValid());
    ASSERT_TRUE(compiled->enable());
    EXPECT_TRUE(expr.setArguments(*compiled, {}, ""));
    // The expected matrix is cast to float because the uniform holds floats. isApprox then
    // compares with a tolerance relative to the size of the matrices.
    Eigen::Matrix4f const expected = internal::CoordinatesGl::textureToChannels(leaf).cast<float>();
    EXPECT_TRUE(matrixUniform(*compiled, "coordinates0").isApprox(expected, 1e-6f));
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "scalarf0"), 1.0f);
    compiled->disable();
}

TEST_F(NodeShaderCompile, ChannelViewsOfLeavesScalarsAndIntegerValues) {
    auto colour = sharedImage(Float, 4);
    Array<SharedImage, float> const leaf(*colour);
    EXPECT_TRUE(compiles(leaf.xyz()));
    EXPECT_TRUE(compiles(leaf.channels({0, 0, 0})));
    EXPECT_TRUE(compiles(leaf.channels({3, 1})));
    // A one-channel view is combined with a four-channel leaf, so the shader must cope with
    // operands of different channel counts.
    EXPECT_TRUE(compiles(leaf.channels({0}) - leaf));
    EXPECT_TRUE(compiles(Scalar<int>(2).channels({0, 0})));
    EXPECT_TRUE(compiles(cast<int>(leaf).channels({1, 2})));
    EXPECT_TRUE(compiles((leaf > 0.5).channels({0}) * leaf.channels({1})));
    // An empty channel list must still give a shader that compiles.
    EXPECT_TRUE(compiles(leaf.channels({})));
}

TEST_F(NodeShaderCompile, ChannelSumsAndLengthsNestedAndSideBySide) {
    auto colour = sharedImage(UnsignedByte, 3);
    Array<SharedImage, unsigned char> const leaf(*colour);
    EXPECT_TRUE(compiles(leaf.channelSum()));
    EXPECT_TRUE(compiles(leaf.channelLength()));
    // The length is a single value, which channels({0, 0, 0}) spreads over three channels before
    // the one-channel sum is subtracted. With several such nodes in one shader, any helpers they
    // declare need distinct names, since GLSL rejects redefinitions.
    EXPECT_TRUE(compiles(leaf.xyz().channelLength().channels({0, 0, 0}) - leaf.xyz().channelSum()));
    EXPECT_TRUE(compiles(leaf.channelSum().channels({0, 0}).channelLength()));
    EXPECT_TRUE(compiles(Scalar<float>(2.0f).channelSum() + cast<int>(leaf).channelLength()));
    auto gray = sharedImage(Short, 1, 3);
    EXPECT_TRUE(compiles(Array<SharedImage, short>(*gray).channelSum() > 1.0));
}

TEST_F(NodeShaderCompile, AbsoluteValuesOfLeavesScalarsAndComparisons) {
    auto image = sharedImage(Short, 2);
    Array<SharedImage, void> const leaf(*image);
    EXPECT_TRUE(compiles(abs(leaf)));
    EXPECT_TRUE(compiles(abs(Scalar<int>(-3))));
    EXPECT_TRUE(compiles(abs(cast<int>(leaf) * Scalar<int>(2))));
    // GLSL has no abs for bool, so the result of the comparison must reach abs as a number.
    EXPECT_TRUE(compiles(abs(leaf > 2.0) + leaf));
    EXPECT_TRUE(compiles(abs(leaf - Scalar<double>(1.5)).channelSum()));
}

TEST_F(NodeShaderCompile, FluoroscopyColumnBoundAndMaskProduct) {
    auto colour = typedImage<float>(4, 3, 1, 3, {0.5, 0.25, 1.0});
    auto input = sharedImage(UnsignedShort);
    Array<TypedImage<float>, float> const leaf(*colour);
    // For a gray pixel (g, g, g) the length is g times the square root of 3, so the division gives
    // g back and the difference is zero up to rounding.
    auto const minus = leaf.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0) - leaf.xyz();
    auto const greater = abs(minus).channelSum() > 0.1;
    auto const product = greater * makeCoordinates(*input, CoordinateIndex).channels({0});
    EXPECT_TRUE(compiles(product));
    auto const absolute = abs(minus);
    std::string const text = absolute.evalString(true);
    // The operand's text is requested after the whole tree's, and the comparison relies on both
    // containing the same names.
    EXPECT_EQ(text, "abs(" + absolute.operandExpr().evalString(false) + ")");

    auto mask = typedImage<unsigned char>(4, 3, 1, 1);
    auto target = sharedImage(Short);
    auto const maskProduct = Array<SharedImage, void>(*target) *
                             Array<TypedImage<unsigned char>, unsigned char>(*mask).channels({0});
    EXPECT_TRUE(compiles(maskProduct));
}

TEST_F(NodeShaderCompile, VesselClampScalarIsDeclaredAndSet) {
    auto a = sharedImage(Short);
    auto b = sharedImage(UnsignedByte);
    // Both images are cast to float before the subtraction, and max then raises anything below
    // 0.5: 3 - 10 gives -7, which becomes 0.5.
    auto const clamped = cast<unsigned char>(
        max(cast<float>(Array<SharedImage, void>(*a)) - cast<float>(Array<SharedImage, void>(*b)), 0.5f));
    auto compiled = program(internal::ExprShaderSource::fragmentShader(clamped));
    ASSERT_TRUE(compiled && compiled->isValid());
    ASSERT_TRUE(compiled->enable());
    EXPECT_TRUE(clamped.setArguments(*compiled, {}, ""));
    // The literal 0.5f has become a scalar node with a uniform of its own, so its value must
    // arrive through setArguments.
    EXPECT_FLOAT_EQ(uniform<float>(*compiled, "scalarf0"), 0.5f);
    compiled->disable();
    EXPECT_TRUE(compiles(Array<SharedImage, void>(*a) - Array<SharedImage, void>(*b)));
}
