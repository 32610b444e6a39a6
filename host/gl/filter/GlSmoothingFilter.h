#pragma once

#include "host/gl/filter/GlSeparableConvolutionFilter.h"

namespace Kalvenor {

/// Gaussian smoothing of a GPU image as a separable convolution.
class GlSmoothingFilter : public GlSeparableConvolutionFilter {
public:
    explicit GlSmoothingFilter(GL::Framebuffer* framebuffer = nullptr);

    /// A Gaussian kernel of 2 * (size / 2) + 1 weights (so an even size gets one more) with standard
    /// deviation `sigma` in texels; a sigma that is not positive takes size / 6, so that the kernel
    /// spans plus and minus three standard deviations. Sizes below 1 give the identity; sizes above
    /// 2 * kMaxRadius + 1 are limited to it (logged).
    void setKernelSize(int size, double sigma = -1.0);
    int kernelSize() const { return m_kernelSize; }
    double sigma() const { return m_sigma; }

    /// The normalised Gaussian weights `setKernelSize` uses.
    static std::vector<float> gaussianKernel(int size, double sigma);

private:
    int m_kernelSize = 1;
    double m_sigma = 0.0;
};

}  // namespace Kalvenor
