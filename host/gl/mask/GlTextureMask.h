#pragma once

#include "host/gl/image/GlImage.h"
#include "host/gl/mask/GlMask.h"

#include <memory>
#include <optional>
#include <string>

namespace Kalvenor {

class SharedImage;

/// A GPU mask that decides from one texel of an image's GPU copy read at the masked position (nearest
/// filtering, the texture's own parameters). The include declares "$NAME_texture" (a 2D or 3D sampler,
/// fixed when the include is made), "$NAME_available" and the kind's own uniforms; when the kind has
/// no texture to offer (its source is gone) a zero placeholder is bound and nothing is inside.
///
/// A 2D texture applies to every slice of a masked volume (only x and y of the position are read).
/// Whether the sampler is 2D or 3D is fixed by the source image when the first include is made; a
/// source that later changes between 2D and 3D is refused (logged) like a missing one.
class GlTextureMask : public GlMask {
public:
    ~GlTextureMask() override;

    std::string multiIncludeSource() const override;
    void setMultiIncludeArguments(GL::Program& program, std::string const& name) const override;

protected:
    /// The image whose GPU copy is read; null when there is none (its source is gone).
    virtual std::shared_ptr<SharedImage> source() const = 0;
    /// A GLSL expression that is true inside, reading `vec4 texel`.
    virtual std::string insideExpression() const = 0;
    /// Declarations of the kind's own uniforms, with "$NAME" for the include name; none by default.
    virtual std::string uniformSource() const;
    /// Sets the kind's own uniforms on the enabled program; nothing by default.
    virtual void setTestArguments(GL::Program& program, std::string const& name) const;

private:
    bool isVolume() const;
    /// The source's GPU copy, brought up to date; null, logged, when there is none.
    std::shared_ptr<GlImage> texture() const;
    GlImage const& placeholder(bool volume) const;

    mutable std::optional<bool> m_volume;                ///< fixed by the first include's source
    mutable std::unique_ptr<GlImage> m_placeholders[2];  ///< 2D and 3D, made on first need
};

}  // namespace Kalvenor
