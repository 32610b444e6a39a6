#pragma once

#include "host/gl/program/MultiIncludable.h"

#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

namespace GL {
class Program;
}

/// The GPU form of an image mask, included into shaders by name:
/// `createMultiInclude("mask")` gives an include that a program adds with
/// `addAbstractIncludeDefinition`; the program then has the define `multiIncludeDefine("mask")`
/// ("MASK_mask") and the function `bool mask_isInside(vec3 texCoord)`, which tells whether the
/// position (texture coordinates of the masked image, [0, 1] per axis) lies in the mask. The
/// include's `setIncludeArguments` binds what the function reads.
///
/// A mask kind supplies the definition text, with "$NAME" in place of the include name (so
/// "bool $NAME_isInside(vec3 texCoord)" and "$NAME"-prefixed uniforms), and sets its uniforms.
class GlMask : public GL::MultiIncludable<GlMask> {
public:
    ~GlMask() override;

    /// The define of a program that includes a mask under `name`: "MASK_" followed by the name.
    static std::string multiIncludeDefine(std::string const& name);

    /// The include definition, with "$NAME" where the include name goes.
    virtual std::string multiIncludeSource() const = 0;
    /// Sets the uniforms of the include named `name` on the enabled program.
    virtual void setMultiIncludeArguments(GL::Program& program, std::string const& name) const = 0;
    /// Includes the definition needs before it; none by default.
    virtual std::vector<std::shared_ptr<GL::AbstractInclude const>> multiIncludeDependencies() const;
};

}  // namespace Kalvenor
