/*
 * Convolves an image with one 1D kernel along x, then y, then z for 3D images, with one rendered
 * pass per axis. Each pass reads what the one before it wrote, through two work images, and the
 * last one writes the output. The kernel set beforehand gives the radius by which a sub-volume is
 * widened for the earlier passes.
 */
#include "host/gl/filter/GlSeparableConvolutionFilter.h"

#include "host/core/log/Log.h"
#include "host/gl/image/GlImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";

// The region a pass must fill so that the passes after it, which read `radius` texels further
// along their own axes, find valid values everywhere inside `box`.
Eigen::AlignedBox3d grownAlongLaterAxes(Eigen::AlignedBox3d box, int axis, int axes, int radius) {
    // An empty box means the whole image and must stay empty: min 5 and max 3 grown by 4 would
    // become the valid box 1 to 7.
    if (box.isEmpty()) return box;
    // With radius 2 and a 3D box from 10 to 20, the x pass fills y and z from 8 to 22, the y pass
    // only z from 8 to 22, and the z pass the box itself.
    for (int later = axis + 1; later < axes; ++later) {
        box.min()[later] -= radius;
        box.max()[later] += radius;
    }
    return box;
}

}  // namespace

GlSeparableConvolutionFilter::GlSeparableConvolutionFilter(GL::Framebuffer* framebuffer)
    : m_programs("KalvenorGL/SeparableConvolution.frag", framebuffer) {}

GlSeparableConvolutionFilter::~GlSeparableConvolutionFilter() = default;

bool GlSeparableConvolutionFilter::setKernel(std::vector<float> weights) {
    // Zero counts as even, so an empty kernel is refused here too.
    if (weights.size() % 2 == 0 || weights.size() > std::size_t(2 * kMaxRadius + 1)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "A separable kernel needs an odd number of weights up to " + std::to_string(2 * kMaxRadius + 1) +
                         ", got " + std::to_string(weights.size()));
        return false;
    }
    m_weights = std::move(weights);
    return true;
}

bool GlSeparableConvolutionFilter::apply(GlImage const& input, GlImage& output) {
    if (!input.isValid() || !output.isValid() || input.textureSize() != output.textureSize()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot filter " + input.descriptor().describe() + " into " + output.descriptor().describe());
        return false;
    }
    int const axes = input.is3D() ? 3 : 2;
    int const radius = int(m_weights.size() / 2);
    std::unique_ptr<GlImage> work[2] = {GlFilterPrograms::workImage(input), GlFilterPrograms::workImage(input)};
    if (!work[0] || !work[1]) return false;
    GlImage const* source = &input;
    for (int axis = 0; axis < axes; ++axis) {
        bool const last = axis == axes - 1;
        // The input is read only by the first pass, before the output is written, which is what
        // lets both be the same image.
        GlImage& target = last ? output : *work[axis % 2];
        if (!pass(*source, target, axis, grownAlongLaterAxes(m_subVolume, axis, axes, radius))) return false;
        source = &target;
    }
    return true;
}

bool GlSeparableConvolutionFilter::pass(GlImage const& source, GlImage& target, int axis,
                                        Eigen::AlignedBox3d const& region) {
    // Padded to the full 129 entries: five weights fill entries 0 to 4 with the centre at 2, and
    // the rest are zero.
    std::vector<float> weights(std::size_t(2 * kMaxRadius + 1), 0.0f);
    std::copy(m_weights.begin(), m_weights.end(), weights.begin());
    return m_programs.run(
        target,
        [&](GL::Program& program) {
            program.setArgument("u_input", source);
            program.setArgument("u_direction", Eigen::Vector3i::Unit(axis).eval());
            program.setArgument("u_radius", int(m_weights.size() / 2));
            program.setArgument("u_weights", weights);
        },
        region);
}

}  // namespace Kalvenor
