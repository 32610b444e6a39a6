/*
 * Runs small assignments on 3 x 2 images and compares what the GPU stores with what the processor
 * stores, or with values worked out by hand. The first tests go through expectGpuEqualsProcessor,
 * which builds one set of images with GPU copies and one without. The others prepare images
 * directly to cover shift and scale, expressions the GPU has to decline, and image sets in which
 * just one frame has GPU copies. In each of them the copy flags are checked before valuesOf reads
 * the memory, since that read may download the GPU result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "host/core/log/Log.h"
#include "host/testing/GlTest.h"
#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;

namespace {

/// An image of memory type T, 3 x 2 pixels with `channels` channels, filled with `values` repeated.
template <typename T>
std::shared_ptr<SharedImage> imageOf(int pixelType, std::vector<double> const& values, int channels = 1,
                                     int slices = 1) {
    ImageDescriptor descriptor(pixelType, 3, 2, slices, channels);
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    // The list repeats over all elements, so {1, 0} fills six pixels as 1, 0, 1, 0, 1, 0. It must
    // not be empty, because the index is taken modulo its size.
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        image->pointer()[i] = T(values[i % values.size()]);
    return std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
}

// Returns the stored elements in memory order as doubles, which hold every 8-bit, 16-bit and float
// value exactly.
std::vector<double> valuesOf(SharedImage& image) {
    MemImage const* memory = image.mem();
    std::vector<double> values;
    for (std::size_t i = 0; i < memory->elementCount(); ++i) values.push_back(memory->element(i));
    return values;
}

/// Runs `assign(output, a, b)` once with images that have GPU copies (the GPU path) and once with
/// images that have none (the processor), and expects the GPU path to have run and both outputs to
/// agree exactly.
template <typename TOut, typename TIn>
void expectGpuEqualsProcessor(int outputType, int inputType, std::vector<double> const& a,
                              std::vector<double> const& b,
                              std::function<void(SharedImage&, SharedImage&, SharedImage&)> const& assign,
                              int channels = 1, int slices = 1) {
    // Both inputs share the type TIn. An assignment with one operand still gets a b image, filled
    // from a dummy {0}.
    auto gpuOut = imageOf<TOut>(outputType, {0}, channels, slices);
    auto gpuA = imageOf<TIn>(inputType, a, channels, slices);
    auto gpuB = imageOf<TIn>(inputType, b, channels, slices);
    for (auto* image : {gpuOut.get(), gpuA.get(), gpuB.get()}) ASSERT_TRUE(image->syncGl());
    auto cpuOut = imageOf<TOut>(outputType, {0}, channels, slices);
    auto cpuA = imageOf<TIn>(inputType, a, channels, slices);
    auto cpuB = imageOf<TIn>(inputType, b, channels, slices);

    // Capturing starts after the uploads and spans both runs, so an error logged by either one
    // fails the check.
    Log::ScopedCapture capture;
    assign(*gpuOut, *gpuA, *gpuB);
    EXPECT_TRUE(gpuOut->isGlNewer()) << "the GPU path did not run";
    assign(*cpuOut, *cpuA, *cpuB);
    // Confirms that the reference values were computed without a GPU copy of the output.
    EXPECT_FALSE(cpuOut->hasGl());
    EXPECT_EQ(valuesOf(*gpuOut), valuesOf(*cpuOut));
    EXPECT_FALSE(capture.contains("", Log::Error));
}

class GpuAssignment : public GlTest {};

}  // namespace

TEST_F(GpuAssignment, UnsignedByteStoresRoundWrapAndMapLikeTheProcessor) {
    // The differences include 3 - 5 = -2 and 0 - 3 = -3, which do not fit an unsigned byte, next
    // to ordinary ones such as 200 - 10 = 190.
    expectGpuEqualsProcessor<unsigned char, unsigned char>(
        UnsignedByte, UnsignedByte, {3, 200, 0, 10, 255, 7}, {5, 10, 3, 4, 1, 2},
        [](SharedImage& out, SharedImage& a, SharedImage& b) {
            Array<SharedImage, void>{out} = Array<SharedImage, void>(a) - Array<SharedImage, void>(b);
        });
    // The float inputs cover fractions on both sides of zero and values beyond 255 and below 0, so
    // conversion to a byte is tested as well as the arithmetic.
    expectGpuEqualsProcessor<unsigned char, float>(UnsignedByte, Float, {-2.5, 2.5, 300.0, 3.9, -300.2, 0.49},
                                                   {0}, [](SharedImage& out, SharedImage& a, SharedImage&) {
                                                       Array<SharedImage, unsigned char>{out} =
                                                           Array<SharedImage, float>(a) + Scalar<int>(0);
                                                   });
}

TEST_F(GpuAssignment, RangeLabellingsAndVesselDifferences) {
    // Two assignments in a row, the second reading the labels the first has just stored. For x =
    // 1, 2, 3, 5, 9, 30 the first gives 1, 1, 5, 5, 1, 1, and the second adds 2 where x is 5 or 9,
    // giving 1, 1, 5, 7, 3, 1.
    auto const labelling = [](SharedImage& out, SharedImage& x, SharedImage&) {
        Array<SharedImage, unsigned char> label(out);
        Array<SharedImage, unsigned short> const xLeaf(x);
        label = Scalar<int>(1) + Scalar<int>(4) * cast<int>((xLeaf > 2.0) & (xLeaf < 9.0));
        label = Array<SharedImage, unsigned char>(out) +
                Scalar<int>(2) * cast<int>((xLeaf > 4.0) & (xLeaf < 20.0));
    };
    expectGpuEqualsProcessor<unsigned char, unsigned short>(UnsignedByte, UnsignedShort, {1, 2, 3, 5, 9, 30},
                                                            {0}, labelling);
    // The difference is taken in float and clamped at zero before the cast to unsigned char, so 1
    // - 5 = -4 becomes 0. The cast is part of the expression and therefore applies even though the
    // output is Float.
    auto const clampedDifference = [](SharedImage& out, SharedImage& a, SharedImage& b) {
        Array<SharedImage, void>{out} = cast<unsigned char>(
            max(cast<float>(Array<SharedImage, void>(a)) - cast<float>(Array<SharedImage, void>(b)), 0.0f));
    };
    expectGpuEqualsProcessor<float, float>(Float, Float, {4.9, 301.0, 1.0, 0.5, 7.25, -3.0},
                                           {1.0, 0.5, 5.0, 0.0}, clampedDifference);
    // Two channels and three slices make 3 * 2 * 3 * 2 = 36 elements, so the comparison reaches
    // past a single plane. 7 - 9 goes below zero here too.
    expectGpuEqualsProcessor<unsigned short, unsigned short>(
        UnsignedShort, UnsignedShort, {7, 65535, 0, 1000, 3, 2}, {9, 1, 1, 999, 3, 0},
        [](SharedImage& out, SharedImage& a, SharedImage& b) {
            Array<SharedImage, void>{out} = Array<SharedImage, void>(a) - Array<SharedImage, void>(b);
        },
        2, 3);
}

TEST_F(GpuAssignment, ShiftAndScaleOfInputsAndOutputAndFloatsPerChannel) {
    auto out = imageOf<float>(Float, {0}, 4);
    auto a = imageOf<float>(Float, {1.5, -2.0, 0.25, 8.0}, 4);
    auto mapped = imageOf<unsigned char>(UnsignedByte, {0});
    for (auto* image : {out.get(), a.get(), mapped.get()}) ASSERT_TRUE(image->syncGl());
    // Each channel is scaled and shifted by itself: 1.5 * 0.5 + 1 = 1.75, -2 * 0.5 + 1 = 0, 0.25 *
    // 0.5 + 1 = 1.125 and 8 * 0.5 + 1 = 5. Four input values over four channels make all pixels
    // alike, so checking the first is enough.
    Array<SharedImage, void>{* out} =
        Array<SharedImage, void>(*a) * Scalar<double>(0.5) + Scalar<float>(1.0f);
    EXPECT_TRUE(out->isGlNewer());
    std::vector<double> const values = valuesOf(*out);
    EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 4),
              (std::vector<double>{1.75, 0.0, 1.125, 5.0}));

    // Stored (3 + 1) * 2 = 8 on an output of shift 1 and scale 2.
    mapped->mem()->setShift(1.0);
    mapped->mem()->setScale(2.0);
    // Shift and scale were changed on the memory image after the first upload, so it is marked
    // dirty and synced again before the assignment; otherwise the GPU copy would date from before
    // the change.
    mapped->setDirtyMem();
    ASSERT_TRUE(mapped->syncGl());
    Array<SharedImage, void>{* mapped} = Scalar<int>(3) + Scalar<int>(0);
    EXPECT_TRUE(mapped->isGlNewer());
    EXPECT_EQ(valuesOf(*mapped), std::vector<double>(6, 8.0));
}

TEST_F(GpuAssignment, DeclinesWhatItCannotComputeExactly) {
    auto doubles = imageOf<double>(Double, {1.0});
    auto bytes = imageOf<unsigned char>(UnsignedByte, {2});
    ASSERT_TRUE(bytes->syncGl());
    // A double output has no exact texture; the processor computes it.
    Array<SharedImage, void> doubleLeaf(*doubles);
    // Even with the GPU strategy set on the output, the assignment falls back to the processor and
    // creates no GPU copy.
    doubleLeaf.setDeviceStrategy(DeviceStrategyGpu);
    doubleLeaf = Array<SharedImage, void>(*doubles) + Scalar<int>(1);
    EXPECT_FALSE(doubles->hasGl());
    EXPECT_EQ(valuesOf(*doubles), std::vector<double>(6, 2.0));
    // A memory-image operand has no texture of its own.
    auto mask = ImageMath::testing::typedImage<unsigned char>(3, 2, 1, 1, {1, 0});
    // The output does have a GPU copy, so the mask alone makes the whole assignment decline.
    Array<SharedImage, void>{* bytes} =
        Array<SharedImage, void>(*bytes) * Array<TypedImage<unsigned char>, unsigned char>(*mask);
    EXPECT_FALSE(bytes->isGlNewer());
    EXPECT_EQ(valuesOf(*bytes), (std::vector<double>{2, 0, 2, 0, 2, 0}));
}

TEST_F(GpuAssignment, SetFramesWithGpuCopiesRunOnTheCallingThreadOthersInTasks) {
    SharedImageSet x;
    SharedImageSet labels;
    for (int i = 0; i < 3; ++i) {
        // Frame i alternates between the values i and 5, and all labels start at 1.
        x.add(imageOf<float>(Float, {double(i), 5.0}));
        labels.add(imageOf<unsigned char>(UnsignedByte, {1}));
    }
    // Only frame 0 gets GPU copies, for its label and its input, so one assignment has to handle
    // both kinds of frame.
    ASSERT_TRUE(labels.get(0)->syncGl());
    ASSERT_TRUE(x.get(0)->syncGl());
    Array<SharedImageSet, unsigned char> label(labels);
    // The window accepts values between 0.5 and 4. Frame 0 holds 0 and 5, both outside, and keeps
    // its 1s; frames 1 and 2 hold 1 and 2 in every other pixel, which become 1 + 2 = 3.
    label = label + Scalar<int>(2) * cast<int>((Array<SharedImageSet, float>(x) > 0.5) &
                                               (Array<SharedImageSet, float>(x) < 4.0));
    EXPECT_TRUE(labels.get(0)->isGlNewer());
    EXPECT_FALSE(labels.get(1)->hasGl());
    std::vector<std::vector<double>> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(valuesOf(*labels.get(i)));
    EXPECT_EQ(frames,
              (std::vector<std::vector<double>>{{1, 1, 1, 1, 1, 1}, {3, 1, 3, 1, 3, 1}, {3, 1, 3, 1, 3, 1}}));
}
