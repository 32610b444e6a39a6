/*
 * Runs the diffusion on the GPU by alternating between two work images. apply() copies the input
 * into the first, then each iteration blurs it into a guide if smoothing is on, renders a step
 * into the second and swaps the two. The last result reaches the output through either the unsharp
 * pass or a plain copy. The output is written only in that final pass, which is why it may be the
 * input itself.
 */
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <utility>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";

}  // namespace

GlAnisotropicDiffusionFilter::GlAnisotropicDiffusionFilter(GL::Framebuffer* framebuffer)
    : m_smoothing(framebuffer),
      m_sharpen(framebuffer),
      m_copy(framebuffer),
      m_diffusion("KalvenorGL/AnisotropicDiffusion.frag", framebuffer),
      m_unsharp("KalvenorGL/UnsharpMask.frag", framebuffer) {}

GlAnisotropicDiffusionFilter::~GlAnisotropicDiffusionFilter() = default;

void GlAnisotropicDiffusionFilter::setSmoothingKernelSize(int size) {
    m_smoothing.setKernelSize(size);
}

void GlAnisotropicDiffusionFilter::setIterations(int iterations) {
    m_iterations = std::max(iterations, 0);
}

void GlAnisotropicDiffusionFilter::setContrast(double contrast) {
    // The negated comparison also refuses NaN, for which > is false; the previous contrast then
    // stays in force.
    if (!(contrast > 0.0)) {
        KALVENOR_LOG(Log::Error, kCategory, "The diffusion contrast must be positive, got " + std::to_string(contrast));
        return;
    }
    m_contrast = contrast;
}

void GlAnisotropicDiffusionFilter::setSharpenKernelSize(int size, double strength) {
    m_sharpen.setKernelSize(size);
    m_sharpenStrength = strength;
}

// With conductances of at most 1, a 3D texel gives at most 6 * 1/7 of its weight to its neighbours
// and keeps at least 1/7; in 2D it keeps at least 1 - 4/5 = 1/5. The centre weight thus stays
// positive and a step cannot overshoot.
double GlAnisotropicDiffusionFilter::stepSize(bool threeD) {
    return threeD ? 1.0 / 7.0 : 1.0 / 5.0;
}

bool GlAnisotropicDiffusionFilter::apply(GlImage const& input, GlImage& output) {
    if (!input.isValid() || !output.isValid() || input.textureSize() != output.textureSize()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot filter " + input.descriptor().describe() + " into " + output.descriptor().describe());
        return false;
    }
    std::unique_ptr<GlImage> current = GlFilterPrograms::workImage(input);
    std::unique_ptr<GlImage> next = GlFilterPrograms::workImage(input);
    std::unique_ptr<GlImage> guide =
        m_smoothing.kernelSize() > 1 ? GlFilterPrograms::workImage(input) : std::unique_ptr<GlImage>();
    if (!current || !next || (m_smoothing.kernelSize() > 1 && !guide)) return false;
    if (!copy(input, *current)) return false;
    for (int iteration = 0; iteration < m_iterations; ++iteration) {
        if (guide && !m_smoothing.apply(*current, *guide)) return false;
        // Without a guide the image steers its own diffusion. The target must be a separate image,
        // because the pass samples its source while it renders.
        if (!step(*current, guide ? *guide : *current, *next)) return false;
        std::swap(current, next);
        if (m_avoidTimeout) GL::Context::functions()->glFinish();
    }
    // After the swaps `current` holds the newest result, or the copied input when there were no
    // iterations.
    if (m_sharpenStrength != 0.0 && m_sharpen.kernelSize() > 1) return sharpen(*current, output);
    return copy(*current, output);
}

bool GlAnisotropicDiffusionFilter::copy(GlImage const& source, GlImage& target) {
    // The identity kernel converts between the formats of the two images.
    return m_copy.apply(source, target);
}

bool GlAnisotropicDiffusionFilter::step(GlImage const& image, GlImage const& guide, GlImage& target) {
    return m_diffusion.run(target, [&](GL::Program& program) {
        program.setArgument("u_image", image);
        program.setArgument("u_guide", guide);
        program.setArgument("u_contrast", m_contrast);
        program.setArgument("u_lambda", stepSize(image.is3D()));
    });
}

bool GlAnisotropicDiffusionFilter::sharpen(GlImage const& image, GlImage& target) {
    std::unique_ptr<GlImage> blurred = GlFilterPrograms::workImage(image);
    if (!blurred || !m_sharpen.apply(image, *blurred)) return false;
    return m_unsharp.run(target, [&](GL::Program& program) {
        program.setArgument("u_image", image);
        program.setArgument("u_blurred", *blurred);
        program.setArgument("u_strength", m_sharpenStrength);
    });
}

}  // namespace Kalvenor
