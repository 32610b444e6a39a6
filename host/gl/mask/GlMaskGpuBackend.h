#pragma once

#include "host/data/mask/MaskGpuBackend.h"

namespace Kalvenor {

/// Makes the GPU forms of the mask kinds (`GlExplicitMask`, `GlIntensityMask`, `GlCroppingMask`).
/// Registered with `MaskGpuBackend::setInstance` while the GL library is loaded: making a form needs
/// no context, so masks get their GPU forms in every process that links GL.
class GlMaskGpuBackend : public MaskGpuBackend {
public:
    std::shared_ptr<GlMask> create(ExplicitMask const& mask) override;
    std::shared_ptr<GlMask> create(IntensityMask const& mask) override;
    std::shared_ptr<GlMask> create(CroppingMask const& mask) override;
};

}  // namespace Kalvenor
