#pragma once

#include "host/gl/mask/GlTextureMask.h"

namespace Kalvenor {

class ExplicitMask;

/// The GPU form of an `ExplicitMask`: reads the GPU copy of the mask image; texels whose value is not
/// zero are inside.
class GlExplicitMask : public GlTextureMask {
public:
    /// Made by the mask's backend; the mask owns this form and outlives it.
    explicit GlExplicitMask(ExplicitMask const& mask);
    ~GlExplicitMask() override;

protected:
    std::shared_ptr<SharedImage> source() const override;
    std::string insideExpression() const override;

private:
    ExplicitMask const& m_mask;
};

}  // namespace Kalvenor
