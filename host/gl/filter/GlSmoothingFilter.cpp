/*
 * Builds Gaussian weights that sum to one and hands them to the base class, which does the
 * filtering. The size and sigma are stored as limited here.
 */
#include "host/gl/filter/GlSmoothingFilter.h"

#include "host/core/log/Log.h"

#include <algorithm>
#include <cmath>

namespace Kalvenor {

GlSmoothingFilter::GlSmoothingFilter(GL::Framebuffer* framebuffer) : GlSeparableConvolutionFilter(framebuffer) {}

std::vector<float> GlSmoothingFilter::gaussianKernel(int size, double sigma) {
    int const radius = std::clamp(size, 1, 2 * kMaxRadius + 1) / 2;
    // Written as a negation so that a NaN sigma also takes the default.
    if (!(sigma > 0.0)) sigma = std::max(size, 1) / 6.0;
    std::vector<double> weights(std::size_t(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) sum += weights[std::size_t(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    std::vector<float> normalised(weights.size());
    // Dividing by the sum keeps uniform areas unchanged: size 3 with sigma 0.5 gives about 0.107,
    // 0.787, 0.107.
    std::transform(weights.begin(), weights.end(), normalised.begin(), [&](double w) { return float(w / sum); });
    return normalised;
}

void GlSmoothingFilter::setKernelSize(int size, double sigma) {
    if (size > 2 * kMaxRadius + 1)
        KALVENOR_LOG(Log::Warning, "GL",
                     "Smoothing kernel size " + std::to_string(size) + " limited to " + std::to_string(2 * kMaxRadius + 1));
    // An even size is stored as given, so 4 stays 4 although its kernel has 5 weights.
    m_kernelSize = std::clamp(size, 1, 2 * kMaxRadius + 1);
    m_sigma = sigma > 0.0 ? sigma : m_kernelSize / 6.0;
    setKernel(gaussianKernel(m_kernelSize, m_sigma));
}

}  // namespace Kalvenor
