/*
 * Runs small fragment shaders into image targets through ImageProgram and checks the downloaded
 * texels one by one. Each run enables the program, sets its arguments, calls compute() on a
 * target, optionally limited to a box, and disables it before the download. The tests establish
 * which texels a box selects, when the rest of the target is cleared or kept, and how 2D and 3D
 * inputs share one shader source. Failures must show up as a false result together with an error
 * line in the log.
 */
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/program/ImageProgram.h"
#include "host/core/log/Log.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

#include <cmath>

using namespace Kalvenor;
using GL::ImageProgram;

namespace {

// Writes (x + 10 y + 100 z + channel) * u_scale into every texel it runs on.
constexpr char const* kPatternSource = R"GLSL(
in vec3 v_texCoord;
uniform ivec3 u_size;
uniform float u_scale;
out vec4 fragColor;
void main() {
    ivec3 texel = ivec3(floor(v_texCoord * vec3(u_size)));
    float base = float(texel.x + 10 * texel.y + 100 * texel.z);
    fragColor = (vec4(base) + vec4(0.0, 1.0, 2.0, 3.0)) * u_scale;
}
)GLSL";

constexpr char const* kConstantSource = R"GLSL(
in vec3 v_texCoord;
uniform float u_value;
out vec4 fragColor;
void main() { fragColor = vec4(u_value); }
)GLSL";

// Processor counterpart of the pattern shader before scaling; the two formulas have to change
// together.
double patternAt(int x, int y, int z, int c) {
    return x + 10 * y + 100 * z + c;
}

// A failed creation is recorded as a test failure but null is still returned, so callers that go
// on to use the result need their own check.
std::unique_ptr<ImageProgram> program(char const* source, std::string const& defines = "") {
    auto result = ImageProgram::fromSource(source, defines);
    EXPECT_NE(result, nullptr);
    return result;
}

}  // namespace

using ImageProgramTest = GlTest;

TEST_F(ImageProgramTest, WritesAKnownPatternExactlyInto2DAnd3DTargets) {
    struct Case {
        int pixelType;
        int channels;
        int slices;
    };
    // The largest pattern value is 4 + 20 + 100 + 3 = 127, at the last texel and channel of a
    // two-slice target, so it fits every listed type. Larger sizes could overflow UnsignedByte.
    Case const cases[] = {{UnsignedByte, 1, 1}, {UnsignedByte, 1, 2}, {UnsignedByte, 4, 2}, {UnsignedShort, 2, 1},
                          {UnsignedShort, 1, 2}, {Float, 1, 1},       {Float, 3, 2},        {Int, 1, 2},
                          {UnsignedInt, 2, 1},   {Double, 1, 2}};
    auto pattern = program(kPatternSource);
    ASSERT_NE(pattern, nullptr);
    for (Case const& c : cases) {
        ImageDescriptor descriptor(c.pixelType, 5, 3, c.slices, c.channels);
        GlImage target(descriptor);
        ASSERT_TRUE(target.isValid());
        ASSERT_TRUE(pattern->enable());
        pattern->setArgument("u_size", Eigen::Vector3i(5, 3, c.slices));
        // Shader output is normalised, so the pattern is divided by the type's factor and the
        // download multiplies it back. For UnsignedByte, 127 is written as 127 / 255 and read as
        // 127; for floating types the factor is 1.
        pattern->setArgument("u_scale", 1.0 / GlUtils::normalizationFactor(c.pixelType));
        ASSERT_TRUE(pattern->compute(target)) << descriptor.describe();
        pattern->disable();
        auto result = target.download();
        ASSERT_NE(result, nullptr);
        for (int z = 0; z < c.slices; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    for (int ch = 0; ch < c.channels; ++ch) {
                        // Channels vary fastest, then x, y and z. The last element of a 5 x 3 x 2
                        // image with four channels is ((1 * 3 + 2) * 5 + 4) * 4 + 3 = 119.
                        std::size_t index = ((std::size_t(z) * 3 + y) * 5 + x) * c.channels + ch;
                        ASSERT_EQ(result->element(index), patternAt(x, y, z, ch))
                            << descriptor.describe() << " at " << x << "," << y << "," << z << " channel " << ch;
                    }
    }
}

TEST_F(ImageProgramTest, ComputeOverABoxLeavesEveryOtherTexelUntouched) {
    struct Case {
        Eigen::AlignedBox3d box;
        Eigen::Vector3i lo, hi;  // written texels [lo, hi)
    };
    // Lower corners round down and upper corners round up, then both are clamped to the image: x
    // from 0.5 to 2.0 covers texels 0 and 1, and z from 1.2 to 1.8 covers slice 1. The last box
    // starts at x 7, beyond the width of 5, so nothing is written, yet compute() still succeeds.
    Case const cases[] = {
        {Eigen::AlignedBox3d(Eigen::Vector3d(0.5, 1.0, 1.2), Eigen::Vector3d(2.0, 2.5, 1.8)), {0, 1, 1}, {2, 3, 2}},
        {Eigen::AlignedBox3d(Eigen::Vector3d(-4, -4, -4), Eigen::Vector3d(1, 1, 1)), {0, 0, 0}, {1, 1, 1}},
        {Eigen::AlignedBox3d(Eigen::Vector3d(3, 0, 2), Eigen::Vector3d(9, 9, 9)), {3, 0, 2}, {5, 3, 3}},
        {Eigen::AlignedBox3d(Eigen::Vector3d(7, 0, 0), Eigen::Vector3d(9, 9, 9)), {0, 0, 0}, {0, 0, 0}},
    };
    ImageDescriptor descriptor(UnsignedByte, 5, 3, 3, 1);
    auto source = Testing::patternImage(descriptor);
    auto constant = program(kConstantSource);
    // Clearing is on by default and would wipe the texels outside the box that this test expects
    // to keep.
    constant->setClearOutputEnabled(false);
    for (Case const& c : cases) {
        // A fresh upload for each case, so texels written by an earlier box cannot remain.
        GlImage target(*source);
        ASSERT_TRUE(constant->enable());
        constant->setArgument("u_value", 200.0 / 255.0);
        ASSERT_TRUE(constant->compute(target, c.box));
        constant->disable();
        auto result = target.download();
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) {
                    std::size_t index = (std::size_t(z) * 3 + y) * 5 + x;
                    bool inside = (Eigen::Vector3i(x, y, z).array() >= c.lo.array()).all() &&
                                  (Eigen::Vector3i(x, y, z).array() < c.hi.array()).all();
                    ASSERT_EQ(result->element(index), inside ? 200.0 : source->element(index))
                        << "box case " << (&c - cases) << " at " << x << "," << y << "," << z;
                }
    }
}

TEST_F(ImageProgramTest, TwoDimensionalTargetsIgnoreTheBoxDepth) {
    GlImage target(ImageDescriptor(UnsignedByte, 4, 4));
    auto constant = program(kConstantSource);
    constant->enable();
    constant->setArgument("u_value", 1.0f);
    // The box has no depth and lies at z 5, far from the only slice, yet x and y 1 to 2 are still
    // written.
    ASSERT_TRUE(constant->compute(target, Eigen::AlignedBox3d(Eigen::Vector3d(1, 1, 5), Eigen::Vector3d(3, 3, 5))));
    constant->disable();
    auto result = target.download();
    EXPECT_EQ(result->element(1 * 4 + 1), 255.0);
    EXPECT_EQ(result->element(0), 0.0);  // cleared first: clearing is on by default
}

TEST_F(ImageProgramTest, ClearingFillsTheWholeTargetWithTheClearValue) {
    GlImage target(*Testing::patternImage(ImageDescriptor(Float, 3, 2, 2, 1)));
    auto constant = program(kConstantSource);
    constant->setClearOutputEnabled(true, Eigen::Vector4f(-1, 0, 0, 0));
    constant->enable();
    constant->setArgument("u_value", 5.0f);
    // The unit box covers only the first texel, so the shader's 5 appears at element 0 and the
    // clear value in the other eleven, including the whole second slice.
    ASSERT_TRUE(constant->compute(target, Eigen::AlignedBox3d(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 1))));
    constant->disable();
    auto result = target.download();
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(result->element(i), i == 0 ? 5.0 : -1.0) << i;
}

TEST_F(ImageProgramTest, DiscardedFragmentsKeepTheirTexels) {
    // With a width of 4 the texel centres lie at 0.125, 0.375, 0.625 and 0.875, so the first two
    // are discarded and the last two written.
    auto halfDiscard = program(R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
    if (v_texCoord.x < 0.5) discard;
    fragColor = vec4(1.0);
}
)GLSL");
    // Without this the discarded texels would show the clear value instead of the initial 7.
    halfDiscard->setClearOutputEnabled(false);
    TypedImage<unsigned char> initial(ImageDescriptor(UnsignedByte, 4, 1));
    initial.fill(7);
    GlImage target(initial);
    halfDiscard->enable();
    ASSERT_TRUE(halfDiscard->compute(target));
    halfDiscard->disable();
    auto result = target.download();
    EXPECT_EQ(result->element(0), 7.0);
    EXPECT_EQ(result->element(1), 7.0);
    EXPECT_EQ(result->element(2), 255.0);
    EXPECT_EQ(result->element(3), 255.0);
}

TEST_F(ImageProgramTest, ReadsInputsThroughTheGenericSamplerDefines) {
    // Copies an input image with a one-texel shift along x, in 2D and 3D.
    char const* shiftSource = R"GLSL(
in vec3 v_texCoord;
uniform GENERIC_SAMPLER u_input;
out vec4 fragColor;
void main() {
    float width = float(textureSize(u_input, 0).x);
    fragColor = texture(u_input, GENERIC_TEXCOORD(v_texCoord + vec3(1.0 / width, 0.0, 0.0)));
}
)GLSL";
    for (int slices : {1, 3}) {
        ImageDescriptor descriptor(UnsignedByte, 4, 2, slices, 1);
        auto source = Testing::patternImage(descriptor);
        GlImage input(*source);
        GlImage output(descriptor);
        // The defines choose the sampler type when the program is built, so 2D and 3D inputs each
        // need their own program from the same source.
        auto shift = program(shiftSource, ImageProgram::genericSamplerDefine(slices > 1));
        ASSERT_NE(shift, nullptr);
        shift->enable();
        ASSERT_TRUE(shift->setArgument("u_input", input));
        ASSERT_TRUE(shift->compute(output));
        shift->unbindImages(true);
        shift->disable();
        auto result = output.download();
        auto const& in = static_cast<TypedImage<unsigned char> const&>(*source);
        auto const& out = static_cast<TypedImage<unsigned char> const&>(*result);
        // The shift is one texel width, so sampling lands on the neighbour's centre: x 0 reads at
        // 0.125 + 0.25 = 0.375, which is texel 1. The last column reads at 1.125, outside the
        // texture, and must repeat the edge texel, hence the limit of 3.
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x) EXPECT_EQ(out.value(x, y, z), in.value(std::min(x + 1, 3), y, z));
    }
}

TEST_F(ImageProgramTest, GenericSamplerDefines) {
    // The parentheses around tc make the swizzle apply to a whole expression such as a sum of
    // vectors. The closing line break keeps the shader text that follows off the define's line.
    EXPECT_EQ(ImageProgram::genericSamplerDefine(false),
              "#define GENERIC_SAMPLER sampler2D\n#define GENERIC_TEXCOORD(tc) (tc).xy\n");
    EXPECT_EQ(ImageProgram::genericSamplerDefine(true),
              "#define GENERIC_SAMPLER sampler3D\n#define GENERIC_TEXCOORD(tc) (tc).xyz\n");
}

TEST_F(ImageProgramTest, MissingSourceOrInvalidTargetFailsWithALogLine) {
    Log::ScopedCapture capture;
    // A source that cannot be found does not stop construction; the object exists but is invalid,
    // and compute() on it returns false.
    ImageProgram missing("KalvenorGL/NoSuchShader.frag");
    EXPECT_FALSE(missing.isValid());
    GlImage target(ImageDescriptor(UnsignedByte, 2, 2));
    EXPECT_FALSE(missing.compute(target));
    EXPECT_TRUE(capture.contains("NoSuchShader.frag", Log::Error));

    auto constant = program(kConstantSource);
    GlImage noTexture(ImageDescriptor(UnsignedByte, 0, 2));
    // Drops the errors of the missing shader, so that the check below can only be met by a line
    // about the invalid target.
    capture.clear();
    EXPECT_FALSE(constant->compute(noTexture));
    EXPECT_TRUE(capture.contains("", Log::Error));
}
