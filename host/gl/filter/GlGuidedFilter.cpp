/*
 * Smooths an image by fitting it, window by window, as a linear function of a guide image, with
 * all arithmetic done on the processor. The GPU form checks sizes and channels, downloads the
 * images, converts them to normalised floats, calls the processor form and converts the result
 * back for upload. The processor form needs only box means: four to fit a slope and an offset per
 * window, and two more to average these over the windows that hold each pixel. Kernel size and
 * regulariser are kept between calls and read by both forms.
 */
#include "host/gl/filter/GlGuidedFilter.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GlGuidedFilter";

using Dims = Eigen::Vector3i;

/// Replaces every value by the mean over the window of `radius` pixels to each side along each
/// axis, clipped at the border. Separable: a mean over a box is the product of the means along its
/// axes, and clipping keeps the box a product of intervals. Line sums run in double precision.
void boxMean(std::vector<float>& values, Dims const& dims, int radius) {
    // A radius of 0 makes each window one pixel, whose mean is its own value.
    if (radius <= 0) return;
    std::vector<double> prefix;
    for (int axis = 0; axis < 3; ++axis) {
        int const n = dims[axis];
        // Skips the slice axis of a 2D image, where the mean would change nothing.
        if (n <= 1) continue;
        // Distance in the array between neighbours along the axis, with x running fastest, then y,
        // then z.
        std::size_t const stride = axis == 0   ? 1
                                   : axis == 1 ? std::size_t(dims.x())
                                               : std::size_t(dims.x()) * dims.y();
        std::size_t const lines = values.size() / std::size_t(n);
        prefix.resize(std::size_t(n) + 1);
        for (std::size_t line = 0; line < lines; ++line) {
            // The first element of line `line`: lines run over the two other axes.
            std::size_t const start = (line / stride) * stride * std::size_t(n) + line % stride;
            // `prefix[i]` holds the sum of the first i values of the line. The whole line is
            // summed before any value is replaced, so writing in place is correct, and the cost
            // per pixel does not grow with the radius.
            prefix[0] = 0.0;
            for (int i = 0; i < n; ++i)
                prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + values[start + i * stride];
            for (int i = 0; i < n; ++i) {
                int const lo = std::max(0, i - radius);
                int const hi = std::min(n - 1, i + radius);
                values[start + i * stride] =
                    float((prefix[std::size_t(hi) + 1] - prefix[std::size_t(lo)]) / double(hi - lo + 1));
            }
        }
    }
}

Dims dimsOf(ImageDescriptor const& d) {
    return {d.width, d.height, d.slices};
}

/// The guide as one value per pixel: the mean of its channels.
std::vector<float> guideValues(TypedImage<float> const& guide) {
    std::size_t const pixels = std::size_t(dimsOf(guide.descriptor()).prod());
    std::size_t const channels = std::size_t(guide.channels());
    std::vector<float> values(pixels);
    float const* data = guide.pointer();
    for (std::size_t i = 0; i < pixels; ++i) {
        double sum = 0.0;
        // The channels of a pixel lie side by side, so pixel i starts at `i * channels`.
        for (std::size_t c = 0; c < channels; ++c) sum += data[i * channels + c];
        values[i] = float(sum / double(channels));
    }
    return values;
}

/// A float image of the values of `image` on the normalised texture scale.
std::unique_ptr<TypedImage<float>> normalizedCopy(MemImage const& image) {
    ImageDescriptor d = image.descriptor();
    d.pixelType = Float;
    auto copy = std::make_unique<TypedImage<float>>(d);
    std::size_t const n = std::size_t(d.elementCount());
    for (std::size_t i = 0; i < n; ++i)
        copy->pointer()[i] = float(GlUtils::storageToNormalized(image.descriptor(), image.element(i)));
    return copy;
}

}  // namespace

GlGuidedFilter::GlGuidedFilter(GL::Framebuffer* framebuffer) : m_framebuffer(framebuffer) {}

GlGuidedFilter::~GlGuidedFilter() = default;

void GlGuidedFilter::setSmoothingKernelSize(int size) {
    if (size < 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Refused the negative kernel size " + std::to_string(size));
        return;
    }
    m_kernelSize = size;
}

void GlGuidedFilter::setEpsilon(double epsilon) {
    // The negated comparison refuses NaN along with negative values; 0 is allowed, and `compute`
    // handles the division by zero that it can cause.
    if (!(epsilon >= 0.0)) {
        KALVENOR_LOG(Log::Error, kCategory, "Refused the regulariser " + std::to_string(epsilon));
        return;
    }
    m_epsilon = epsilon;
}

bool GlGuidedFilter::compute(TypedImage<float> const& guide, TypedImage<float> const& input,
                             TypedImage<float>& output) const {
    Dims const dims = dimsOf(input.descriptor());
    if (input.channels() != 1 || output.channels() != 1 || guide.channels() < 1) {
        KALVENOR_LOG(Log::Error, kCategory, "Input and output must have one channel");
        return false;
    }
    if (dimsOf(guide.descriptor()) != dims || dimsOf(output.descriptor()) != dims) {
        KALVENOR_LOG(Log::Error, kCategory, "Guide, input and output differ in size");
        return false;
    }
    // Windows are symmetric, so an even size acts like the next odd one: 3 gives radius 1 and 3
    // pixels, 4 gives radius 2 and 5 pixels.
    int const radius = m_kernelSize / 2;
    std::size_t const n = std::size_t(dims.prod());
    // Guide and input are copied before `output` is written, which is what lets the output be the
    // input.
    std::vector<float> const g = guideValues(guide);
    std::vector<float> const p(input.pointer(), input.pointer() + n);
    std::vector<float> meanG = g, meanP = p, meanGG(n), meanGP(n);
    for (std::size_t i = 0; i < n; ++i) {
        meanGG[i] = g[i] * g[i];
        meanGP[i] = g[i] * p[i];
    }
    boxMean(meanG, dims, radius);
    boxMean(meanP, dims, radius);
    boxMean(meanGG, dims, radius);
    boxMean(meanGP, dims, radius);
    // Per window: p ~ a g + b; the coefficients are then averaged over the windows of each pixel.
    std::vector<float>& a = meanGG;
    // `a` and `b` reuse the storage of the two product means. In the loop below `meanGG[i]` and
    // `meanGP[i]` must be read before `a[i]` and `b[i]` are written.
    std::vector<float>& b = meanGP;
    for (std::size_t i = 0; i < n; ++i) {
        // Mean of the squares minus square of the mean. An image guiding itself with 0, 0, 1 in a
        // window has variance 1/3 - 1/9 = 0.222; with epsilon 0.01 the slope is 0.222 / 0.232 =
        // 0.957 and the offset 0.014, so the edge nearly survives.
        double const variance = double(meanGG[i]) - double(meanG[i]) * meanG[i];
        double const covariance = double(meanGP[i]) - double(meanG[i]) * meanP[i];
        // Rounding can push the variance of a flat window slightly below 0, hence the clamp. If
        // epsilon is 0 as well, the quotient may be NaN or infinite; a slope of 0 then leaves the
        // window's mean of the input.
        double const slope = covariance / (std::max(variance, 0.0) + m_epsilon);
        a[i] = float(std::isfinite(slope) ? slope : 0.0);
        b[i] = float(meanP[i] - a[i] * double(meanG[i]));
    }
    boxMean(a, dims, radius);
    boxMean(b, dims, radius);
    float* out = output.pointer();
    // The averaged coefficients are applied to the unsmoothed guide, which is what brings its
    // edges into the output.
    for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * g[i] + b[i];
    return true;
}

bool GlGuidedFilter::compute(GlImage const& input, GlImage& output) {
    // Without a guide the input guides itself, and below it is downloaded and converted only once.
    GlImage const& guide = m_guide ? *m_guide : input;
    if (dimsOf(guide.descriptor()) != dimsOf(input.descriptor()) ||
        dimsOf(output.descriptor()) != dimsOf(input.descriptor())) {
        KALVENOR_LOG(Log::Error, kCategory, "Guide, input and output differ in size");
        return false;
    }
    if (input.channels() != 1 || output.channels() != 1) {
        KALVENOR_LOG(Log::Error, kCategory, "Input and output must have one channel");
        return false;
    }
    std::unique_ptr<MemImage> const inputMem = input.download();
    std::unique_ptr<MemImage> const guideMem = &guide == &input ? nullptr : guide.download();
    if (!inputMem || (&guide != &input && !guideMem)) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot read the images back from the GPU");
        return false;
    }
    std::unique_ptr<TypedImage<float>> const p = normalizedCopy(*inputMem);
    std::unique_ptr<TypedImage<float>> const g = guideMem ? normalizedCopy(*guideMem) : nullptr;
    TypedImage<float> filtered(p->descriptor());
    if (!compute(g ? *g : *p, *p, filtered)) return false;
    std::unique_ptr<MemImage> result = MemImage::create(output.descriptor());
    if (!result) return false;
    // Goes back from the normalised scale to the output's own pixel type, which may differ from
    // the input's.
    for (std::size_t i = 0, n = std::size_t(result->descriptor().elementCount()); i < n; ++i)
        result->setElement(i, GlUtils::normalizedToStorage(output.descriptor(), filtered.pointer()[i]));
    return output.update(*result);
}

}  // namespace Kalvenor
