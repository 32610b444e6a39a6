/*
 * Generates a shader function that samples one texel of a mask image and leaves the decision to an
 * expression from the subclass. The sampler type is part of the generated text, so it is settled
 * once and kept. Each time arguments are set, the source's current GPU copy is checked against it;
 * if the copy cannot be used, a zero texture of the expected type is bound and the function
 * returns false.
 */
#include "host/gl/mask/GlTextureMask.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"

#include <array>

namespace Kalvenor {

namespace {
constexpr char kCategory[] = "GL.Mask";
}

GlTextureMask::~GlTextureMask() = default;

std::string GlTextureMask::multiIncludeSource() const {
    std::string const sampler = isVolume() ? "sampler3D" : "sampler2D";
    std::string const coordinate = isVolume() ? "texCoord" : "texCoord.xy";
    return "uniform " + sampler + " $NAME_texture;\n" + "uniform bool $NAME_available;\n" + uniformSource() +
           "bool $NAME_isInside(vec3 texCoord) {\n"
           "    if (!$NAME_available) return false;\n"
           "    vec4 texel = texture($NAME_texture, " +
           coordinate + ");\n    return " + insideExpression() + ";\n}\n";
}

std::string GlTextureMask::uniformSource() const { return ""; }

void GlTextureMask::setTestArguments(GL::Program& /*program*/, std::string const& /*name*/) const {}

void GlTextureMask::setMultiIncludeArguments(GL::Program& program, std::string const& name) const {
    std::shared_ptr<GlImage> const current = texture();
    bool const available = current != nullptr;
    program.setArgument(name + "_available", available);
    // A sampler uniform left unbound would read unit 0, whatever texture type the program put there.
    program.setArgument(name + "_texture", available ? *current : placeholder(isVolume()));
    // Runs even when no texture was found, so an override has to cope with a null source.
    setTestArguments(program, name);
}

bool GlTextureMask::isVolume() const {
    // The first call decides for good: 5 slices give 3D, one slice or a missing source gives 2D.
    if (!m_volume) {
        std::shared_ptr<SharedImage> const image = source();
        m_volume = image && image->descriptor().slices > 1;
    }
    return *m_volume;
}

std::shared_ptr<GlImage> GlTextureMask::texture() const {
    std::shared_ptr<SharedImage> const image = source();
    if (!image) {
        KALVENOR_LOG(Log::Error, kCategory, "The image of a GPU mask is gone; the mask admits nothing");
        return nullptr;
    }
    auto copy = std::dynamic_pointer_cast<GlImage>(image->gl());
    if (!copy || !copy->isValid()) {
        KALVENOR_LOG(Log::Error, kCategory, "The image of a GPU mask has no GPU copy; the mask admits nothing");
        return nullptr;
    }
    // A source that grew from 1 slice to 20 ends here, because a sampler2D in the generated text
    // cannot read a 3D texture.
    if ((copy->slices() > 1) != isVolume()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The image of a GPU mask changed between 2D and 3D; the mask admits nothing");
        return nullptr;
    }
    return copy;
}

GlImage const& GlTextureMask::placeholder(bool volume) const {
    std::unique_ptr<GlImage>& image = m_placeholders[volume ? 1 : 0];
    if (!image) {
        // The 3D placeholder has two slices, since a single slice counts as 2D here, and so needs
        // two bytes.
        std::array<unsigned char, 2> const zeros{};
        image = std::make_unique<GlImage>(ImageDescriptor(UnsignedByte, 1, 1, volume ? 2 : 1), 0, zeros.data());
    }
    return *image;
}

}  // namespace Kalvenor
