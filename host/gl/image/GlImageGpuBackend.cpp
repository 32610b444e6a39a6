/*
 * Connects the shared images' GPU interface to GlImage textures. Creating, uploading and
 * downloading each need the owner thread and a current context before they hand over to the image.
 * One static instance serves the process and is what gets registered and unregistered.
 */
#include "host/gl/image/GlImageGpuBackend.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";

// Built on first use and kept at one address, which uninstalling relies on to recognise it.
GlImageGpuBackend& backend() {
    static GlImageGpuBackend instance;
    return instance;
}

// A current context for the transfer: the caller's (a view's, sharing with the global one) or the
// global context.
bool ensureCurrentContext() {
    // A context that is already current stays current, so a view's rendering is not disturbed.
    if (GL::Context::currentQContext()) return true;
    GL::Context* context = GL::Context::hasGlobal() ? GL::Context::global() : nullptr;
    return context && context->makeCurrent();
}

}  // namespace

bool GlImageGpuBackend::isGpuThread() const {
    // False without a global context, which makes every transfer below fail.
    return GL::Context::hasGlobal() && GL::Context::global()->isOwnerThread();
}

std::shared_ptr<GpuImageHandle> GlImageGpuBackend::createFrom(MemImage const& source) {
    // The thread is tested first, so no other thread gets as far as making the context current.
    if (!isGpuThread() || !ensureCurrentContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "GPU copies are made only on the thread that owns the GL context");
        return nullptr;
    }
    auto image = std::make_shared<GlImage>(source);
    // An image that ended up without a texture is reported as null.
    if (!image->isValid()) return nullptr;
    return image;
}

bool GlImageGpuBackend::upload(MemImage const& source, GpuImageHandle& target) {
    auto* image = dynamic_cast<GlImage*>(&target);
    if (!image) {
        KALVENOR_LOG(Log::Error, kCategory, "The GPU copy is not a GlImage");
        return false;
    }
    if (!isGpuThread() || !ensureCurrentContext()) return false;
    // Assigning lets the same handle take a source of another size or type.
    return image->assign(source);
}

bool GlImageGpuBackend::download(GpuImageHandle const& source, MemImage& target) {
    auto const* image = dynamic_cast<GlImage const*>(&source);
    if (!image) {
        KALVENOR_LOG(Log::Error, kCategory, "The GPU copy is not a GlImage");
        return false;
    }
    if (!isGpuThread() || !ensureCurrentContext()) return false;
    return image->download(target);
}

void GlImageGpuBackend::install() {
    ImageGpuBackend::setInstance(&backend());
}

void GlImageGpuBackend::uninstall() {
    // A backend registered by someone else in the meantime stays in place.
    if (ImageGpuBackend::instance() == &backend()) ImageGpuBackend::setInstance(nullptr);
}

}  // namespace Kalvenor
