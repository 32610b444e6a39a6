#include "host/data/mask/MaskGpuBackend.h"

#include <atomic>

namespace Kalvenor {

namespace {
// Constant-initialised, so the GL library may register while it is being loaded.
std::atomic<MaskGpuBackend*> g_backend{nullptr};
}  // namespace

MaskGpuBackend::~MaskGpuBackend() = default;

void MaskGpuBackend::setInstance(MaskGpuBackend* backend) { g_backend.store(backend); }

MaskGpuBackend* MaskGpuBackend::instance() { return g_backend.load(); }

}  // namespace Kalvenor
