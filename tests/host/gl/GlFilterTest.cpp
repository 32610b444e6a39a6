/*
 * Tests the separable smoothing filter and the anisotropic diffusion filter on small images whose
 * results can be worked out by hand or by a short loop. Images are uploaded, passed through
 * apply() and downloaded again. An impulse reveals the smoothing weights, and a single diffusion
 * step is compared with referenceStep(). The remaining tests cover sub-volumes, sharpening, and
 * settings or images that are refused with a logged error.
 */
#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/filter/GlSmoothingFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/state/Framebuffer.h"
#include "host/testing/GlTest.h"

#include <cmath>

using namespace Kalvenor;

namespace {

using FloatImage = TypedImage<float>;

// The lit voxel sits at the middle index: 3 for size 7, 2 for size 5 and 0 for a single slice.
std::unique_ptr<FloatImage> impulse(int size, int slices) {
    auto image = std::make_unique<FloatImage>(ImageDescriptor(Float, size, size, slices, 1));
    image->setValue(1.0f, size / 2, size / 2, slices / 2);
    return image;
}

std::unique_ptr<FloatImage> filtered(GlSeparableConvolutionFilter& filter, FloatImage const& input) {
    GlImage in(input), out(input.descriptor());
    EXPECT_TRUE(filter.apply(in, out));
    auto result = out.download();
    // The static cast relies on the output being created from the input's float descriptor.
    // release() hands ownership from the base pointer to the new one, so the image is freed once.
    return std::unique_ptr<FloatImage>(static_cast<FloatImage*>(result.release()));
}

// One explicit diffusion step on the processor, the reference for the GPU step.
FloatImage referenceStep(FloatImage const& u, double contrast) {
    // Differences are read from u and written to this copy, so a voxel does not see neighbours
    // that were already updated. That is what makes the step explicit.
    FloatImage result(u);
    int const w = u.width(), h = u.height(), d = u.slices();
    bool const threeD = d > 1;
    double const lambda = GlAnisotropicDiffusionFilter::stepSize(threeD);
    // The in-plane neighbours come first, so stopping after four entries leaves out the z
    // direction for a plane.
    int const offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double const centre = u.value(x, y, z);
                double flux = 0.0;
                for (int i = 0; i < (threeD ? 6 : 4); ++i) {
                    // At the border the clamp returns the voxel itself, for example x = 0 with
                    // offset -1 stays at 0. The difference is then zero and nothing flows across
                    // the edge.
                    int nx = std::clamp(x + offsets[i][0], 0, w - 1), ny = std::clamp(y + offsets[i][1], 0, h - 1),
                        nz = std::clamp(z + offsets[i][2], 0, d - 1);
                    double const difference = u.value(nx, ny, nz) - centre;
                    // The flux falls again once a difference exceeds the contrast. With contrast
                    // 0.3 a difference of 0.3 gives 0.15, while 0.7 gives about 0.109, so strong
                    // edges are smoothed less.
                    flux += difference / (1.0 + (difference / contrast) * (difference / contrast));
                }
                result.setValue(float(centre + lambda * flux), x, y, z);
            }
    return result;
}

}  // namespace

using GlFilterTest = GlTest;

TEST_F(GlFilterTest, GaussianKernelIsNormalisedAndSizedFromTheKernelSize) {
    std::vector<float> three = GlSmoothingFilter::gaussianKernel(3, 1.0);
    ASSERT_EQ(three.size(), 3u);
    // The neighbour's weight before normalising, exp(-1 / (2 * 1 * 1)), about 0.607. Dividing by
    // the sum 2.213 gives about 0.452 in the middle and 0.274 at the sides.
    double const edge = std::exp(-0.5);
    EXPECT_NEAR(three[1], 1.0 / (1.0 + 2.0 * edge), 1e-7);
    EXPECT_NEAR(three[0], edge / (1.0 + 2.0 * edge), 1e-7);
    EXPECT_EQ(three[0], three[2]);
    // A negative sigma is replaced by one chosen from the size, which is 1.5 for size 9 as checked
    // below. An even size grows to the next odd one so that the kernel has a middle.
    EXPECT_EQ(GlSmoothingFilter::gaussianKernel(9, -1.0).size(), 9u);
    EXPECT_EQ(GlSmoothingFilter::gaussianKernel(4, -1.0).size(), 5u);
    EXPECT_EQ(GlSmoothingFilter::gaussianKernel(1, -1.0), std::vector<float>{1.0f});
    GlSmoothingFilter filter;
    filter.setKernelSize(9, -1.0);
    EXPECT_EQ(filter.kernelSize(), 9);
    EXPECT_DOUBLE_EQ(filter.sigma(), 1.5);
    EXPECT_EQ(filter.kernel().size(), 9u);
}

TEST_F(GlFilterTest, SmoothingAnImpulseGivesTheProductOfTheWeights) {
    GL::Framebuffer framebuffer;
    GlSmoothingFilter filter(&framebuffer);
    filter.setKernelSize(3, 1.0);
    std::vector<float> const w = filter.kernel();
    auto flat = filtered(filter, *impulse(7, 1));
    // The passes along x and y multiply their weights: about 0.204 at the centre, 0.124 beside it
    // and 0.075 on the diagonal. Column 5 is two away from the impulse, beyond the reach of a
    // three-tap kernel, so it is exactly zero.
    EXPECT_NEAR(flat->value(3, 3), w[1] * w[1], 1e-6);
    EXPECT_NEAR(flat->value(4, 3), w[1] * w[0], 1e-6);
    EXPECT_NEAR(flat->value(4, 4), w[0] * w[0], 1e-6);
    EXPECT_EQ(flat->value(5, 3), 0.0f);

    auto volume = filtered(filter, *impulse(5, 5));
    // A volume gets a third pass along z, hence a third factor in the product.
    EXPECT_NEAR(volume->value(2, 2, 2), w[1] * w[1] * w[1], 1e-6);
    EXPECT_NEAR(volume->value(2, 2, 3), w[1] * w[1] * w[0], 1e-6);
    EXPECT_NEAR(volume->value(3, 3, 3), w[0] * w[0] * w[0], 1e-6);
    EXPECT_EQ(volume->value(2, 2, 4), 0.0f);
}

TEST_F(GlFilterTest, ConstantImagesStayConstantUpToTheBorders) {
    TypedImage<unsigned char> constant(ImageDescriptor(UnsignedByte, 6, 5, 3, 1));
    constant.fill(200);
    GlImage in(constant), out(constant.descriptor());
    GlSmoothingFilter filter;
    // Five taps reach past the volume from each of its three slices. The result stays 200 because
    // the weights sum to one and samples beyond the border repeat the edge; a border of zero would
    // darken the rim.
    filter.setKernelSize(5);
    ASSERT_TRUE(filter.apply(in, out));
    auto result = out.download();
    for (std::size_t i = 0; i < std::size_t(result->elementCount()); ++i) ASSERT_EQ(result->element(i), 200.0) << i;
}

TEST_F(GlFilterTest, SubVolumeRestrictsTheOutputAndMatchesTheWholeResultInside) {
    GlSmoothingFilter filter;
    filter.setKernelSize(3, 1.0);
    auto source = impulse(7, 5);
    // Computed before setSubVolume(), because the same filter would otherwise restrict this result
    // too.
    auto whole = filtered(filter, *source);

    FloatImage initial(source->descriptor());
    // Smoothing an impulse gives no negative values, so -1 marks the voxels that the filter must
    // leave alone.
    initial.fill(-1.0f);
    GlImage in(*source), out(initial);
    filter.setSubVolume(Eigen::AlignedBox3d(Eigen::Vector3d(2, 3, 1), Eigen::Vector3d(4, 5, 3)));
    ASSERT_TRUE(filter.apply(in, out));
    auto part = out.download();
    auto const& typed = static_cast<FloatImage const&>(*part);
    for (int z = 0; z < 5; ++z)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                // The upper corner of the box is excluded: 2 to 4 covers columns 2 and 3, and the
                // box holds 2 * 2 * 2 = 8 voxels.
                bool inside = x >= 2 && x < 4 && y >= 3 && y < 5 && z >= 1 && z < 3;
                ASSERT_NEAR(typed.value(x, y, z), inside ? whole->value(x, y, z) : -1.0f, 1e-7)
                    << x << "," << y << "," << z;
            }
}

TEST_F(GlFilterTest, BadKernelsAndMismatchedImagesAreRefused) {
    GlSeparableConvolutionFilter filter;
    Log::ScopedCapture capture;
    EXPECT_FALSE(filter.setKernel({0.5f, 0.5f}));
    // 131 is odd, so here the length is the reason for the refusal. The kernel stays at the single
    // weight 1 it started with.
    EXPECT_FALSE(filter.setKernel(std::vector<float>(131, 0.01f)));
    EXPECT_EQ(filter.kernel(), std::vector<float>{1.0f});
    GlImage small(ImageDescriptor(Float, 3, 3)), large(ImageDescriptor(Float, 4, 3));
    EXPECT_FALSE(filter.apply(small, large));
    // An empty search text matches whatever the message says, so this counts one error for each of
    // the three refusals.
    EXPECT_EQ(capture.count("", Log::Error), 3);
}

TEST_F(GlFilterTest, OneDiffusionStepMatchesTheProcessorReference) {
    // One slice takes the path with four neighbours, three slices the one with six, and these use
    // different step sizes.
    for (int slices : {1, 3}) {
        FloatImage step(ImageDescriptor(Float, 5, 4, slices, 1));
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) step.setValue(x >= 2 ? 0.8f : 0.1f + 0.05f * y + 0.02f * z, x, y, z);
        GlAnisotropicDiffusionFilter filter;
        filter.setIterations(1);
        // Size 1 leaves the guide unsmoothed, as in the reference, which takes its differences
        // from the image itself.
        filter.setSmoothingKernelSize(1);
        filter.setContrast(0.3);
        GlImage in(step), out(step.descriptor());
        ASSERT_TRUE(filter.apply(in, out));
        auto result = out.download();
        FloatImage const expected = referenceStep(step, 0.3);
        for (std::size_t i = 0; i < std::size_t(result->elementCount()); ++i)
            ASSERT_NEAR(result->element(i), expected.element(i), 1e-6) << "slices " << slices << " element " << i;
    }
}

TEST_F(GlFilterTest, LowContrastKeepsEdgesThatHighContrastSmoothes) {
    // In an image one pixel high, the flow is along x alone. The step lies between columns 2 and
    // 3, so column 2 is where brightness would leak in.
    FloatImage edge(ImageDescriptor(Float, 6, 1));
    for (int x = 3; x < 6; ++x) edge.setValue(1.0f, x, 0);
    auto diffuse = [&](double contrast) {
        GlAnisotropicDiffusionFilter filter;
        filter.setSmoothingKernelSize(1);
        filter.setIterations(20);
        filter.setContrast(contrast);
        GlImage in(edge), out(edge.descriptor());
        EXPECT_TRUE(filter.apply(in, out));
        return out.download()->element(2);
    };
    // Across the step of 1 the first flux is 1 / (1 + 400), about 0.0025, at contrast 0.05, but
    // about 0.99 at contrast 10.
    double const kept = diffuse(0.05);
    double const smoothed = diffuse(10.0);
    EXPECT_LT(kept, 0.01);
    EXPECT_GT(smoothed, 0.2);
}

TEST_F(GlFilterTest, DiffusionWithoutIterationsCopiesAndSharpeningFollowsTheUnsharpMask) {
    auto source = impulse(7, 1);
    GlImage in(*source), out(source->descriptor());
    GlAnisotropicDiffusionFilter filter;
    filter.setIterations(0);
    ASSERT_TRUE(filter.apply(in, out));
    EXPECT_EQ(out.download()->element(3 * 7 + 3), 1.0);

    filter.setSharpenKernelSize(3, 0.5);
    ASSERT_TRUE(filter.apply(in, out));
    std::vector<float> const w = GlSmoothingFilter::gaussianKernel(3, -1.0);
    auto result = out.download();
    // With no iterations the sharpening acts on the plain input: value plus strength times the
    // difference between value and smoothed value. The pixel beside the impulse turns negative,
    // which the float output can hold.
    EXPECT_NEAR(result->element(3 * 7 + 3), 1.0 + 0.5 * (1.0 - w[1] * w[1]), 1e-6);
    EXPECT_NEAR(result->element(3 * 7 + 4), 0.5 * (0.0 - w[1] * w[0]), 1e-6);
}

TEST_F(GlFilterTest, DiffusionSettingsAreKeptAndBadContrastRefused) {
    GlAnisotropicDiffusionFilter filter;
    filter.setSmoothingKernelSize(32);
    filter.setIterations(50);
    filter.setContrast(0.6);
    filter.setSharpenKernelSize(3, 0.5);
    filter.setAvoidGlDriverTimeout(true);
    // The size is returned as it was set, although it is even.
    EXPECT_EQ(filter.smoothingKernelSize(), 32);
    EXPECT_EQ(filter.iterations(), 50);
    EXPECT_EQ(filter.contrast(), 0.6);
    EXPECT_EQ(filter.sharpenKernelSize(), 3);
    EXPECT_EQ(filter.sharpenStrength(), 0.5);
    Log::ScopedCapture capture;
    // The flux divides by the contrast, so zero cannot be used; the setter logs an error and keeps
    // 0.6.
    filter.setContrast(0.0);
    EXPECT_EQ(filter.contrast(), 0.6);
    EXPECT_TRUE(capture.contains("contrast", Log::Error));

    FloatImage noise(ImageDescriptor(Float, 8, 8, 4, 1));
    for (std::size_t i = 0; i < std::size_t(noise.elementCount()); ++i) noise.pointer()[i] = float((i * 37) % 11) / 10.0f;
    filter.setIterations(3);
    GlImage in(noise), out(noise.descriptor());
    EXPECT_TRUE(filter.apply(in, out));  // the smoothed guide and the 3D path run
}
