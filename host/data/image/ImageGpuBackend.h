#pragma once

#include "host/data/image/Image.h"

#include <memory>

namespace Kalvenor {

class MemImage;

/// The GPU copy of one image frame (in practice a texture). The data library knows it only as an
/// `Image` with a descriptor; the GL library derives its texture class from it and reaches the texture
/// by a `dynamic_cast` / `std::dynamic_pointer_cast` on what `SharedImage::gl()` returns.
///
/// Handles are shared: a `SharedImage` keeps one, code that draws may keep another for a while. The
/// last owner may release it on any thread, so a GL implementation must defer deleting its GL objects to
/// the thread that holds the context (or delete them at once when it is that thread).
class GpuImageHandle : public Image {
public:
    using Image::Image;
    ~GpuImageHandle() override;
};

/// How the data library creates and synchronises GPU copies without linking any GL code: the GL library
/// implements this interface and registers one instance at start-up with `setInstance`. Without a
/// registered backend images have processor copies only, and `SharedImage::gl()` gives null.
///
/// Thread rule: `SharedImage` calls `createFrom`, `upload` and `download` only on a thread for which
/// `isGpuThread()` is true; on other threads it logs an error and leaves the copies as they are.
/// Every method reports failure by its return value and logs the reason itself.
class ImageGpuBackend {
public:
    virtual ~ImageGpuBackend();

    /// Whether the calling thread holds the GL context, i.e. may create, upload and download.
    virtual bool isGpuThread() const = 0;

    /// A new GPU copy holding the values of `source`, with `source`'s descriptor; null on failure.
    virtual std::shared_ptr<GpuImageHandle> createFrom(MemImage const& source) = 0;

    /// Writes the values of `source` into the existing GPU copy `target`. The target takes over the
    /// source's descriptor and reallocates its storage when the type, size or channels changed.
    virtual bool upload(MemImage const& source, GpuImageHandle& target) = 0;

    /// Reads the values of `source` into `target`. `SharedImage` passes a target whose type, size and
    /// channels equal the source's (it allocates one from the source's descriptor when needed).
    virtual bool download(GpuImageHandle const& source, MemImage& target) = 0;

    /// Registers the process-wide backend (not owned; null unregisters). The GL library calls this once
    /// its context exists and again with null before the context goes away.
    static void setInstance(ImageGpuBackend* backend);
    /// The registered backend, or null.
    static ImageGpuBackend* instance();
};

}  // namespace Kalvenor
