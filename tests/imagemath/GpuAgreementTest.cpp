/*
 * Checks that an image assignment gives the same stored result whether or not its images have GPU
 * copies. Most tests pass a list of doubles, the expected side and an assignment to
 * expectAgreement, which builds fresh rows for both runs, reads the newer-copy flags and then
 * compares memory. The sweeps over input types take their rows, extra constants and expected side
 * from inputCases. The last three tests build their images by hand, because they look at refused
 * operands or use the render check hook to see, or veto, the texture that is drawn into.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/exprgl/GpuAssignment.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"
#include "imagemath/ImageMath.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;

// The GPU path must either compute exactly what the processor computes or decline. Each case runs
// an assignment twice over the same values: once with images that have GPU copies, once with images
// that have none, and checks which path ran and that the stored bytes agree.
namespace {

// NaN and the infinities appear only in the Float and Double rows, since casting them to an
// integer type in rowOf would be undefined.
double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

// The side an assignment is expected to run on; expectAgreement tests it against the output's
// newer-copy flags.
enum class Path { Gpu, Processor };

/// A row of one pixel per value, of memory type T.
template <typename T>
std::shared_ptr<SharedImage> rowOf(int pixelType, std::vector<double> const& values) {
    ImageDescriptor descriptor(pixelType, static_cast<int>(values.size()), 1, 1, 1);
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    // The cast drops fractions for integer types and is undefined outside T's range, so callers
    // must pass values that fit T. A double made from a float, such as double(0.1f), comes back
    // exactly.
    for (std::size_t i = 0; i < values.size(); ++i) image->pointer()[i] = static_cast<T>(values[i]);
    return std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
}

// Turns the run-time pixel type into the template argument of rowOf. The result stays null if
// dispatchPixelType does not call the lambda, and callers dereference it unchecked.
std::shared_ptr<SharedImage> rowOfType(int pixelType, std::vector<double> const& values) {
    std::shared_ptr<SharedImage> image;
    dispatchPixelType(pixelType,
                      [&](auto tag) { image = rowOf<typename decltype(tag)::type>(pixelType, values); });
    return image;
}

/// The stored bytes of the processor copy (downloaded when the GPU copy is newer).
std::vector<unsigned char> bytesOf(SharedImage& image) {
    MemImage const* memory = image.mem();
    auto const* first = static_cast<unsigned char const*>(memory->data());
    // Comparing raw bytes is stricter than comparing values: it tells -0.0 from 0.0, and it lets
    // equal NaN patterns match although NaN never equals itself.
    return std::vector<unsigned char>(first, first + memory->byteSize());
}

std::string valuesText(SharedImage& image) {
    MemImage const* memory = image.mem();
    std::string text;
    // std::to_string prints six decimals, so two floats that differ only in their last bits can
    // look alike in the failure message even though their bytes differ.
    for (std::size_t i = 0; i < memory->elementCount(); ++i) text += std::to_string(memory->element(i)) + " ";
    return text;
}

using Assignment = std::function<void(SharedImage& out, SharedImage& x)>;

/// Runs `assign` with and without GPU copies and expects `path` to have run and the bytes to agree.
void expectAgreement(int outputType, int inputType, std::vector<double> const& values, Path path,
                     Assignment const& assign) {
    // Both outputs start at 3, a value none of the comparison expressions below can yield, so
    // pixels left unwritten on one side show up as a byte difference.
    auto gpuOut = rowOfType(outputType, std::vector<double>(values.size(), 3.0));
    auto gpuX = rowOfType(inputType, values);
    // Only these two images get GPU copies; the cpu pair below must stay without. A failed ASSERT
    // leaves just this helper, so the calling loop goes on with its next case.
    ASSERT_TRUE(gpuOut->syncGl());
    ASSERT_TRUE(gpuX->syncGl());
    auto cpuOut = rowOfType(outputType, std::vector<double>(values.size(), 3.0));
    auto cpuX = rowOfType(inputType, values);

    // Opened after the uploads, so the error check at the end covers the two assignments and the
    // read-back, not the setup.
    Log::ScopedCapture capture;
    assign(*gpuOut, *gpuX);
    // The flags must be looked at before bytesOf runs, because its mem() call may download the GPU
    // result. After syncGl neither copy is newer, so the flag set now names the side that stored.
    if (path == Path::Gpu)
        EXPECT_TRUE(gpuOut->isGlNewer()) << "the GPU path did not run";
    else
        EXPECT_TRUE(gpuOut->isMemNewer()) << "the processor did not run";
    assign(*cpuOut, *cpuX);
    // The reference run counts only if its output never gained a GPU copy on the way.
    EXPECT_FALSE(cpuOut->hasGl());
    EXPECT_EQ(bytesOf(*gpuOut), bytesOf(*cpuOut))
        << "GPU-copy run: " << valuesText(*gpuOut) << "\nprocessor run: " << valuesText(*cpuOut);
    EXPECT_FALSE(capture.contains("", Log::Error));
}

// One input type with its pixel row and the side expected to handle it, whichever output type or
// comparison is tried.
struct InputCase {
    int type;
    std::vector<double> values;
    /// Constants compared with the values besides the values themselves.
    std::vector<double> constants;
    Path path;
};

/// The extreme values of every input type, and values where float rounding matters.
std::vector<InputCase> inputCases() {
    // 0.1f is slightly larger than the double 0.1, and its two double neighbours in the constants
    // below round back to the same float. For the pixel tenth and the constant just above it, x <
    // constant is true in double but would be false once the constant is rounded to float.
    float const tenth = 0.1f;
    // The integer rows sit on the ends of their ranges, where wrapping and sign errors show.
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold, and 1e300 overflows a
    // float. Values must fit the row's type, while constants may lie outside it, as -128.5 does
    // for Byte.
    return {
        {Byte, {-128, -127, -1, 0, 5, 127}, {-128.5, -127.5}, Path::Processor},
        {UnsignedByte, {0, 1, 7, 128, 254, 255}, {-0.5, 254.5}, Path::Gpu},
        {Short, {-32768, -32767, -1, 0, 100, 32767}, {-32768.5, -32767.5}, Path::Processor},
        {UnsignedShort, {0, 1, 9, 32768, 65534, 65535}, {65534.5, 65535.5}, Path::Gpu},
        {Int, {INT_MIN, INT_MIN + 1, -1, 0, 16777217, INT_MAX}, {16777216.5}, Path::Processor},
        {UnsignedInt,
         {0, 1, 16777217, 2147483648.0, UINT_MAX - 1.0, UINT_MAX},
         {4294967294.5},
         Path::Processor},
        {Float,
         {kNaN, -kInf, kInf, -FLT_MAX, FLT_MAX, -0.0, tenth, 0.5, 2.5, -0.5, -2.5, 8388609, 16777216,
          2147483648.0, 300.75, -300.25, FLT_MIN, -FLT_MIN},
         {0.1, std::nextafter(double(tenth), 1.0), std::nextafter(double(tenth), 0.0), 1e300, -1e300,
          16777217.0, 8388609.5},
         Path::Gpu},
        {Double, {kNaN, -kInf, kInf, DBL_MAX, 0.1, -2.5}, {0.1, 1e300}, Path::Processor},
    };
}

class GpuAgreement : public GlTest {};

}  // namespace

TEST_F(GpuAgreement, StoresOfEveryInputTypeIntoFloatAndIntegerOutputs) {
    for (InputCase const& c : inputCases()) {
        SCOPED_TRACE(pixelTypeName(c.type));
        // The dispatch supplies T for the typed input leaf, while the output is a leaf of run-time
        // type and so follows the image it wraps.
        dispatchPixelType(c.type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            for (int output : {Float, UnsignedByte, UnsignedShort}) {
                SCOPED_TRACE(pixelTypeName(output));
                expectAgreement(output, c.type, c.values, c.path, [](SharedImage& out, SharedImage& x) {
                    // Adding zero makes the right side an expression instead of a bare leaf, and
                    // leaves the pixel value alone apart from turning -0.0 into +0.0.
                    Array<SharedImage, void>{out} = Array<SharedImage, T>(x) + Scalar<int>(0);
                });
            }
        });
    }
}

TEST_F(GpuAgreement, ComparisonsWithConstantsOnAndBesideThePixelValues) {
    for (InputCase const& c : inputCases()) {
        SCOPED_TRACE(pixelTypeName(c.type));
        // Starting from the pixel values themselves guarantees that every constant taken from the
        // row meets an equal pixel, NaN excepted. The Float row thus gives 18 + 7 = 25 constants,
        // each used in two assignments.
        std::vector<double> constants = c.values;
        constants.insert(constants.end(), c.constants.begin(), c.constants.end());
        dispatchPixelType(c.type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            for (double constant : constants) {
                SCOPED_TRACE("x against " + std::to_string(constant));
                // 1 above, 2 below, 0 equal (or NaN).
                expectAgreement(
                    UnsignedByte, c.type, c.values, c.path, [&](SharedImage& out, SharedImage& x) {
                        // The leaf is built inside the lambda because the lambda runs twice, first
                        // on the image with a GPU copy and then on the one without.
                        Array<SharedImage, T> const xLeaf(x);
                        Array<SharedImage, unsigned char>{out} =
                            cast<int>(xLeaf > constant) + Scalar<int>(2) * cast<int>(xLeaf < constant);
                    });
                // The range labelling around the value, as the intensity clustering writes it.
                expectAgreement(
                    UnsignedByte, c.type, c.values, c.path, [&](SharedImage& out, SharedImage& x) {
                        Array<SharedImage, T> const xLeaf(x);
                        // With constant 5, a pixel of 5 lies between 4.5 and 5.5 and gets 1 + 4 =
                        // 5, while a pixel of 7 gets 1. For 1e300 the 0.5 vanishes in rounding,
                        // both bounds coincide and no pixel can match.
                        Array<SharedImage, unsigned char>{out} =
                            Scalar<int>(1) +
                            Scalar<int>(4) * cast<int>((xLeaf > constant - 0.5) & (xLeaf < constant + 0.5));
                    });
            }
        });
    }
}

TEST_F(GpuAgreement, ConstantsOnTheLeftOfAComparisonRoundTheOtherWay) {
    float const tenth = 0.1f;
    std::vector<double> const values{double(tenth), 0.0, 1.0, -double(tenth)};
    for (double constant : {0.1, -0.1, double(tenth)}) {
        SCOPED_TRACE(constant);
        // BinaryOpTpl is spelled out so that the scalar is the left operand. For constant 0.1 and
        // pixel tenth, 0.1 < tenth holds and the result is 0 + 2 = 2; a constant rounded to float
        // would equal the pixel and give 0. With -0.1 against -tenth the first comparison holds
        // instead, giving 1.
        expectAgreement(UnsignedByte, Float, values, Path::Gpu, [&](SharedImage& out, SharedImage& x) {
            Array<SharedImage, float> const xLeaf(x);
            Array<SharedImage, unsigned char>{out} =
                cast<int>(internal::BinaryOpTpl<ImgOps::greater, Scalar<double>, Array<SharedImage, float>>(
                    Scalar<double>(constant), xLeaf, ImgOps::greater())) +
                Scalar<int>(2) *
                    cast<int>(internal::BinaryOpTpl<ImgOps::less, Scalar<double>, Array<SharedImage, float>>(
                        Scalar<double>(constant), xLeaf, ImgOps::less()));
        });
    }
}

TEST_F(GpuAgreement, ConstantsThatCannotReachTheShaderExactlyStayOnTheProcessor) {
    // GLSL compares an int as a float, exact up to 2^24; a subnormal float constant may be flushed
    // to zero. Pixel values themselves are not scanned: GPUs that flush subnormal floats read
    // subnormal pixels as zero, the one difference the GPU path leaves.
    std::vector<double> const values{16777216.0, 16777220.0, 0.0, 1e-30};
    // One expression with the side it must run on; assign receives fresh leaves for each of the
    // two runs.
    struct Case {
        char const* what;
        Path path;
        std::function<void(Array<SharedImage, unsigned char>&&, Array<SharedImage, float> const&)> assign;
    };
    // 16777219 lies halfway between the floats 16777218 and 16777220, whereas 16777215 is exact.
    // As a float, 1e-40 is subnormal but 1e-300 becomes plain zero, and x > 0 gives the same
    // answers for these pixels. Only comparisons make a large int decline: the same int as an
    // addend stays on the GPU.
    std::vector<Case> const cases{
        {"int beyond 2^24", Path::Processor,
         [](auto&& out, auto const& x) { out = cast<int>(x > 16777219) + Scalar<int>(0); }},
        {"int within 2^24", Path::Gpu,
         [](auto&& out, auto const& x) { out = cast<int>(x > 16777215) + Scalar<int>(0); }},
        {"int beyond 2^24 in arithmetic", Path::Gpu,
         [](auto&& out, auto const& x) {
             out = cast<int>(x + Scalar<int>(16777219) > 0.5) + Scalar<int>(0);
         }},
        {"subnormal double", Path::Processor,
         [](auto&& out, auto const& x) { out = cast<int>(x < 1e-40) + Scalar<int>(0); }},
        {"subnormal float", Path::Processor,
         [](auto&& out, auto const& x) {
             // For these pixels the sum is either far above or far below 0.5, so the tiny addend
             // cannot change the result; the case is about which side runs.
             out = cast<int>(x + Scalar<float>(1e-40f) > 0.5) + Scalar<int>(0);
         }},
        {"double rounding down to zero", Path::Gpu,
         [](auto&& out, auto const& x) { out = cast<int>(x > 1e-300) + Scalar<int>(0); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        expectAgreement(UnsignedByte, Float, values, c.path, [&](SharedImage& out, SharedImage& x) {
            c.assign(Array<SharedImage, unsigned char>(out), Array<SharedImage, float>(x));
        });
    }
}

TEST_F(GpuAgreement, OperandChecksComeBeforeTheDeviceChoice) {
    // A leaf of run-time type is read as the output's type: an 8-bit image beside a float output
    // is refused on either device, and the output keeps its values.
    for (bool gpuCopies : {true, false}) {
        SCOPED_TRACE(gpuCopies ? "with GPU copies" : "without GPU copies");
        // The output's 7s differ from the operand's 4 and 5, so a store that slipped through would
        // be visible.
        auto out = rowOf<float>(Float, {7.0, 7.0});
        auto bytes = rowOf<unsigned char>(UnsignedByte, {4.0, 5.0});
        if (gpuCopies) {
            ASSERT_TRUE(out->syncGl());
            ASSERT_TRUE(bytes->syncGl());
        }
        Log::ScopedCapture capture;
        Array<SharedImage, void>{* out} = Array<SharedImage, void>(*bytes) + Scalar<int>(0);
        EXPECT_TRUE(capture.contains("an operand image of type uint8 cannot be read as float", Log::Error));
        // With both flags clear, the refused assignment has not marked either copy as changed.
        EXPECT_FALSE(out->isGlNewer());
        EXPECT_FALSE(out->isMemNewer());
        EXPECT_EQ(out->mem()->element(0), 7.0);
        EXPECT_EQ(out->mem()->element(1), 7.0);
    }
}

TEST_F(GpuAgreement, InPlaceAssignmentsNeverSampleTheTextureTheyRenderInto) {
    auto labels = rowOf<unsigned char>(UnsignedByte, {1, 2, 3, 4});
    auto x = rowOf<float>(Float, {0.5, 5.0, 0.5, 5.0});
    ASSERT_TRUE(labels->syncGl());
    ASSERT_TRUE(x->syncGl());
    // The ids are read before the assignment, so they name the textures the operands held when it
    // started.
    unsigned const labelTexture = std::dynamic_pointer_cast<GlImage>(labels->gl())->id();
    unsigned const xTexture = std::dynamic_pointer_cast<GlImage>(x->gl())->id();

    // One recorded draw: the texture written and the textures read by it.
    struct Render {
        unsigned target;
        std::vector<unsigned> sampled;
    };
    std::vector<Render> renders;
    // The hook sees each draw's target and sampled textures, and returning false refuses the draw.
    // It keeps a reference to the local renders, so it has to be cleared before the test returns;
    // an ASSERT placed between the two setRenderCheck calls could skip that.
    internal::setRenderCheck([&](unsigned target, std::vector<unsigned> const& sampled) {
        renders.push_back({target, sampled});
        return std::find(sampled.begin(), sampled.end(), target) == sampled.end();
    });
    Array<SharedImage, unsigned char> label(*labels);
    label = Array<SharedImage, unsigned char>(*labels) +
            Scalar<int>(2) * cast<int>(Array<SharedImage, float>(*x) > 1.0);
    internal::setRenderCheck({});

    EXPECT_TRUE(labels->isGlNewer()) << "the GPU path did not run";
    // This is an ASSERT because the checks after it index renders[0].
    ASSERT_EQ(renders.size(), 1u);
    // The program reads both operands' textures, the labels' own among them, and writes elsewhere.
    EXPECT_NE(std::find(renders[0].sampled.begin(), renders[0].sampled.end(), labelTexture),
              renders[0].sampled.end());
    EXPECT_NE(std::find(renders[0].sampled.begin(), renders[0].sampled.end(), xTexture),
              renders[0].sampled.end());
    EXPECT_NE(renders[0].target, labelTexture);
    // Only the second and fourth x exceed 1, so the labels 1, 2, 3, 4 become 1, 2 + 2, 3 and 4 +
    // 2.
    MemImage const* result = labels->mem();
    EXPECT_EQ(
        std::vector<double>({result->element(0), result->element(1), result->element(2), result->element(3)}),
        (std::vector<double>{1, 4, 3, 6}));
}

TEST_F(GpuAgreement, ARenderCheckThatRefusesMakesThePathDecline) {
    auto out = rowOf<float>(Float, {0.0, 0.0});
    auto x = rowOf<float>(Float, {1.5, 2.5});
    ASSERT_TRUE(out->syncGl());
    ASSERT_TRUE(x->syncGl());
    unsigned const outTexture = std::dynamic_pointer_cast<GlImage>(out->gl())->id();
    std::vector<unsigned> targets;
    internal::setRenderCheck([&](unsigned target, std::vector<unsigned> const&) {
        // The target is recorded before refusing, which shows that the check was asked once and
        // offered the output's own texture; x is a different image, so no detour is needed here.
        targets.push_back(target);
        return false;
    });
    Log::ScopedCapture capture;
    Array<SharedImage, void>{* out} = Array<SharedImage, float>(*x) * Scalar<int>(2);
    internal::setRenderCheck({});
    EXPECT_EQ(targets, std::vector<unsigned>{outTexture});
    EXPECT_TRUE(capture.contains("render check refused", Log::Error));
    // The processor computed it instead.
    EXPECT_TRUE(out->isMemNewer());
    // The processor's result for the second pixel is 2.5 * 2 = 5.
    EXPECT_EQ(out->mem()->element(1), 5.0);
}
