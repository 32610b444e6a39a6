/*
 * Sums each channel of an image on the GPU, with an optional mask, by shrinking it in repeated
 * passes. Each pass adds blocks of texels into a smaller float texture that becomes the input of
 * the next pass, until one texel is left, which is downloaded. The first pass also folds all
 * slices together and applies the mask, so the later passes are plain 2D sums. Failures return an
 * empty vector, and the shader variants are kept for further calls.
 */
#include "host/gl/filter/GlReduction.h"

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";
/// Texels per axis that one output texel of a pass adds up.
constexpr int kBlock = 8;

// Output texel (i, j) adds the input texels of the block [i * 8, i * 8 + 8) x [j * 8, j * 8 + 8)
// over every slice, leaving out masked texels. Texels beyond the input add nothing.
constexpr char const* kSumSource = R"GLSL(
uniform GENERIC_SAMPLER u_image;
#ifdef WITH_MASK
uniform GENERIC_SAMPLER u_mask;
#endif
uniform int u_block;
out vec4 fragColor;
#ifdef INPUT_3D
ivec3 inputSize() { return textureSize(u_image, 0); }
vec4 fetch(GENERIC_SAMPLER s, ivec3 p) { return texelFetch(s, p, 0); }
#else
ivec3 inputSize() { return ivec3(textureSize(u_image, 0), 1); }
vec4 fetch(GENERIC_SAMPLER s, ivec3 p) { return texelFetch(s, p.xy, 0); }
#endif
void main() {
    ivec3 size = inputSize();
    ivec2 first = ivec2(gl_FragCoord.xy) * u_block;
    ivec2 last = min(first + u_block, size.xy);
    vec4 sum = vec4(0.0);
    for (int z = 0; z < size.z; ++z)
        for (int y = first.y; y < last.y; ++y)
            for (int x = first.x; x < last.x; ++x) {
                ivec3 p = ivec3(x, y, z);
#ifdef WITH_MASK
                if (fetch(u_mask, p).r == 0.0) continue;
#endif
                sum += fetch(u_image, p);
            }
    fragColor = sum;
}
)GLSL";

int blocks(int size) {
    // Rounds up so that a partly filled last block is still summed: 8 texels give 1 block, 9 give
    // 2.
    return (size + kBlock - 1) / kBlock;
}

}  // namespace

GlReduction::GlReduction(ReductionOperator reductionOperator) : m_operator(reductionOperator) {}

GlReduction::~GlReduction() = default;

GL::ImageProgram* GlReduction::program(bool threeD, bool masked) {
    // The slot number encodes both choices: 0 is plain 2D, 1 masked 2D, 2 plain 3D and 3 masked
    // 3D.
    std::unique_ptr<GL::ImageProgram>& slot = m_programs[(threeD ? 2 : 0) + (masked ? 1 : 0)];
    if (!slot) {
        std::string defines = GL::ImageProgram::genericSamplerDefine(threeD);
        if (threeD) defines += "#define INPUT_3D\n";
        if (masked) defines += "#define WITH_MASK\n";
        slot = GL::ImageProgram::fromSource(kSumSource, defines);
        // A null result leaves the slot empty, so the next call tries to build the variant again.
        if (slot) slot->setClearOutputEnabled(false);
    }
    return slot.get();
}

std::vector<double> GlReduction::compute(GlImage const& image, GlImage const* mask) {
    if (m_operator != Sum) {
        KALVENOR_LOG(Log::Error, kCategory, "Unknown reduction operator " + std::to_string(int(m_operator)));
        return {};
    }
    ImageDescriptor const& descriptor = image.descriptor();
    if (!image.isValid() ||
        (mask && (!mask->isValid() || mask->descriptor().dimensions() != descriptor.dimensions()))) {
        KALVENOR_LOG(Log::Error, kCategory, "A reduction needs a valid image and a mask of its size");
        return {};
    }
    // Every pass writes a 2D RGBA float texture of the block counts; the last one has one texel.
    GlImage const* input = &image;
    GlImage const* passMask = mask;
    std::unique_ptr<GlImage> current;
    // The body runs at least once, so even an image of 1 x 1 pixels has its slices added and its
    // mask applied. An image of 1000 x 600 goes to 125 x 75, 16 x 10, 2 x 2 and 1 x 1 in four
    // passes.
    do {
        int const width = blocks(input->descriptor().width);
        int const height = blocks(input->descriptor().height);
        auto target = std::make_unique<GlImage>(ImageDescriptor(Float, width, height, 1, 4));
        // Chosen anew in each pass, since a 3D or masked first pass is followed by 2D passes
        // without a mask.
        GL::ImageProgram* pass = program(input->is3D(), passMask != nullptr);
        if (!target->isValid() || !pass || !pass->enable()) {
            KALVENOR_LOG(Log::Error, kCategory, "A reduction pass could not be prepared");
            return {};
        }
        pass->setArgument("u_image", *input);
        if (passMask) pass->setArgument("u_mask", *passMask);
        pass->setArgument("u_block", kBlock);
        bool const ok = pass->compute(*target);
        // Unbinding comes before the early return, so a failed pass does not leave its textures
        // bound.
        pass->unbindImages(true);
        pass->disable();
        if (!ok) return {};
        // The move frees the previous pass's texture, to which `input` may still point, so `input`
        // is set to the new one straight after.
        current = std::move(target);
        input = current.get();
        // Masked texels were left out in the first pass, and the mask's size does not fit the
        // smaller textures.
        passMask = nullptr;
    } while (input->descriptor().width > 1 || input->descriptor().height > 1);

    TypedImage<float> result(current->descriptor());
    if (!current->download(result)) return {};
    // The last texel has four channels whatever the image has; only the image's own are returned,
    // so a one-channel image gives one sum.
    int const channels = std::clamp(descriptor.channels, 1, 4);
    return std::vector<double>(result.pointer(), result.pointer() + channels);
}

}  // namespace Kalvenor
