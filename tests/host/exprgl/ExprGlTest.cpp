/*
 * Checks how expression nodes are turned into shader text. A naming pass gives the nodes their
 * names, and uniform definitions, helper functions and the expression string are then built from
 * those names. Small fake operators and leaves keep the expected GLSL short enough to write out in
 * full. Other cases cover the key used for tagging, the exchange of uniform prefixes and the
 * descriptor that results from combining several images.
 */
#include "host/core/log/Log.h"
#include "host/exprgl/BinaryOpGl.h"
#include "host/exprgl/CastWrapperGl.h"
#include "host/exprgl/CombineImageDescriptors.h"
#include "host/exprgl/Naming.h"
#include "host/exprgl/TaggingIndex.h"
#include "tests/host/exprgl/FakeLeafGl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::internal;

namespace {

class PlusText final : public ImgOps::BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override { return a + "+" + b; }
};

// The vector form wraps both operands in vec4, and the result as well, because greaterThan()
// yields a vector of bools in GLSL.
class BiggerText final : public ImgOps::BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override {
        return "greaterThan(" + a + ", " + b + ")";
    }
    TextForm textForm() const override { return TextForm::VectorFunction; }
};

// In GLSL && takes scalar bools, so this text cannot be applied to whole vectors and needs a
// helper that works channel by channel.
class AndText final : public ImgOps::BinaryImgOpGl {
public:
    std::string evalString(std::string const& a, std::string const& b) const override { return a + " && " + b; }
    TextForm textForm() const override { return TextForm::ScalarLogic; }
};

// Operands and operator are held by value, so children() points into the node itself. The node has
// to stay in place while those pointers are in use.
template <typename Op>
class FakeBinaryGl : public BinaryOpGl {
public:
    FakeLeafGl left;
    FakeLeafGl right;
    Op functor;

    GlExprInterface& lhs() override { return left; }
    GlExprInterface const& lhs() const override { return left; }
    GlExprInterface& rhs() override { return right; }
    GlExprInterface const& rhs() const override { return right; }
    ImgOps::BinaryImgOpGl const& op() const override { return functor; }
};

class FakeCastGl : public CastWrapperGl {
public:
    explicit FakeCastGl(CastType type) : CastWrapperGl(type) {}
    FakeLeafGl value;
    GlExprInterface const& operand() const override { return value; }
    GlExprInterface& operand() override { return value; }
};

/// An expression side for `exprInterface()` to find: the cross-cast needs no particular class.
struct FakeExprSide {
    virtual ~FakeExprSide() = default;
    int marker = 42;
};
struct FakeNode : FakeExprSide, FakeLeafGl {};

// Fixed spacing, shift and scale let the combining test see that they are carried over from an
// image operand.
ImageDescriptor descriptor(int width, int height, int slices, int channels) {
    ImageDescriptor d(Float, width, height, slices, channels);
    d.spacing = Eigen::Vector3d(0.5, 0.25, 2.0);
    d.shift = 3.0;
    d.scale = 4.0;
    return d;
}

}  // namespace

TEST(TaggingIndex, KeysWithAndWithoutTypeDiffer) {
    int value = 0;
    TaggingIndex const untyped{&value, std::nullopt};
    TaggingIndex const typed{&value, std::type_index(typeid(int))};
    EXPECT_NE(untyped, typed);
    EXPECT_EQ(untyped, (TaggingIndex{&value, std::nullopt}));
    EXPECT_NE(typed, (TaggingIndex{&value, std::type_index(typeid(float))}));

    std::unordered_map<TaggingIndex, void const*> map;
    map[untyped] = nullptr;
    map[typed] = nullptr;
    // Both keys share one address, yet the map keeps two entries because equality includes the
    // optional type.
    EXPECT_EQ(map.size(), 2u);
}

TEST(TaggingIndex, HashIsTheAddressOrTheMurmurCombination) {
    int value = 0;
    auto const address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&value));
    std::hash<TaggingIndex> const hash;
    EXPECT_EQ(hash(TaggingIndex{&value, std::nullopt}), address);

    std::type_index const type(typeid(double));
    // The type's hash is mixed first, then xored into the address, multiplied again and offset.
    // Unsigned 64-bit arithmetic wraps on overflow, which the result depends on, and changing the
    // order of the steps would change the hash.
    std::uint64_t k = std::hash<std::type_index>()(type);
    k *= 0xc6a4a7935bd1e995ULL;
    k ^= k >> 47;
    k *= 0xc6a4a7935bd1e995ULL;
    std::uint64_t const expected = (address ^ k) * 0xc6a4a7935bd1e995ULL + 0xe6546b64ULL;
    EXPECT_EQ(hash(TaggingIndex{&value, type}), expected);
}

TEST(Naming, UniformNameExchangesOnlyTheLeadingPrefix) {
    struct Case {
        char const* name;
        char const* namedPrefix;
        char const* prefix;
        char const* expected;
    };
    // The prefix is exchanged only where the name starts with it. An empty old prefix matches at
    // once, so "f" is put in front; an empty new one strips the "a"; "xscalard0" does not start
    // with "a" and stays as it is.
    for (Case c : {Case{"escalard0", "e", "f", "fscalard0"}, Case{"scalard0", "", "f", "fscalard0"},
                   Case{"ascalard0", "a", "b", "bscalard0"}, Case{"ascalard0", "a", "", "scalard0"},
                   Case{"xscalard0", "a", "b", "xscalard0"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prefixedUniformName(c.name, c.namedPrefix, c.prefix), c.expected);
    }
}

TEST(Naming, HelperStartsAFreshPassEachTime) {
    FakeLeafGl leaf;
    tagAndAssignNamesHelper(leaf, "p");
    EXPECT_EQ(leaf.name, "pv0");
    // The leaf becomes v0 and not v1: the second call counts from zero again and replaces the
    // earlier name.
    tagAndAssignNamesHelper(leaf, "");
    EXPECT_EQ(leaf.name, "v0");
    EXPECT_TRUE(leaf.owns);
}

TEST(GlExprInterface, DefaultTextureSettingsChangeNothingAndExprInterfaceCrossCasts) {
    FakeNode node;
    GlExprInterface& gl = node;
    EXPECT_FALSE(gl.setMagFilter(MagFilterLinear));
    EXPECT_FALSE(gl.setWrap(WrapClampToBorder));
    // The two bases are separate subobjects of the node, so the cast has to arrive at the address
    // that a static_cast from the whole node gives.
    EXPECT_EQ(&gl.exprInterface<FakeExprSide>(), static_cast<FakeExprSide const*>(&node));
    EXPECT_EQ(gl.exprInterface<FakeExprSide>().marker, 42);
}

TEST(BinaryOpGl, OperatorTextsComposeLeftThenRight) {
    FakeBinaryGl<PlusText> node;
    // Passing true makes the call name the nodes itself, without a prefix, so no tagging is needed
    // first. The uniform list below then uses the names it left behind.
    EXPECT_EQ(node.evalString(true), "v0+v1");
    std::string uniforms;
    node.getUniformDefinitionList(uniforms, {}, "");
    EXPECT_EQ(uniforms, "uniform float v0;\nuniform float v1;\n");
    ASSERT_EQ(node.children().size(), 2u);
    EXPECT_EQ(node.children()[0], &node.left);
}

TEST(BinaryOpGl, VectorFunctionsGetFloatVectorsAndGiveOne) {
    FakeBinaryGl<BiggerText> node;
    EXPECT_EQ(node.evalString(true), "vec4(greaterThan(vec4(v0), vec4(v1)))");
}

TEST(BinaryOpGl, ScalarLogicIsAppliedPerChannelByANamedHelper) {
    FakeBinaryGl<AndText> first;
    FakeBinaryGl<AndText> second;
    // Both nodes are tagged with the same map and counters, as parts of one shader would be. The
    // operator is already known when the second node is reached, so that node reuses the helper
    // name instead of counting up to pbinaryop1.
    TagMap tags;
    TagCounters counters;
    first.tagAndAssignNames(tags, counters, "p");
    second.tagAndAssignNames(tags, counters, "p");
    EXPECT_EQ(first.helperName(), "pbinaryop0");
    EXPECT_EQ(second.helperName(), "pbinaryop0");
    // Passing false keeps the names from the tagging pass, including its prefix "p".
    EXPECT_EQ(first.evalString(false), "pbinaryop0(vec4(pv0), vec4(pv1))");

    std::string firstDefinitions;
    first.getVariableDefinitionList(firstDefinitions, {}, "");
    // A channel counts as true when it is not 0.0, and the vec4 constructor turns the four bools
    // back into 1.0 or 0.0.
    EXPECT_EQ(firstDefinitions, "vec4 pbinaryop0(vec4 a, vec4 b) {\n    return vec4(a.x != 0.0 && b.x != 0.0, "
                                "a.y != 0.0 && b.y != 0.0, a.z != 0.0 && b.z != 0.0, a.w != 0.0 && b.w != 0.0);\n}\n");
    std::string secondDefinitions;
    second.getVariableDefinitionList(secondDefinitions, {}, "");
    // The first node has already defined the shared helper. A second definition of the same
    // function would not compile, so this node adds nothing.
    EXPECT_EQ(secondDefinitions, "");
}

TEST(CastWrapperGl, TextPerCastType) {
    EXPECT_EQ(CastWrapperGl::castType<int>(), CastWrapperGl::CastToInt);
    EXPECT_EQ(CastWrapperGl::castType<float>(), CastWrapperGl::CastToFloat);
    EXPECT_EQ(CastWrapperGl::castType<unsigned char>(), CastWrapperGl::CastToUnsignedChar);
    EXPECT_EQ(FakeCastGl(CastWrapperGl::CastToInt).evalString(true), "ivec4(v0)");
    EXPECT_EQ(FakeCastGl(CastWrapperGl::CastToFloat).evalString(true), "vec4(v0)");
    // The mask keeps the low eight bits, so values wrap instead of saturating: 300 becomes 300 -
    // 256 = 44.
    EXPECT_EQ(FakeCastGl(CastWrapperGl::CastToUnsignedChar).evalString(true), "(ivec4(v0) & 255)");
    FakeCastGl cast(CastWrapperGl::CastToInt);
    EXPECT_EQ(cast.children().size(), 1u);
}

TEST(CombineImageDescriptors, SkipsScalarsAndTakesTheLargestChannelCount) {
    ImageDescriptor const scalar(Double, 1, 1, 1, 1);
    ImageDescriptor const image = descriptor(8, 6, 2, 1);
    ImageDescriptor const rgb = descriptor(4, 4, 1, 3);

    // Size and channel count come from different operands: 8 x 6 x 2 from the first image, three
    // channels from the second. The leading scalar gives neither its 1 x 1 x 1 size nor its Double
    // type.
    ImageDescriptor const combined = combineImageDescriptors({scalar, image, rgb}, false, std::nullopt);
    EXPECT_EQ(combined.dimensions(), Eigen::Vector3i(8, 6, 2));
    EXPECT_EQ(combined.channels, 3);
    EXPECT_EQ(combined.spacing, image.spacing);
    EXPECT_EQ(combined.shift, 3.0);
    EXPECT_EQ(combined.scale, 4.0);
    EXPECT_EQ(combined.pixelType, Float);

    // With nothing but scalars there is no image to go by, and the result has the type of the
    // first one, Double.
    EXPECT_EQ(combineImageDescriptors({scalar, ImageDescriptor(Int, 1, 1, 1, 1)}, false, std::nullopt).pixelType,
              Double);
    // The flag reduces the result to a single pixel, whatever the size of the operands.
    EXPECT_EQ(combineImageDescriptors({scalar, image}, true, UnsignedByte).dimensions(), Eigen::Vector3i(1, 1, 1));
    // A pixel type given explicitly replaces the image's own Float.
    EXPECT_EQ(combineImageDescriptors({image}, false, UnsignedByte).pixelType, UnsignedByte);
}

TEST(CombineImageDescriptors, EmptyListWarnsAndGivesADefaultDescriptor) {
    Log::ScopedCapture capture;
    // An empty list is not fatal: it logs a warning and yields a descriptor of width 0, which
    // callers can test for.
    ImageDescriptor const combined = combineImageDescriptors({}, false, std::nullopt);
    EXPECT_EQ(combined.width, 0);
    EXPECT_TRUE(capture.contains("no descriptors", Log::Warning));
}
