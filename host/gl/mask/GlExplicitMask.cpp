#include "host/gl/mask/GlExplicitMask.h"

#include "host/data/mask/ExplicitMask.h"

namespace Kalvenor {

GlExplicitMask::GlExplicitMask(ExplicitMask const& mask) : m_mask(mask) {}

GlExplicitMask::~GlExplicitMask() = default;

std::shared_ptr<SharedImage> GlExplicitMask::source() const { return m_mask.maskImage(); }

// Unsigned normalised texels: any stored value above zero reads above zero.
std::string GlExplicitMask::insideExpression() const { return "texel.r > 0.0"; }

}  // namespace Kalvenor
