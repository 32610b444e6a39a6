#include "host/gl/mask/GlMaskGpuBackend.h"

#include "host/gl/mask/GlCroppingMask.h"
#include "host/gl/mask/GlExplicitMask.h"
#include "host/gl/mask/GlIntensityMask.h"

namespace Kalvenor {

namespace {
// Registers the backend when the library is loaded and withdraws it when the library goes away.
struct Registration {
    GlMaskGpuBackend backend;
    Registration() { MaskGpuBackend::setInstance(&backend); }
    ~Registration() {
        if (MaskGpuBackend::instance() == &backend) MaskGpuBackend::setInstance(nullptr);
    }
} const g_registration;
}  // namespace

std::shared_ptr<GlMask> GlMaskGpuBackend::create(ExplicitMask const& mask) {
    return std::make_shared<GlExplicitMask>(mask);
}

std::shared_ptr<GlMask> GlMaskGpuBackend::create(IntensityMask const& mask) {
    return std::make_shared<GlIntensityMask>(mask);
}

std::shared_ptr<GlMask> GlMaskGpuBackend::create(CroppingMask const& mask) {
    return std::make_shared<GlCroppingMask>(mask);
}

}  // namespace Kalvenor
