/*
 * Sums an input image under a small weight kernel on the GPU, in two stages. Setting a kernel
 * checks it and copies its weights to processor memory as floats; computing turns those weights
 * into a texture once, picks a shader by the kernel's depth and draws into the output. A refused
 * kernel leaves none behind, not even the earlier one, so a later compute fails until a usable
 * kernel is set. Compute keeps the texture for the calls that follow.
 */
#include "host/gl/filter/GlConvolutionFilter.h"

#include <cmath>
#include <string>

#include "host/core/log/Log.h"
#include "host/gl/image/GlImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";
constexpr int kClampToBorder = 0x812D;

std::string shapeText(Eigen::Vector3i const& size, int channels) {
    return std::to_string(size.x()) + " x " + std::to_string(size.y()) + " x " + std::to_string(size.z()) +
           " with " + std::to_string(channels) + " channel(s)";
}

}  // namespace

GlConvolutionFilter::GlConvolutionFilter(GL::Framebuffer* framebuffer)
    : m_programs("KalvenorGL/Convolution.frag", framebuffer),
      m_programsKernel3D("KalvenorGL/ConvolutionKernel3D.frag", framebuffer) {}

GlConvolutionFilter::~GlConvolutionFilter() = default;

void GlConvolutionFilter::setKernel(MemImage const& kernel) {
    // Weights and texture are dropped together, so a texture that exists was made from the current
    // `m_kernel`.
    m_kernel.reset();
    m_kernelTexture.reset();
    Eigen::Vector3i const size = kernel.dimensions();
    // The test for a remainder of 1 refuses even sizes and zero, and also negative odd sizes,
    // whose remainder in C++ is -1.
    bool const odd = size.x() % 2 == 1 && size.y() % 2 == 1 && size.z() % 2 == 1;
    if (kernel.channels() != 1 || !odd || (size.array() > kMaxKernelSize).any()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "A convolution kernel needs one channel and odd sizes up to " +
                         std::to_string(kMaxKernelSize) + ", got " + shapeText(size, kernel.channels()));
        return;
    }
    ImageDescriptor const& source = kernel.descriptor();
    auto weights = std::make_unique<TypedImage<float>>(size);
    for (std::size_t i = 0; i < weights->elementCount(); ++i) {
        // With a stored value of 10, a scale of 2 and a shift of 1 the weight is 10 / 2 - 1 = 4.
        // The finite test looks at the value after narrowing to float, the form the shader gets.
        float const weight = float(source.storageToOriginal(kernel.element(i)));
        // A NaN or infinite weight would poison (or, in the shader, silently zero) every result.
        if (!std::isfinite(weight)) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "A convolution kernel needs finite weights, got " + std::to_string(weight) +
                             " at element " + std::to_string(i));
            return;
        }
        weights->pointer()[i] = weight;
    }
    // Published only after every weight has passed, so `good()` is never true for a half-read
    // kernel.
    m_kernel = std::move(weights);
}

bool GlConvolutionFilter::compute(GlImage const& input, GlImage& output) {
    if (!m_kernel) {
        KALVENOR_LOG(Log::Error, kCategory, "Convolution without a usable kernel");
        return false;
    }
    Eigen::Vector3i const kernelSize = m_kernel->dimensions();
    // Input and output must differ because OpenGL leaves reading a texture undefined while it is
    // being drawn to.
    if (!input.isValid() || !output.isValid() || &input == &output ||
        input.textureSize() != output.textureSize() || (kernelSize.z() > 1 && !input.is3D())) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot convolve " + input.descriptor().describe() + " into " +
                         output.descriptor().describe() + " with a kernel of " + shapeText(kernelSize, 1));
        return false;
    }
    if (!m_kernelTexture) {
        m_kernelTexture = std::make_unique<GlImage>(*m_kernel);
        if (!m_kernelTexture->isValid()) {
            // Dropping the failed texture makes the next `compute` try again instead of binding an
            // invalid one.
            m_kernelTexture.reset();
            return false;
        }
    }
    // With a border of zeros each outside sample adds weight times 0, so leaving it out cannot
    // change the sum. Other wrap modes and border colours may add something there, and the flag
    // stays false.
    bool const skipOutside = m_sampler.wrap() == kClampToBorder && m_sampler.borderColor().isZero();
    // The choice here is by the kernel's slices; `run` separately picks the 2D or 3D input
    // variant, so a flat kernel can also run over a volume.
    GlFilterPrograms& programs = kernelSize.z() > 1 ? m_programsKernel3D : m_programs;
    return programs.run(output, [&](GL::Program& program) {
        program.setArgument("u_input", input, m_sampler);
        program.setArgument("u_kernel", *m_kernelTexture);
        program.setArgument("u_kernelSize", kernelSize);
        program.setArgument("u_skipOutside", skipOutside);
    });
}

}  // namespace Kalvenor
