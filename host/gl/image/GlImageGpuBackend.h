#pragma once

#include "host/data/image/ImageGpuBackend.h"

namespace Kalvenor {

/// The GPU copies of shared images: `GlImage` textures, created, uploaded and downloaded on the
/// thread that owns the GL context (with the global context made current when no context is).
/// Installed when the global GL context is created and removed before it is destroyed.
class GlImageGpuBackend : public ImageGpuBackend {
public:
    bool isGpuThread() const override;
    std::shared_ptr<GpuImageHandle> createFrom(MemImage const& source) override;
    bool upload(MemImage const& source, GpuImageHandle& target) override;
    bool download(GpuImageHandle const& source, MemImage& target) override;

    /// Registers the process-wide instance with `ImageGpuBackend::setInstance`.
    static void install();
    /// Unregisters it when it is the registered one.
    static void uninstall();
};

}  // namespace Kalvenor
