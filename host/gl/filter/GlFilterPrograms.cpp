/*
 * Builds and runs the 2D and 3D variants of one filter shader. A run fetches the variant that
 * suits the target, enables it, lets the caller set its arguments, draws, and then releases the
 * bindings whether or not the drawing worked. The framebuffer is a borrowed pointer that must stay
 * valid while the variants render through it.
 */
#include "host/gl/filter/GlFilterPrograms.h"

#include "host/gl/image/GlImage.h"

namespace Kalvenor {

GlFilterPrograms::GlFilterPrograms(std::string sourcePath, GL::Framebuffer* framebuffer)
    : m_sourcePath(std::move(sourcePath)), m_framebuffer(framebuffer) {}

GlFilterPrograms::~GlFilterPrograms() = default;

GL::ImageProgram* GlFilterPrograms::program(bool threeD) {
    std::unique_ptr<GL::ImageProgram>& slot = m_programs[threeD ? 1 : 0];
    if (!slot) {
        std::string const defines = GL::ImageProgram::genericSamplerDefine(threeD) + (threeD ? "#define INPUT_3D\n" : "");
        slot = std::make_unique<GL::ImageProgram>(m_sourcePath, defines, true, 0, GL::Program::CompileNow);
        slot->setFBO(m_framebuffer);
        slot->setClearOutputEnabled(false);
    }
    // A variant that failed to compile stays in its slot, so later calls return null without
    // compiling again.
    return slot->isValid() ? slot.get() : nullptr;
}

void GlFilterPrograms::setFramebuffer(GL::Framebuffer* framebuffer) {
    m_framebuffer = framebuffer;
    // Variants built earlier hold the old pointer and need the new one; those not built yet take
    // it from `m_framebuffer` in `program`.
    for (auto& program : m_programs)
        if (program) program->setFBO(framebuffer);
}

bool GlFilterPrograms::run(GlImage& target, std::function<void(GL::Program&)> const& setArguments,
                           Eigen::AlignedBox3d const& region) {
    GL::ImageProgram* variant = program(target.is3D());
    if (!variant || !variant->enable()) return false;
    // Arguments are set after `enable`, on the variant in use, since the caller cannot know which
    // of the two was picked.
    setArguments(*variant);
    bool const ok = variant->compute(target, region);
    variant->unbindImages(true);
    variant->disable();
    return ok;
}

std::unique_ptr<GlImage> GlFilterPrograms::workImage(GlImage const& like) {
    ImageDescriptor descriptor = like.descriptor();
    descriptor.pixelType = Float;
    // Shift 0 and scale 1 make stored and original values equal, so intermediate results are not
    // rescaled by the settings of `like`.
    descriptor.shift = 0.0;
    descriptor.scale = 1.0;
    auto image = std::make_unique<GlImage>(descriptor);
    if (!image->isValid()) return nullptr;
    return image;
}

}  // namespace Kalvenor
