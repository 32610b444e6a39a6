/*
 * Tests the guided filter on a step between two flat halves, with noise added to the input but not
 * to the guide. Most tests pass images in memory to compute() together with the guide. The last
 * one sets the guide first and filters GlImages, then compares them with the result of the same
 * filter for images in memory. Size and epsilon remain set between calls, so one filter object can
 * run several comparisons.
 */
#include <cmath>
#include <random>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlGuidedFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

using FloatImage = TypedImage<float>;

/// A guide that steps from 0 to 1 between columns 7 and 8 (constant along y and z).
FloatImage stepGuide(int slices = 1) {
    FloatImage guide(ImageDescriptor(Float, 16, 12, slices, 1));
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 8; x < 16; ++x) guide.setValue(1.0f, x, y, z);
    return guide;
}

/// The guide's step plus noise: what the filter should clean up without blurring the step.
FloatImage noisyStep(int slices = 1) {
    FloatImage input = stepGuide(slices);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    // The noise is added to the step and stays within 0.1 of it. With the fixed seed, repeated
    // calls give the same image.
    for (std::size_t i = 0; i < std::size_t(input.elementCount()); ++i) input.pointer()[i] += noise(random);
    return input;
}

double largestDifference(FloatImage const& a, FloatImage const& b) {
    double largest = 0.0;
    // The loop is bounded by the first image, so the second needs at least as many elements.
    for (std::size_t i = 0; i < std::size_t(a.elementCount()); ++i)
        largest = std::max(largest, std::abs(double(a.pointer()[i]) - b.pointer()[i]));
    return largest;
}

}  // namespace

TEST(GlGuidedFilterTest, KeepsTheGuidesEdgesAndSmoothsElsewhere) {
    for (int slices : {1, 5}) {
        FloatImage const guide = stepGuide(slices);
        FloatImage const input = noisyStep(slices);
        FloatImage output(input.descriptor());
        GlGuidedFilter filter;
        filter.setSmoothingKernelSize(5);
        // Epsilon is weighed against the guide's variance in the window. Where two of five columns
        // are bright the variance is 0.4 * 0.6 = 0.24, far above 0.001, so the output follows the
        // guide. In flat parts it is zero and the input is averaged.
        filter.setEpsilon(0.001);
        ASSERT_TRUE(filter.compute(guide, input, output));
        EXPECT_LT(largestDifference(output, guide), 0.06)
            << slices << " slices: the step stays, noise is averaged";
        // Confirms that the noise was strong to begin with; otherwise the limit of 0.06 above
        // would prove nothing.
        EXPECT_GT(largestDifference(input, guide), 0.09);

        // A large regulariser makes it a plain box mean: the step blurs over the window.
        filter.setEpsilon(1000.0);
        ASSERT_TRUE(filter.compute(guide, input, output));
        // The window around column 7 spans columns 5 to 9, of which two are bright, giving 0.4.
        // Around column 8 three of five are bright, giving 0.6. The tolerance leaves room for the
        // remaining noise.
        EXPECT_NEAR(output.value(7, 5, slices / 2), 0.4, 0.1);
        EXPECT_NEAR(output.value(8, 5, slices / 2), 0.6, 0.1);
    }
}

TEST(GlGuidedFilterTest, SmallWindowsAndConstantInputsStayAsTheyAre) {
    FloatImage const guide = stepGuide();
    FloatImage const input = noisyStep();
    GlGuidedFilter filter;
    // A window of one voxel has no variance, so the local mean is the input value itself and
    // passes through.
    filter.setSmoothingKernelSize(1);
    FloatImage output(input.descriptor());
    ASSERT_TRUE(filter.compute(guide, input, output));
    EXPECT_LT(largestDifference(output, input), 1e-6);

    FloatImage constant(input.descriptor());
    constant.fill(0.25f);
    filter.setSmoothingKernelSize(7);
    // A constant input does not vary with the guide, so the guide's step must not appear in it.
    // Input and output are the same image here, which must not disturb the result.
    ASSERT_TRUE(filter.compute(guide, constant, constant)) << "in place";
    for (std::size_t i = 0; i < std::size_t(constant.elementCount()); ++i)
        ASSERT_NEAR(constant.pointer()[i], 0.25f, 1e-6);
}

TEST(GlGuidedFilterTest, RefusesBadSettingsAndImages) {
    Log::ScopedCapture capture;
    GlGuidedFilter filter;
    filter.setSmoothingKernelSize(-3);
    filter.setEpsilon(-1.0);
    filter.setEpsilon(std::nan(""));
    // The refused values leave the defaults in place. A NaN needs its own check because
    // comparisons such as less than zero are false for it.
    EXPECT_EQ(filter.smoothingKernelSize(), 3);
    EXPECT_EQ(filter.epsilon(), 0.01);
    FloatImage const guide = stepGuide();
    FloatImage small(ImageDescriptor(Float, 4, 4, 1, 1));
    FloatImage twoChannels(ImageDescriptor(Float, 16, 12, 1, 2));
    FloatImage output(guide.descriptor());
    EXPECT_FALSE(filter.compute(small, guide, output));
    EXPECT_FALSE(filter.compute(guide, twoChannels, output));
    // Three refused settings and two refused image pairs make five errors.
    EXPECT_EQ(capture.count("", Log::Error), 5);
}

using GlGuidedFilterGpuTest = GlTest;

TEST_F(GlGuidedFilterGpuTest, GpuImagesGiveTheProcessorResultOnTheirScale) {
    FloatImage const guide = stepGuide();
    FloatImage const noisy = noisyStep();
    // An unsigned 8-bit input: texture values are stored values / 255.
    TypedImage<unsigned char> input(ImageDescriptor(UnsignedByte, 16, 12, 1, 1));
    FloatImage normalized(noisy.descriptor());
    for (std::size_t i = 0; i < std::size_t(input.elementCount()); ++i) {
        // Clamping first keeps the noise from wrapping around in 8 bits, and scaling to 200 leaves
        // headroom below 255. A value of 0.5 is stored as 100 and read by the texture as about
        // 0.392.
        input.pointer()[i] = (unsigned char)std::lround(std::clamp(noisy.pointer()[i], 0.0f, 1.0f) * 200.0f);
        normalized.pointer()[i] = float(input.pointer()[i]) / 255.0f;
    }
    GlImage guideGl(guide), inputGl(input), outputGl(input.descriptor());
    GlGuidedFilter filter;
    filter.setSmoothingKernelSize(5);
    filter.setEpsilon(0.001);
    filter.setGuide(&guideGl);
    ASSERT_TRUE(filter.compute(inputGl, outputGl));
    FloatImage expected(noisy.descriptor());
    // Uses the same filter and settings on the normalised copy, so the two results should differ
    // by no more than the rounding of the output.
    ASSERT_TRUE(filter.compute(guide, normalized, expected));
    std::unique_ptr<MemImage> const result = outputGl.download();
    ASSERT_NE(result, nullptr);
    // The output is stored as whole numbers, so the expected value is scaled back by 255, held
    // within the 8-bit range and allowed half a unit of rounding.
    for (std::size_t i = 0; i < std::size_t(result->elementCount()); ++i)
        ASSERT_NEAR(result->element(i), std::clamp(expected.pointer()[i] * 255.0, 0.0, 255.0), 0.5 + 1e-6)
            << i;

    Log::ScopedCapture capture;
    GlImage other(ImageDescriptor(UnsignedByte, 8, 8, 1, 1));
    EXPECT_FALSE(filter.compute(inputGl, other));
    EXPECT_TRUE(capture.contains("differ in size", Log::Error));
}
