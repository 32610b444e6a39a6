#pragma once

#include <memory>

#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlFilterPrograms.h"
#include "host/gl/state/Sampler.h"

namespace Kalvenor {

class GlImage;

/// Convolution of a GPU image with a full 2D or 3D kernel, on the GPU: output texel p is the sum over
/// the kernel's texels j of weight(j) times the input at p + centre - j (the kernel mirrored, as a
/// convolution is), for every channel. The input is read through `sampler()`, whose wrap mode and
/// border colour say what lies beyond the input's border (default: clamp to edge).
///
/// Values are the textures' normalised values (`GlUtils`): between images of one type that is the
/// stored values, so an unsigned 16-bit input convolved into an unsigned 16-bit output gives the
/// stored sums, rounded and clamped to 0..65535 by the output's format. The weights are the kernel's
/// original values (stored / scale - shift) as floats.
///
/// GL thread only, with the context current.
class GlConvolutionFilter {
public:
    /// Longest kernel axis, in pixels.
    static constexpr int kMaxKernelSize = 255;

    /// Renders through `framebuffer` (the caller's, not owned; null for the filter's own).
    explicit GlConvolutionFilter(GL::Framebuffer* framebuffer = nullptr);
    ~GlConvolutionFilter();
    GlConvolutionFilter(GlConvolutionFilter const&) = delete;
    GlConvolutionFilter& operator=(GlConvolutionFilter const&) = delete;

    /// Takes a copy of the kernel's weights. A kernel that `good()` would refuse is kept only as
    /// refused (logged at level 4 in "GL", with the reason).
    void setKernel(MemImage const& kernel);
    /// Whether a usable kernel is set: one channel, odd width, height and slices, each at most
    /// `kMaxKernelSize`, and every weight finite as a float.
    bool good() const { return m_kernel != nullptr; }
    /// The kernel's weights as floats; null without a usable kernel.
    TypedImage<float> const* kernel() const { return m_kernel.get(); }

    /// How the input is read.
    GL::Sampler& sampler() { return m_sampler; }

    /// Convolves `input` into `output`, two different images of the same size (a 2D input takes a
    /// kernel of one slice). False, with a log line, without a usable kernel, for images that do
    /// not fit, or when the GPU work fails.
    bool compute(GlImage const& input, GlImage& output);

private:
    GlFilterPrograms m_programs;
    GlFilterPrograms m_programsKernel3D;
    GL::Sampler m_sampler;
    std::unique_ptr<TypedImage<float>> m_kernel;
    std::unique_ptr<GlImage> m_kernelTexture;  ///< made from `m_kernel` at the first `compute`
};

}  // namespace Kalvenor
