/*
 * Compares the GPU form of explicit, intensity and cropping masks with the explicit mask computed
 * on the processor for the same frame. A small shader that discards texels outside the mask is run
 * into a cleared byte target, and the downloaded target is turned into a list of ones and zeros.
 * Mask::glMask() supplies the GPU form, and createMultiInclude() on it supplies the shader text
 * and arguments, so the include has to be added before the program first compiles. Later tests
 * cover lifetime: masks whose image has gone, masks that never had one, and includes that outlive
 * their mask.
 */
#include "host/core/log/Log.h"
#include "host/data/mask/CroppingMask.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/data/mask/IntensityMask.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/ImageProgram.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;
using Testing::frameOf;
using Testing::valuesOf;

namespace {

// Writes 1 where the "mask" include admits the texel and leaves the cleared background elsewhere;
// compiles only with the include, so programs are made with compilation at first use.
constexpr char const* kWriteInsideSource = R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
    fragColor = vec4(1.0);
    if (!mask_isInside(v_texCoord)) discard;
}
)GLSL";

// The same, reading an input of its own first so that the mask's texture is not on unit 0.
constexpr char const* kReadAndWriteInsideSource = R"GLSL(
uniform GENERIC_SAMPLER u_image;
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
    float value = texture(u_image, GENERIC_TEXCOORD(v_texCoord)).r;
    if (!mask_isInside(v_texCoord)) discard;
    fragColor = vec4(value < 2.0 ? 1.0 : 0.5);  // the input holds zeros
}
)GLSL";

// Lies on an exact byte step, so an untouched texel reads back as 51 and cannot be confused with a
// written 255 or with a 0 left by a failed clear.
constexpr float kBackground = 0.2f;  // 51 of 255

// Runs the program with the mask's include named "mask" into an unsigned 8-bit target of `dims`
// cleared to the background: 1 where the program wrote, 0 where the background stayed, -1 for
// anything else.
std::vector<int> writtenTexels(GL::ImageProgram& program, GlMask& mask, Eigen::Vector3i const& dims,
                               GlImage const* input = nullptr) {
    // The include is added before enable() because the program compiles at first use and its
    // source calls mask_isInside(). Any failure on the way returns an empty list, which differs
    // from every non-empty expectation.
    auto include = mask.createMultiInclude("mask");
    if (!program.addAbstractIncludeDefinition(include)) return {};
    GlImage target(ImageDescriptor(UnsignedByte, dims));
    program.setClearOutputEnabled(true, Eigen::Vector4f::Constant(kBackground));
    if (!program.enable()) return {};
    // The input is set before the mask's arguments so that it takes the first texture unit and the
    // mask's texture a later one.
    if (input) program.setArgument("u_image", *input);
    include->setIncludeArguments(program);
    bool const computed = program.compute(target);
    program.unbindImages(true);
    program.disable();
    if (!computed) return {};
    auto written = target.download();
    std::vector<int> result;
    // -1 marks a value that is neither written nor background, so a wrong colour fails the
    // comparison instead of passing as inside or outside.
    for (std::size_t i = 0; i < written->elementCount(); ++i)
        result.push_back(written->element(i) == 255.0 ? 1 : written->element(i) == 51.0 ? 0 : -1);
    return result;
}

// Renders the mask with a newly made program on each call, so no include or argument carries over
// between calls. A mask without a GPU form gives an empty list.
std::vector<int> gpuInside(Mask& mask, Eigen::Vector3i const& dims) {
    GlMask* glMask = mask.glMask();
    if (!glMask) return {};
    auto program = GL::ImageProgram::fromSource(kWriteInsideSource, "", GL::Program::CompileAtFirstUse);
    return program ? writtenTexels(*program, *glMask, dims) : std::vector<int>{};
}

// The reference result: the mask evaluated in memory for the given frame, as a flat list
// comparable with the one from gpuInside().
std::vector<int> cpuInside(Mask const& mask, SharedImage const& frame) {
    return valuesOf(mask.createExplicitMask(frame).get());
}

std::unique_ptr<TypedImage<unsigned char>> maskImage(Eigen::Vector3i const& dims, int seed) {
    auto image = std::make_unique<TypedImage<unsigned char>>(dims);
    // As 7 leaves remainder 1 when divided by 3, exactly every third element is zero, and the seed
    // shifts which one. With seed 1 the values start 1, 2, 0, 4. The others stay within 1 to 250,
    // so the masks are not limited to a single inside value.
    for (std::size_t i = 0; i < image->elementCount(); ++i) image->pointer()[i] = (i * 7 + seed) % 3 == 0 ? 0 : i % 250 + 1;
    return image;
}

}  // namespace

using GlMaskFormsTest = GlTest;

TEST_F(GlMaskFormsTest, ExplicitMaskWritesExactlyItsNonZeroTexels) {
    for (Eigen::Vector3i const& dims : {Eigen::Vector3i(7, 5, 1), Eigen::Vector3i(4, 3, 5)}) {
        ExplicitMask mask(maskImage(dims, 1));
        auto frame = frameOf<float>(dims, {});
        std::vector<int> const expected = cpuInside(mask, *frame);
        ASSERT_EQ(expected.size(), std::size_t(dims.prod()));
        EXPECT_EQ(gpuInside(mask, dims), expected) << dims.transpose();
        // Both kinds of texel must occur, otherwise a shader that admits everything or nothing
        // could pass.
        EXPECT_GT(std::count(expected.begin(), expected.end(), 0), 0);
        EXPECT_GT(std::count(expected.begin(), expected.end(), 1), 0);
    }
}

TEST_F(GlMaskFormsTest, ExplicitMaskFollowsChangesOfItsImage) {
    Eigen::Vector3i const dims(3, 2, 1);
    ExplicitMask mask(maskImage(dims, 0));
    auto frame = frameOf<float>(dims, {});
    EXPECT_EQ(gpuInside(mask, dims), cpuInside(mask, *frame));
    mask.maskImageTyped()->fill(0);
    mask.maskImageTyped()->setValue(9, 2, 1);
    // The pixels were edited directly in memory, so the image is told that its memory copy changed
    // before the GPU form is used again. The value at x 2, y 1 is element 1 * 3 + 2 = 5, the last
    // one.
    mask.maskImage()->setDirtyMem();
    EXPECT_EQ(gpuInside(mask, dims), (std::vector<int>{0, 0, 0, 0, 0, 1}));
}

TEST_F(GlMaskFormsTest, TwoDimensionalMaskAppliesToEverySliceOfAVolume) {
    ExplicitMask mask(maskImage({4, 3, 1}, 2));
    auto program = GL::ImageProgram::fromSource(kWriteInsideSource, "", GL::Program::CompileAtFirstUse);
    ASSERT_NE(program, nullptr);
    std::vector<int> const slice = valuesOf(mask.createExplicitMask(*frameOf<float>({4, 3, 1}, {})).get());
    std::vector<int> expected;
    // The expected volume is the 12 texels of the single slice repeated three times, as the mask
    // has no depth of its own to distinguish slices.
    for (int z = 0; z < 3; ++z) expected.insert(expected.end(), slice.begin(), slice.end());
    EXPECT_EQ(writtenTexels(*program, *mask.glMask(), {4, 3, 3}), expected);
}

TEST_F(GlMaskFormsTest, IntensityMaskAgreesWithTheProcessorForEachPixelType) {
    struct Case {
        std::shared_ptr<SharedImage> image;
        double value;
    };
    // An intensity mask excludes texels equal to its value. The second case has three interleaved
    // channels: its second texel differs from 0 only in the first channel, its fourth only in the
    // last. The final case uses 0.1, whose float and double forms differ, so both sides must treat
    // that rounding alike.
    Case const cases[] = {
        {frameOf<unsigned char>({5, 4, 1}, {3, 0, 3, 7, 3, 3, 1, 255, 3, 3, 0, 3, 2, 3, 3, 4, 3, 3, 3, 9}), 3.0},
        {frameOf<unsigned char>({3, 2, 1}, {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, 3), 0.0},
        {frameOf<unsigned short>({4, 2, 3}, {0, 1, 65535, 2, 1, 1, 0, 1, 1, 1, 1, 1,
                                             1, 1, 1, 1, 1, 1, 1, 1, 7, 1, 1, 1}),
         1.0},
        {frameOf<short>({3, 3, 1}, {-5, 0, -5, 5, -5, -5, -4, -5, -6}), -5.0},
        {frameOf<float>({3, 2, 2}, {0.25, 0.5, 0.25, 0.25, 0.0, 0.25, -0.25, 0.25, 0.25, 0.25, 0.3, 0.25}), 0.25},
        {frameOf<float>({4, 1, 1}, {0.1, 0.2, 0.1, 0.0}), 0.1},
    };
    for (Case const& c : cases) {
        IntensityMask mask(c.image, c.value);
        std::vector<int> const expected = cpuInside(mask, *c.image);
        // gpuInside() reports failure as an empty list, so an empty expectation would make a
        // failed render look like agreement.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(gpuInside(mask, c.image->descriptor().dimensions()), expected)
            << c.image->descriptor().pixelType << " value " << c.value;
    }
}

TEST_F(GlMaskFormsTest, CroppingMaskAgreesWithTheProcessor) {
    struct Case {
        Eigen::Vector3i dims, lower, upper;
        float roundness;
    };
    // The borders count texels taken off the lower and upper end of each axis: the first case
    // keeps x 1 to 6 and y 2 to 6. Negative borders are included as well. In the last case 3 + 2
    // exceeds the width of 4, so no texel remains.
    Case const cases[] = {
        {{9, 7, 1}, {1, 2, 0}, {2, 0, 0}, 0.0f},
        {{9, 9, 1}, {0, 0, 0}, {0, 0, 0}, 100.0f},
        {{11, 8, 1}, {-2, 1, 0}, {1, -3, 0}, 100.0f},
        {{10, 10, 1}, {1, 1, 0}, {1, 1, 0}, 50.0f},
        {{5, 5, 4}, {0, 0, 0}, {0, 0, 0}, 100.0f},
        {{6, 5, 7}, {1, 0, 2}, {0, 1, 1}, 60.0f},
        {{4, 4, 1}, {3, 0, 0}, {2, 0, 0}, 0.0f},  // nothing inside
    };
    for (Case const& c : cases) {
        CroppingMask mask(c.dims);
        mask.roundness = c.roundness;
        mask.setBorder(c.lower, c.upper);
        std::vector<int> const expected = cpuInside(mask, *frameOf<unsigned char>(c.dims, {}));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(gpuInside(mask, c.dims), expected) << c.dims.transpose() << " roundness " << c.roundness;
    }
}

TEST_F(GlMaskFormsTest, CroppingMaskBindsItsCurrentSettings) {
    // Until a border is set, the mask admits the whole image.
    CroppingMask mask({6, 1, 1});
    EXPECT_EQ(gpuInside(mask, {6, 1, 1}), std::vector<int>(6, 1));
    // Two texels go at the lower end and one at the upper, leaving x 2 to 4. The same mask object
    // was already rendered once, so this fails if the first settings were kept.
    mask.setBorder({2, 0, 0}, {1, 0, 0});
    EXPECT_EQ(gpuInside(mask, {6, 1, 1}), (std::vector<int>{0, 0, 1, 1, 1, 0}));
}

TEST_F(GlMaskFormsTest, MaskOfAFrameGivesOneGpuFormPerMask) {
    auto frame = frameOf<unsigned char>({2, 2, 1}, {0, 1, 1, 0});
    // The frame holds the mask and the mask refers back to the frame. An intensity mask does not
    // keep its image alive, so the two do not own each other in a circle.
    frame->setMask(std::make_shared<IntensityMask>(frame, 0.0));
    GlMask* first = frame->mask()->glMask();
    ASSERT_NE(first, nullptr);
    // Asking again returns the same object, not a second GPU form.
    EXPECT_EQ(frame->mask()->glMask(), first);
    EXPECT_EQ(gpuInside(*frame->mask(), {2, 2, 1}), (std::vector<int>{0, 1, 1, 0}));

    IntensityMask typeForm(UnsignedByte, 0.0);  // no image to sample on the GPU
    EXPECT_EQ(typeForm.glMask(), nullptr);
}

TEST_F(GlMaskFormsTest, MaskWhoseImageIsGoneAdmitsNothingAndLogs) {
    // All twelve texels hold 5 and the mask excludes 0, so every texel is admitted as long as the
    // image lives.
    auto source = frameOf<unsigned char>({3, 2, 2}, std::vector<double>(12, 5.0));
    IntensityMask mask(source, 0.0);
    GlImage input(*frameOf<unsigned char>({3, 2, 2}, {})->mem());  // a volume on the first unit
    auto program = GL::ImageProgram::fromSource(kReadAndWriteInsideSource, GL::ImageProgram::genericSamplerDefine(true),
                                                  GL::Program::CompileAtFirstUse);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(writtenTexels(*program, *mask.glMask(), {3, 2, 2}, &input), std::vector<int>(12, 1));

    // An include made while the image lived keeps its 3D sampler; a new one gets the same.
    auto include = mask.glMask()->createMultiInclude("mask");
    // Drops the last owner of the image; the mask's own reference does not prevent its
    // destruction.
    source.reset();
    Log::ScopedCapture capture;
    ASSERT_TRUE(program->addAbstractIncludeDefinition(include));
    GlImage target(ImageDescriptor(UnsignedByte, 3, 2, 2));
    ASSERT_TRUE(program->enable());
    program->setArgument("u_image", input);
    include->setIncludeArguments(*program);
    EXPECT_TRUE(program->compute(target));
    program->unbindImages(true);
    program->disable();
    EXPECT_EQ(target.download()->element(0), 51.0);  // the background, nothing written
    // Goes through the same steps with an include made after the image was lost, to show that a
    // late include still compiles and also admits nothing.
    EXPECT_EQ(writtenTexels(*program, *mask.glMask(), {3, 2, 2}, &input), std::vector<int>(12, 0));
    // One line for each of the two renders made since the capture began.
    EXPECT_EQ(capture.count("is gone", Log::Error), 2);
}

TEST_F(GlMaskFormsTest, EmptyExplicitMaskAdmitsNothingAndLogs) {
    Log::ScopedCapture capture;
    // Made from a null image pointer. Unlike the intensity mask built from a pixel type alone, it
    // still has a GPU form, which admits nothing.
    ExplicitMask mask(std::unique_ptr<TypedImage<unsigned char>>{});
    ASSERT_NE(mask.glMask(), nullptr);
    EXPECT_EQ(gpuInside(mask, {2, 2, 1}), std::vector<int>(4, 0));
    EXPECT_TRUE(capture.contains("is gone", Log::Error));
}

TEST_F(GlMaskFormsTest, IncludeOfADestroyedMaskOnlyLogsWhenItsArgumentsAreSet) {
    auto mask = std::make_unique<CroppingMask>(Eigen::Vector3i(2, 2, 1));
    auto include = mask->glMask()->createMultiInclude("mask");
    EXPECT_TRUE(include->isValid());
    // The include is shared separately from the mask and survives it, but turns invalid. Its
    // shader text stays usable, so the program below still compiles and runs.
    mask.reset();
    EXPECT_FALSE(include->isValid());

    auto program = GL::ImageProgram::fromSource(kWriteInsideSource, "", GL::Program::CompileAtFirstUse);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->addAbstractIncludeDefinition(include));
    int const previousLevel = Log::globalLevel();
    // The expected line has Debug level, so the global level is lowered before the capture starts
    // and put back once the program has run.
    Log::setGlobalLevel(Log::Trace);
    Log::ScopedCapture capture;
    ASSERT_TRUE(program->enable());
    include->setIncludeArguments(*program);
    GlImage target(ImageDescriptor(UnsignedByte, 2, 2));
    EXPECT_TRUE(program->compute(target));
    program->disable();
    Log::setGlobalLevel(previousLevel);
    EXPECT_EQ(capture.count("Called setIncludeArguments() on an invalid include.", Log::Debug), 1);
}
