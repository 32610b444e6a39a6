#pragma once

#include "host/gl/filter/GlFilterPrograms.h"
#include "host/gl/filter/GlSmoothingFilter.h"

namespace Kalvenor {

class GlImage;

/// Edge-preserving smoothing of a GPU image: explicit Perona-Malik diffusion steps, each neighbour
/// (4 in 2D, 6 in 3D) exchanging value in proportion to 1 / (1 + (d / contrast)^2), where d is the
/// neighbour difference of a Gaussian-smoothed copy (the smoothing kernel size; 1 takes the image
/// itself), followed by an optional unsharp mask (value + strength * (value - Gaussian(value))).
/// Values are the normalised texture values; borders repeat the edge texel.
class GlAnisotropicDiffusionFilter {
public:
    explicit GlAnisotropicDiffusionFilter(GL::Framebuffer* framebuffer = nullptr);
    ~GlAnisotropicDiffusionFilter();
    GlAnisotropicDiffusionFilter(GlAnisotropicDiffusionFilter const&) = delete;
    GlAnisotropicDiffusionFilter& operator=(GlAnisotropicDiffusionFilter const&) = delete;

    /// Gaussian kernel size of the copy that steers the conductance (1: none). Default 1.
    void setSmoothingKernelSize(int size);
    /// Number of diffusion steps (at least 0). Default 10.
    void setIterations(int iterations);
    /// The intensity difference, on the normalised scale, at which conductance halves. Default 0.1;
    /// values that are not positive are refused (logged).
    void setContrast(double contrast);
    /// Unsharp mask after the diffusion; strength 0 (the default) switches it off.
    void setSharpenKernelSize(int size, double strength);
    /// Waits for the GPU after every step so that long runs do not trip driver watchdogs.
    void setAvoidGlDriverTimeout(bool avoid) { m_avoidTimeout = avoid; }

    int smoothingKernelSize() const { return m_smoothing.kernelSize(); }
    int iterations() const { return m_iterations; }
    double contrast() const { return m_contrast; }
    int sharpenKernelSize() const { return m_sharpen.kernelSize(); }
    double sharpenStrength() const { return m_sharpenStrength; }

    /// Diffusion step size: 1 / (2 * dimensions + 1) keeps the explicit scheme stable.
    static double stepSize(bool threeD);

    /// Filters `input` into `output` (the same size; they may be the same image). False, with a log
    /// line, for images of different sizes, without textures, or when a pass fails.
    bool apply(GlImage const& input, GlImage& output);

private:
    bool copy(GlImage const& source, GlImage& target);
    bool step(GlImage const& image, GlImage const& guide, GlImage& target);
    bool sharpen(GlImage const& image, GlImage& target);

    GlSmoothingFilter m_smoothing;
    GlSmoothingFilter m_sharpen;
    GlSeparableConvolutionFilter m_copy;
    GlFilterPrograms m_diffusion;
    GlFilterPrograms m_unsharp;
    int m_iterations = 10;
    double m_contrast = 0.1;
    double m_sharpenStrength = 0.0;
    bool m_avoidTimeout = false;
};

}  // namespace Kalvenor
