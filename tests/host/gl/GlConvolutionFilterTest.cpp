/*
 * Checks the GPU convolution against a plain loop on the processor and against sums worked out by
 * hand. An image in memory is uploaded, filtered into a second GlImage of the same size and
 * downloaded for comparison. A kernel has to be set before compute() can succeed, and the
 * sampler's wrap mode and border colour decide what the kernel reads beyond the image. The last
 * test covers the kernels and image pairs that are refused.
 */
#include <algorithm>
#include <random>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

using FloatImage = TypedImage<float>;
// Wrap modes as plain integers for the sampler's setWrap(); the comparison test also uses them to
// pick the matching branch of reference().
constexpr int kClampToEdge = 33071;
constexpr int kClampToBorder = 33069;

// Seeding the generator explicitly makes a failing case repeatable. Values of both signs let
// errors in position or sign show, which a constant image would hide.
std::unique_ptr<FloatImage> randomImage(Eigen::Vector3i const& dims, unsigned seed) {
    auto image = std::make_unique<FloatImage>(dims);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    for (std::size_t i = 0; i < image->elementCount(); ++i) image->pointer()[i] = values(generator);
    return image;
}

/// The convolution on the processor: out(p) = sum over j of k(j) in(p + centre - j), the input
/// clamped to its edge or `border` beyond it.
FloatImage reference(FloatImage const& in, FloatImage const& k, bool clampToEdge, float border) {
    FloatImage out(in.descriptor());
    // Integer division gives the middle index of an odd size: 3 gives 1, 5 gives 2 and 9 gives 4.
    Eigen::Vector3i const size = in.dimensions(), centre = k.dimensions() / 2;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                // Summed in double so that rounding in the reference stays far below the tolerance
                // of 1e-4, even for the 729 products of a 9x9x9 kernel.
                double sum = 0.0;
                for (int kz = 0; kz < k.slices(); ++kz)
                    for (int ky = 0; ky < k.height(); ++ky)
                        for (int kx = 0; kx < k.width(); ++kx) {
                            // The kernel index is subtracted, so the kernel runs against the
                            // image. At x = 2 with width 3, kx = 0 reads column 3 and kx = 2 reads
                            // column 1.
                            Eigen::Vector3i p =
                                Eigen::Vector3i(x, y, z) + centre - Eigen::Vector3i(kx, ky, kz);
                            // Has to be decided before the clamp below, which would move an
                            // outside position into the image and hide that the border value
                            // applies.
                            bool const outside = (p.array() < 0).any() || (p.array() >= size.array()).any();
                            double value = border;
                            if (!outside || clampToEdge) {
                                p = p.cwiseMax(0).cwiseMin(size - Eigen::Vector3i::Ones());
                                value = in.value(p.x(), p.y(), p.z());
                            }
                            sum += k.value(kx, ky, kz) * value;
                        }
                out.setValue(float(sum), x, y, z);
            }
    return out;
}

std::unique_ptr<MemImage> convolved(GlConvolutionFilter& filter, MemImage const& input, int outputType) {
    GlImage in(input);
    ImageDescriptor descriptor = input.descriptor();
    descriptor.pixelType = outputType;
    GlImage out(descriptor);
    // EXPECT_TRUE is used because the ASSERT macros return without a value, which a function with
    // a result cannot do.
    EXPECT_TRUE(filter.compute(in, out));
    return out.download();
}

}  // namespace

using GlConvolutionFilterTest = GlTest;

TEST_F(GlConvolutionFilterTest, MatchesTheProcessorConvolutionForEveryBorder) {
    // The cases mix volumes and planes, both wrap modes, a border other than zero and a kernel one
    // texel high. In the last one the 9x9x9 kernel is larger than the 4x3x3 image, so it reaches
    // past both ends of each axis wherever it is centred.
    struct Case {
        Eigen::Vector3i image, kernel;
        int wrap;
        float border;
    } const cases[] = {
        {{7, 6, 5}, {3, 5, 3}, kClampToBorder, 0.0f}, {{7, 6, 5}, {3, 5, 3}, kClampToEdge, 0.0f},
        {{7, 6, 5}, {5, 1, 3}, kClampToBorder, 0.5f}, {{9, 8, 1}, {5, 3, 1}, kClampToBorder, 0.0f},
        {{9, 8, 1}, {5, 3, 1}, kClampToEdge, 0.0f},   {{4, 3, 3}, {9, 9, 9}, kClampToBorder, 0.0f},
    };
    unsigned seed = 1;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.kernel.transpose());
        // Image and kernel take successive seeds, so they do not begin with the same numbers.
        auto input = randomImage(c.image, seed++);
        auto kernel = randomImage(c.kernel, seed++);
        GlConvolutionFilter filter;
        filter.setKernel(*kernel);
        ASSERT_TRUE(filter.good());
        filter.sampler().setWrap(c.wrap);
        filter.sampler().setBorderColor(Eigen::Vector4f::Constant(c.border));
        auto result = convolved(filter, *input, Float);
        ASSERT_TRUE(result);
        FloatImage const expected = reference(*input, *kernel, c.wrap == kClampToEdge, c.border);
        for (std::size_t i = 0; i < expected.elementCount(); ++i)
            ASSERT_NEAR(result->element(i), expected.pointer()[i], 1e-4) << i;
    }
}

TEST_F(GlConvolutionFilterTest, AnImpulseGivesTheKernelItself) {
    FloatImage impulse(Eigen::Vector3i(5, 1, 1));
    impulse.setValue(1.0f, 2, 0);
    FloatImage kernel(Eigen::Vector3i(3, 1, 1));
    for (int i = 0; i < 3; ++i) kernel.setValue(float(i + 1), i, 0);
    GlConvolutionFilter filter;
    filter.setKernel(kernel);
    auto result = convolved(filter, impulse, Float);
    std::vector<double> values;
    for (std::size_t i = 0; i < 5; ++i) values.push_back(result->element(i));
    // The order 1, 2, 3 proves the direction: out(1) = k(0) in(2) = 1 and out(3) = k(2) in(2) = 3.
    // A correlation would give 3, 2, 1. Such small whole numbers are exact in float, so equality
    // is fair.
    EXPECT_EQ(values, (std::vector<double>{0, 1, 2, 3, 0}));
}

TEST_F(GlConvolutionFilterTest, UnsignedShortVolumesGiveStoredSums) {
    TypedImage<unsigned short> source(Eigen::Vector3i(5, 5, 5));
    source.fill(100);
    TypedImage<unsigned char> ones(Eigen::Vector3i(3, 3, 3));
    ones.fill(2);
    ones.setScale(2.0);  // stored 2 stands for the weight 1
    GlConvolutionFilter filter;
    filter.setKernel(ones);
    filter.sampler().setFiltering(9728, 9728);
    filter.sampler().setWrap(kClampToBorder);
    auto result = convolved(filter, source, UnsignedShort);
    auto const* sums = dynamic_cast<TypedImage<unsigned short> const*>(result.get());
    ASSERT_NE(sums, nullptr);
    // With weight 1 a result is 100 times the number of voxels under the kernel, as the border
    // adds nothing: 27 in the middle, 18 on a face, 12 on an edge and 8 in a corner. The sums are
    // stored values, not fractions of the 16-bit range.
    EXPECT_EQ(sums->value(2, 2, 2), 2700);
    EXPECT_EQ(sums->value(0, 2, 2), 1800);
    EXPECT_EQ(sums->value(0, 0, 2), 1200);
    EXPECT_EQ(sums->value(4, 4, 4), 800);
}

TEST_F(GlConvolutionFilterTest, UnusableKernelsAndImagesAreRefused) {
    Log::ScopedCapture capture;
    GlConvolutionFilter filter;
    EXPECT_FALSE(filter.good());
    // An even width, a second channel and a width of 257 are tried in turn. 257 is odd, so it is
    // the length that gets it refused.
    for (auto const& [dims, channels] :
         {std::pair{Eigen::Vector3i(2, 3, 3), 1}, std::pair{Eigen::Vector3i(3, 3, 3), 2},
          std::pair{Eigen::Vector3i(257, 1, 1), 1}}) {
        filter.setKernel(FloatImage(dims, channels));
        EXPECT_FALSE(filter.good()) << dims.transpose();
        EXPECT_EQ(filter.kernel(), nullptr);
    }
    EXPECT_EQ(capture.count("A convolution kernel needs one channel and odd sizes", Log::Error), 3);

    FloatImage plane(Eigen::Vector3i(4, 4, 1));
    GlImage in(plane), out(plane);
    EXPECT_FALSE(filter.compute(in, out)) << "no kernel";
    filter.setKernel(FloatImage(Eigen::Vector3i(3, 3, 3)));
    ASSERT_TRUE(filter.good());
    EXPECT_FALSE(filter.compute(in, out)) << "a kernel of several slices on a plane";
    filter.setKernel(FloatImage(Eigen::Vector3i(3, 3, 1)));
    EXPECT_FALSE(filter.compute(in, in)) << "reading and writing one image";
    GlImage other(FloatImage(Eigen::Vector3i(5, 4, 1)));
    EXPECT_FALSE(filter.compute(in, other)) << "different sizes";
    // The kernel that was just refused with other image pairs works here, so a failed compute()
    // leaves the filter usable.
    EXPECT_TRUE(filter.compute(in, out));
}
