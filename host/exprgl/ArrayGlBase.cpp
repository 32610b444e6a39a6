/*
 * Produces the GLSL for reading an image as a texture and supplies the matching uniforms. A naming
 * pass has to run first: it sets the name used in the shader text and decides through glFlag which
 * leaf declares and sets the uniforms. Leaves that do not own them add no declarations and set no
 * arguments, but their value text still refers to the shared name. The flag for ignoring shift and
 * scale must be the same in all three steps, or text, declarations and arguments disagree.
 */
#include "host/exprgl/ArrayGlBase.h"

#include "host/data/image/SharedImage.h"
#include "host/exprgl/ExprShaderSource.h"
#include "host/exprgl/Naming.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"

namespace Kalvenor::ImageMath::internal {

namespace {

/// Largest value of an integer pixel type, by which its normalised texture values are scaled; empty
/// for the floating types, whose textures hold the stored values.
char const* normalisationFactor(int pixelType) {
    switch (pixelType) {
        case Byte:
            return "127.0";
        case UnsignedByte:
            return "255.0";
        case Short:
            return "32767.0";
        case UnsignedShort:
            return "65535.0";
        case Int:
            return "2147483647.0";
        case UnsignedInt:
            return "4294967295.0";
        default:
            return nullptr;
    }
}

}  // namespace

void ArrayGlBase::nameLeaf(void const* address, std::type_index leafType, TagMap& tags, TagCounters& counters,
                           std::string const& passPrefix) const {
    // Kept because setValueArguments runs later and needs the prefix of this pass to form the
    // uniform names.
    prefix = passPrefix;
    glFlag = registerName(tags, counters, TaggingIndex{address, leafType},
                          std::type_index(typeid(ArrayGlBase)), passPrefix, "image", name);
}

std::string ArrayGlBase::valueText(ImageDescriptor const& descriptor, bool ignoreShiftScale) const {
    // A single slice is declared as sampler2D, which takes two coordinates, hence the .xy; the
    // slice test here must match the one in appendUniformDefinitions.
    std::string const coordinates = descriptor.slices > 1 ? std::string(ExprShaderSource::texCoord)
                                                          : std::string(ExprShaderSource::texCoord) + ".xy";
    std::string stored = "texture(" + name + ", " + coordinates + ")";
    // An unsigned byte of 200 is sampled as about 0.784; times 255 and rounded it is exactly 200
    // again. Floating types get no factor and are used as sampled.
    if (char const* factor = normalisationFactor(descriptor.pixelType))
        stored = "round(" + stored + " * " + factor + ")";
    if (ignoreShiftScale) return stored;
    // Scale is divided out before shift is subtracted: a stored 200 with scale 2 and shift 10
    // gives 90. The outer parentheses keep the difference together when an operator text is put
    // around it.
    return "(" + stored + " / " + name + "Scale - " + name + "Shift)";
}

void ArrayGlBase::appendUniformDefinitions(std::string& out, ImageDescriptor const& descriptor,
                                           bool ignoreShiftScale) const {
    // Leaves that share a name would otherwise declare the same uniform twice in one shader.
    if (!glFlag) return;
    out += std::string("uniform ") + (descriptor.slices > 1 ? "sampler3D " : "sampler2D ") + name + ";\n";
    if (ignoreShiftScale) return;
    out += "uniform float " + name + "Shift;\n";
    out += "uniform float " + name + "Scale;\n";
}

bool ArrayGlBase::setValueArguments(GL::Program& program, ImageDescriptor const& descriptor,
                                    bool ignoreShiftScale, std::string const& programPrefix) const {
    if (!glFlag) return false;
    std::string const uniform = prefixedUniformName(name, prefix, programPrefix);
    if (!ignoreShiftScale) {
        program.setArgument(uniform + "Shift", static_cast<float>(descriptor.shift));
        program.setArgument(uniform + "Scale", static_cast<float>(descriptor.scale));
    }
    // Without a shared image or a GlImage behind it, no texture is bound, yet the result is still
    // true: it reports ownership, not a successful binding.
    if (SharedImage* const image = sharedImage()) {
        // The shared image keeps its GPU copy alive beyond this reference.
        if (auto const texture = std::dynamic_pointer_cast<GlImage>(image->gl()))
            program.setArgument(uniform, *texture);
    }
    return true;
}

}  // namespace Kalvenor::ImageMath::internal
