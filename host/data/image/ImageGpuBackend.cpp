/*
 * Holds the process-wide backend pointer in an atomic, so one thread can look it up while another
 * registers or clears it.
 */
#include "host/data/image/ImageGpuBackend.h"

#include <atomic>

namespace Kalvenor {

namespace {
std::atomic<ImageGpuBackend*> g_backend{nullptr};
}

GpuImageHandle::~GpuImageHandle() = default;

ImageGpuBackend::~ImageGpuBackend() = default;

void ImageGpuBackend::setInstance(ImageGpuBackend* backend) { g_backend.store(backend); }

ImageGpuBackend* ImageGpuBackend::instance() { return g_backend.load(); }

}  // namespace Kalvenor
