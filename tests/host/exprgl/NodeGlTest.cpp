/*
 * Checks the shader text, names, declarations and matrices that expression nodes build, by
 * comparing strings and matrices on the CPU instead of drawing. The fakes derive from the node
 * classes under test and supply only their inputs. Names come from a naming pass: nodes that share
 * one TagMap and TagCounters pair are numbered together, while evalString(true) starts a pass of
 * its own at zero. evalString(false) reuses the names of the last pass.
 */
#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/exprgl/ChannelReductionGl.h"
#include "host/exprgl/ChannelSwizzleViewGl.h"
#include "host/exprgl/CoordinatesGl.h"
#include "host/exprgl/CoordinatesImpl.h"
#include "host/exprgl/Naming.h"
#include "host/exprgl/Vec4Argmax.h"
#include "host/testing/ImageBuilders.h"
#include "tests/host/exprgl/FakeLeafGl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::internal;

namespace {

// Parenthesises both operands, so the expected text shows in which order and nesting a pairwise
// fold combined the channels.
class SumText final : public ImgOps::BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return "(" + a + ")+(" + b + ")";
    }
};

// Drops its second operand, as the whole-vector fold has all the channels in the first one.
class LengthText final : public ImgOps::BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const&) const override {
        return "length( " + a + ")";
    }
};

class FakeViewGl : public ChannelSwizzleViewGl {
public:
    explicit FakeViewGl(std::vector<std::size_t> channels) : channels(std::move(channels)) {}
    FakeLeafGl value;
    std::vector<std::size_t> channels;
    GlExprInterface& operand() override { return value; }
    GlExprInterface const& operand() const override { return value; }
    std::vector<std::size_t> const& channelList() const override { return channels; }
};

// The operator and the fold are fixed per type, the channel count per object. The functor lives in
// the node, so the reference from op() is valid as long as the node is.
template <typename Op, ChannelReductionGl::Fold F>
class FakeReductionGl : public ChannelReductionGl {
public:
    explicit FakeReductionGl(int channels) : channels(channels) {}
    FakeLeafGl value;
    Op functor;
    int channels;
    GlExprInterface& operand() override { return value; }
    GlExprInterface const& operand() const override { return value; }
    ImgOps::BinaryImgOpGl const& op() const override { return functor; }
    Fold fold() const override { return F; }
    int operandChannels() const override { return channels; }
};
using FakeSumGl = FakeReductionGl<SumText, ChannelReductionGl::Fold::Pairwise>;
using FakeLengthGl = FakeReductionGl<LengthText, ChannelReductionGl::Fold::WholeVector>;

class FakeCoordinatesGl : public CoordinatesGl {
public:
    explicit FakeCoordinatesGl(CoordinatesImpl data) : data(std::move(data)) {}
    CoordinatesImpl data;
    CoordinatesImpl const& coordinates() const override { return data; }
};

ImageDescriptor descriptor(int width, int height, int slices) {
    ImageDescriptor d(Float, width, height, slices, 1);
    d.spacing = Eigen::Vector3d(0.5, 0.75, 1.25);
    return d;
}

// Builds data for one image of 5 by 4 by 3 pixels, with a matrix and its own inverse as a matching
// pair. The form holds three axis weights and then the offset.
CoordinatesImpl coordinates(CoordinateType type, bool linear = false,
                            Eigen::Vector4d const& form = Eigen::Vector4d(1.0, -2.0, 0.5, 3.0)) {
    Eigen::Matrix4d const matrix = Kalvenor::Testing::nonIdentityMatrix(1);
    return CoordinatesImpl({descriptor(5, 4, 3)}, {matrix}, {matrix.inverse()}, form, linear, type);
}

}  // namespace

TEST(Vec4Argmax, KeepsTheGreatestValuePerChannelAndTheEarliestOnTiesAndNaN) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Eigen::Vector4d> best{{0, 0, 0, 1}, {0, 0, 0, 5}, {0, 0, 0, 2}};
    // Component 3 is what gets compared, and the whole vector moves with it: 2 beats 1, so entry 0
    // is replaced, while the tie at 5 and the NaN leave the old entries in place.
    vec4argmax(best, {{1, 1, 1, 2}, {2, 2, 2, 5}, {3, 3, 3, nan}});
    EXPECT_EQ(best[0], Eigen::Vector4d(1, 1, 1, 2));
    EXPECT_EQ(best[1], Eigen::Vector4d(0, 0, 0, 5));
    EXPECT_EQ(best[2], Eigen::Vector4d(0, 0, 0, 2));

    std::vector<Eigen::Vector4d> lowest(1, Eigen::Vector4d::Constant(std::numeric_limits<double>::lowest()));
    // A candidate list longer than the running best extends it, so the second entry is taken over
    // as it stands. Even -1e300 beats the start value lowest(), about -1.8e308.
    vec4argmax(lowest, {{4, 0, 0, -1e300}, {5, 0, 0, 7}});
    ASSERT_EQ(lowest.size(), 2u);
    EXPECT_EQ(lowest[0], Eigen::Vector4d(4, 0, 0, -1e300));
    EXPECT_EQ(lowest[1], Eigen::Vector4d(5, 0, 0, 7));

    vec4argmax(lowest, {{9, 9, 9, 8}});
    EXPECT_EQ(lowest[0], Eigen::Vector4d(9, 9, 9, 8));
    EXPECT_EQ(lowest[1], Eigen::Vector4d(5, 0, 0, 7));
}

TEST(ChannelSwizzleViewGl, SwizzlePadsWithTheLastEntryAndCapsAtComponentThree) {
    struct Case {
        std::vector<std::size_t> channels;
        char const* swizzle;
    };
    // Entries 0 to 3 select x, y, z and w. {2, 0} gives zx and repeats the x to zxxx, {5} is
    // capped to 3 and gives wwww, and an empty list falls back to xxxx.
    for (Case const& c :
         {Case{{0, 0, 0}, "xxxx"}, Case{{0, 1, 2}, "xyzz"}, Case{{2, 0}, "zxxx"}, Case{{0}, "xxxx"},
          Case{{3, 1, 0, 2}, "wyxz"}, Case{{5}, "wwww"}, Case{{}, "xxxx"}}) {
        EXPECT_EQ(ChannelSwizzleViewGl::swizzle(c.channels), c.swizzle) << c.swizzle;
    }
}

TEST(ChannelSwizzleViewGl, SwizzlesTheOperandAsAFloatVector) {
    FakeViewGl view({0, 0, 0});
    EXPECT_EQ(view.evalString(true), "vec4(v0).xxxx");
    EXPECT_EQ(view.value.name, "v0");
    ASSERT_EQ(view.children().size(), 1u);
    EXPECT_EQ(view.children()[0], &view.value);
    FakeViewGl const& constView = view;
    EXPECT_EQ(constView.children()[0], &view.value);
    // With no channels the operand is left out of the text altogether, so nothing needs naming
    // first.
    EXPECT_EQ(FakeViewGl({}).evalString(false), "vec4(0.0)");
}

TEST(ChannelReductionGl, HelperFunctionFoldsTheOperandsChannels) {
    struct Case {
        int channels;
        char const* pairwise;
        char const* wholeVector;
    };
    // The pairwise fold starts from v.x and passes the text so far as the second operand: with 3
    // channels, (v.y)+(v.x) is built first and v.z then goes in front. One channel needs no
    // operator there, 6 are cut to the 4 of a vec4, and 0 give the constant 0.0.
    for (Case const& c : {Case{1, "v.x", "length( v.x)"}, Case{3, "(v.z)+((v.y)+(v.x))", "length( v.xyz)"},
                          Case{6, "(v.w)+((v.z)+((v.y)+(v.x)))", "length( v.xyzw)"}, Case{0, "0.0", "0.0"}}) {
        SCOPED_TRACE(c.channels);
        EXPECT_EQ(FakeSumGl(c.channels).foldText("v"), c.pairwise);
        EXPECT_EQ(FakeLengthGl(c.channels).foldText("v"), c.wholeVector);
    }
}

TEST(ChannelReductionGl, EachNodeNamesAndDeclaresItsOwnHelper) {
    FakeLengthGl first(3);
    FakeSumGl second(2);
    EXPECT_EQ(first.name, "uninitialized");
    EXPECT_FALSE(first.glFlag);
    TagMap tags;
    TagCounters counters;
    // The nodes are different template instances yet draw from one counter, so their helpers get
    // the numbers 0 and 1 and cannot clash within one shader.
    first.tagAndAssignNames(tags, counters, "p");
    second.tagAndAssignNames(tags, counters, "p");
    EXPECT_EQ(first.name, "pchannelreduction0");
    EXPECT_EQ(second.name, "pchannelreduction1");
    EXPECT_EQ(first.value.name, "pv0");
    EXPECT_EQ(first.evalString(false), "pchannelreduction0(vec4(pv0))");

    std::string definitions;
    first.getVariableDefinitionList(definitions, {}, "");
    EXPECT_EQ(definitions, "float pchannelreduction0(vec4 v) {\n    return length( v.xyz);\n}\n");

    FakeLengthGl const copy(first);
    EXPECT_EQ(copy.name, "pchannelreduction0");
    EXPECT_TRUE(copy.glFlag);
    // The tagging call starts with new counters and no prefix, so the number is 0 again and the p
    // is gone.
    EXPECT_EQ(first.evalString(true), "channelreduction0(vec4(v0))");
}

TEST(CoordinatesImpl, DerivesAxisFactorsAndLinearFormsFromTheInputs) {
    CoordinatesImpl const data = coordinates(CoordinateImage, true);
    EXPECT_EQ(data.axisFactors(), Eigen::Vector3d(0.2, 0.25, 1.0 / 3.0));
    ASSERT_EQ(data.linearForms().size(), 1u);
    // The form applied to the centred image coordinates of pixel p equals the linear form applied to p.
    Eigen::Vector3d const pixel(4.0, 1.0, 2.0);
    // The expected value takes the long way, pixel to image and then the form, while linearForms()
    // has both steps folded into one vector applied to the homogeneous pixel.
    Eigen::Vector3d const image = descriptor(5, 4, 3).pixelToImage(pixel);
    double const expected = data.formVector().head<3>().dot(image) + data.formVector()[3];
    EXPECT_NEAR(data.linearForms()[0].dot(Eigen::Vector4d(pixel.x(), pixel.y(), pixel.z(), 1.0)), expected,
                1e-12);

    // The matrix formula: matrix 0 after the centred frame; channel 3 stays the homogeneous 1.
    CoordinatesImpl const world = coordinates(CoordinateMatrix);
    Eigen::Vector4d const channels =
        world.pixelToChannels(0) * Eigen::Vector4d(pixel.x(), pixel.y(), pixel.z(), 1.0);
    Eigen::Vector4d const mapped = world.matrix() * Eigen::Vector4d(image.x(), image.y(), image.z(), 1.0);
    EXPECT_TRUE(channels.head<3>().isApprox(mapped.head<3>(), 1e-12));
    EXPECT_EQ(channels[3], 1.0);
}

TEST(CoordinatesImpl, ForImageStoresItsDescriptorAndBothMatrices) {
    auto image = std::make_shared<SharedImage>(descriptor(6, 5, 2));
    image->setMatrix(Kalvenor::Testing::nonIdentityMatrix(3));
    CoordinatesImpl const data = CoordinatesImpl::forImage(*image, CoordinateIndex);
    ASSERT_EQ(data.imageDescriptors().size(), 1u);
    EXPECT_EQ(data.imageDescriptors()[0], image->descriptor());
    EXPECT_TRUE(data.matrices()[0].isApprox(image->matrixToWorld()));
    // The image's own matrix is stored unchanged as the inverse, and its matrixToWorld() as the
    // forward matrix; swapping the two would reverse the mapping.
    EXPECT_EQ(data.inverseMatrices()[0], image->matrix());
    EXPECT_EQ(data.formVector(), Eigen::Vector4d::Zero());
    EXPECT_FALSE(data.isLinear());
    EXPECT_EQ(data.coordinateType(), CoordinateIndex);
}

TEST(CoordinatesGl, OneMatrixUniformPerLeafRoundedForTheIntegerIndex) {
    FakeCoordinatesGl index(coordinates(CoordinateIndex));
    // Float matrix products may miss whole numbers slightly, so the index is rounded. The linear
    // form below can be fractional and is left unrounded.
    EXPECT_EQ(index.evalString(true), "round(coordinates0 * vec4(exprTexCoord, 1.0))");
    std::string uniforms;
    index.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_EQ(uniforms, "uniform mat4 coordinates0;\n");
    EXPECT_TRUE(index.children().empty());

    FakeCoordinatesGl linear(coordinates(CoordinateIndex, true));
    TagMap tags;
    TagCounters counters;
    index.tagAndAssignNames(tags, counters, "q");
    linear.tagAndAssignNames(tags, counters, "q");
    EXPECT_EQ(linear.evalString(false), "(qcoordinates1 * vec4(exprTexCoord, 1.0))");
    EXPECT_TRUE(linear.glFlag);

    // Naming the same data twice in one pass shares the uniform.
    index.tagAndAssignNames(tags, counters, "q");
    // A second declaration would repeat a uniform in the same shader, so the repeated naming
    // lowers the flag and the list below stays empty.
    EXPECT_FALSE(index.glFlag);
    std::string none;
    index.getUniformDefinitionList(none, {}, "");
    EXPECT_EQ(none, "");
}

TEST(CoordinatesGl, TextureMatrixMapsTexelCentresToThePixelsChannels) {
    for (CoordinateType const type :
         {CoordinateMatrix, CoordinateImage, CoordinateScaledIndex, CoordinateIndex}) {
        for (bool const linear : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (linear ? " linear" : ""));
            CoordinatesImpl const data = coordinates(type, linear);
            Eigen::Matrix4d const textureToChannels = CoordinatesGl::textureToChannels(data);
            Eigen::Vector4d const pixel(3.0, 1.0, 2.0, 1.0);
            // A texel centre lies half a pixel in: index 3 of 5 is at 3.5 / 5 = 0.7, and index 1
            // of 4 at 1.5 / 4 = 0.375.
            Eigen::Vector4d const texture((3.0 + 0.5) / 5, (1.0 + 0.5) / 4, (2.0 + 0.5) / 3, 1.0);
            // A linear leaf puts its single value in all four channels; otherwise the channels
            // come straight from the pixel matrix.
            Eigen::Vector4d const expected = linear
                                                 ? Eigen::Vector4d::Constant(data.linearForms()[0].dot(pixel))
                                                 : Eigen::Vector4d(data.pixelToChannels(0) * pixel);
            EXPECT_TRUE((textureToChannels * texture).isApprox(expected, 1e-12))
                << (textureToChannels * texture).transpose() << " vs " << expected.transpose();
        }
    }
}
