#pragma once

#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class GlImage;
namespace GL {
class Framebuffer;
}

/// Edge-preserving smoothing of an image steered by a guide image (the guided filter): in every
/// window of `smoothingKernelSize` pixels along each axis the output is fitted to the input as a
/// linear function of the guide, by least squares with `epsilon` penalising the slope, and every
/// pixel averages the fits of the windows that hold it. Where the guide varies much more than
/// sqrt(epsilon) within a window the input's edges follow the guide's; where it is flat the input
/// is smoothed like a box filter. Windows are clipped at the border (means over the pixels inside).
///
/// The filter computes on the processor; the form on GPU images downloads them, filters and
/// uploads the result, so it needs the GL context on its thread. Values are those of the images'
/// normalised texture scale (integers divided by their type maximum, floats as they are). The input
/// has one channel; a guide of several channels is taken as the mean of its channels.
class GlGuidedFilter {
public:
    /// The framebuffer (not owned, may be null) is kept for callers that share one with other
    /// filters; the processor computation uses none.
    explicit GlGuidedFilter(GL::Framebuffer* framebuffer = nullptr);
    ~GlGuidedFilter();
    GlGuidedFilter(GlGuidedFilter const&) = delete;
    GlGuidedFilter& operator=(GlGuidedFilter const&) = delete;

    /// Window size in pixels per axis; the window reaches size / 2 pixels to each side, so sizes 0
    /// and 1 leave the input unchanged. Negative sizes are refused (logged). Default 3.
    void setSmoothingKernelSize(int size);
    int smoothingKernelSize() const { return m_kernelSize; }
    /// The regulariser, in squared units of the guide; negative values and NaN are refused
    /// (logged). Default 0.01.
    void setEpsilon(double epsilon);
    double epsilon() const { return m_epsilon; }
    /// The guide of `compute` on GPU images (not owned; it must live until then); null uses the
    /// input as its own guide.
    void setGuide(GlImage const* guide) { m_guide = guide; }
    GlImage const* guide() const { return m_guide; }

    /// Filters `input` into `output` (same size; they may be the same image), with the guide set
    /// before (same size). False, with a log line, for images that differ in size, an input of
    /// several channels, or a failed transfer.
    bool compute(GlImage const& input, GlImage& output);
    /// The processor form on single-channel float images of one size (the guide may have several
    /// channels; output may be the input): false, with a log line, otherwise.
    bool compute(TypedImage<float> const& guide, TypedImage<float> const& input,
                 TypedImage<float>& output) const;

private:
    GL::Framebuffer* m_framebuffer;
    GlImage const* m_guide = nullptr;
    int m_kernelSize = 3;
    double m_epsilon = 0.01;
};

}  // namespace Kalvenor
