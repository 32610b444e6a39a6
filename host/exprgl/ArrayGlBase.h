#pragma once

#include <typeindex>

#include "host/data/image/ImageDescriptor.h"
#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor {
class SharedImage;
}

namespace Kalvenor::ImageMath::internal {

/// Naming state and shader text shared by the GL halves of all image leaves.
///
/// A leaf is a texture (sampler2D for one slice, sampler3D otherwise) read at the output pixel's
/// texture coordinates (`ExprShaderSource`). Integer textures hold normalised values, so the stored
/// value is the texel times the type's largest value, rounded back to the integer; unless the leaf
/// uses stored values, the result then passes through the image's shift and scale, which are
/// uniforms named after the leaf ("Shift", "Scale" appended). The value is a float 4-vector, one
/// component per channel.
class ArrayGlBase : public GlExprInterface {
public:
    /// The leaf's name in shader text: "uninitialized" until a naming pass names it.
    mutable std::string name = "uninitialized";
    /// True when the last naming pass made this leaf the owner of its uniforms, so that it
    /// declares and sets them; false whenever a leaf is constructed or copied.
    mutable bool glFlag = false;
    /// Prefix of the naming pass that last named the leaf.
    mutable std::string prefix;

    /// The image whose GPU copy the leaf reads as its texture; null for leaves over image sets or
    /// memory images, which have no texture of their own.
    virtual SharedImage* sharedImage() const = 0;
    /// Whether the leaf's pixel type is known only at run time (from its image).
    virtual bool hasRunTimePixelType() const = 0;

protected:
    ArrayGlBase() = default;
    /// A copy starts with fresh naming state.
    ArrayGlBase(ArrayGlBase const&) : GlExprInterface() {}
    ArrayGlBase& operator=(ArrayGlBase const&) = delete;

    /// Names the leaf under the key (address, leaf type): the first leaf registered under a key
    /// owns the uniforms; one running number is shared by all image leaves ("image0", ...).
    void nameLeaf(void const* address, std::type_index leafType, TagMap& tags, TagCounters& counters,
                  std::string const& passPrefix) const;
    std::string valueText(ImageDescriptor const& descriptor, bool ignoreShiftScale) const;
    void appendUniformDefinitions(std::string& out, ImageDescriptor const& descriptor,
                                  bool ignoreShiftScale) const;
    /// Sets shift and scale and binds the texture of `sharedImage()` (its GPU copy, made current
    /// first; GL thread only). True when the leaf owns its uniforms.
    bool setValueArguments(GL::Program& program, ImageDescriptor const& descriptor, bool ignoreShiftScale,
                           std::string const& programPrefix) const;
};

}  // namespace Kalvenor::ImageMath::internal
