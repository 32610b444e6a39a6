#pragma once

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "host/core/signals/SignalImpl.h"
#include "host/data/image/ImageGpuBackend.h"
#include "host/data/image/MemImage.h"

namespace Kalvenor {

class Mask;

/// One image frame with a processor copy (`MemImage`) and an optional GPU copy (`GpuImageHandle`, made
/// through the registered `ImageGpuBackend`), plus its placement in the world.
///
/// Copies: `setDirtyMem()` says the processor copy was changed and is newer; the GPU copy is refreshed at
/// its next use (`gl()`, `syncGl()`). `setDirtyGl()` says the GPU copy is newer; the processor copy is
/// downloaded at the next `mem()` / `sharedMem()` / `sync()`. Uploads and downloads happen only on the
/// GPU thread (`ImageGpuBackend::isGpuThread`). Asked off that thread for a copy that would need one,
/// they log an error in "Data.SharedImage" and return the older copy, so callers `sync()` on the GUI
/// thread before handing frames to workers. `setDirtyMem()`, `mem()` and `sharedMem()` may be called from
/// any thread; everything else belongs to the thread that owns the image (in practice the GUI thread).
/// A download may replace the processor copy by a new object (see `sync()`), so code off the GUI thread
/// holds the copy it works on through `sharedMem()`, never through the raw pointer of `mem()`.
///
/// Geometry: `matrix()` maps world coordinates (millimetres) to the centred image frame, whose origin is
/// the centre of the image (`ImageDescriptor::pixelToImage`); `matrixToWorld()` is its inverse. Texture
/// coordinates run over [0, 1] per axis with texel centres at (i + 0.5) / size.
class SharedImage {
public:
    /// Takes a processor copy (`MemImage`) or a GPU copy (`GpuImageHandle`, then marked newer). A null
    /// or other image is refused with an error log; the frame then holds an empty unsigned 8-bit image.
    explicit SharedImage(std::shared_ptr<Image> image);
    explicit SharedImage(std::unique_ptr<MemImage> image);
    /// A zero-filled processor copy of this descriptor (an empty image, with an error log, when the
    /// descriptor is invalid).
    explicit SharedImage(ImageDescriptor const& descriptor);
    SharedImage(SharedImage const&) = delete;
    SharedImage& operator=(SharedImage const&) = delete;
    ~SharedImage();

    /// The processor copy if there is one, else the GPU copy; never null.
    Image const* img() const;
    ImageDescriptor const& descriptor() const { return img()->descriptor(); }

    /// The processor copy, brought up to date first (see the class comment); null only for a frame that
    /// has no processor copy yet and cannot download one on this thread.
    MemImage* mem();
    MemImage const* mem() const;
    std::shared_ptr<MemImage> sharedMem();
    bool hasMem() const;

    /// The GPU copy, created or refreshed first on the GPU thread; null without a backend.
    std::shared_ptr<GpuImageHandle> gl();
    bool hasGl() const;

    /// The processor copy changed (thread-safe).
    void setDirtyMem();
    /// The GPU copy changed (GPU thread).
    void setDirtyGl();
    bool isMemNewer() const;
    bool isGlNewer() const;
    /// How many changes were marked on either copy (`setDirtyMem`, `setDirtyGl`, `notifyChanged`,
    /// `update`); it only grows, so comparing two readings tells whether the frame changed between them.
    std::uint64_t changeCount() const { return m_syncState.load() >> 2; }

    /// Adds a listener that is called after every change counted on any frame (see `changeCount`),
    /// on the thread that marked it, which may be a worker. Views use it to redraw what algorithms,
    /// panels and tools change. A listener must return quickly, must not wait for another thread
    /// and must not add or remove listeners. Returns the id for `removeChangeListener`.
    static std::uint64_t addChangeListener(std::function<void()> listener);
    /// Removes a listener; once this returns, the listener is not running and is not called again.
    static void removeChangeListener(std::uint64_t id);

    /// Makes the processor copy current; false when a needed download failed or was not possible here.
    /// When the GPU copy's descriptor differs from the processor copy's, the download goes into a new
    /// processor copy that replaces the old one: a pointer obtained from `mem()` before then dangles,
    /// so workers hold their copy with `sharedMem()`, which keeps it alive however long they work.
    bool sync();
    /// Makes the GPU copy current (creating it); false without a backend, off the GPU thread, or on failure.
    bool syncGl();
    /// Publishes a change of the processor copy: marks it newer and emits `changedSignal`.
    void notifyChanged();

    /// Copies the values (and descriptor) of `image` into the processor copy and marks it newer.
    void update(MemImage const& image);

    Eigen::Matrix4d const& matrix() const { return m_matrix; }
    void setMatrix(Eigen::Matrix4d const& matrixFromWorld) { m_matrix = matrixFromWorld; }
    Eigen::Matrix4d matrixToWorld() const;
    void setMatrixToWorld(Eigen::Matrix4d const& matrixToWorld);

    /// Continuous pixel coordinates (pixel centres at integers) to world coordinates, and back.
    Eigen::Vector3d pixelToWorld(Eigen::Vector3d const& pixel) const;
    Eigen::Vector3d worldToPixel(Eigen::Vector3d const& world) const;
    /// Centred image frame to texture coordinates.
    Eigen::Matrix4d imageToTextureMatrix() const;
    Eigen::Matrix4d worldToTextureMatrix() const;
    Eigen::Matrix4d textureToWorldMatrix() const;

    /// Sets the spacing (millimetres) of every copy; the first form keeps the spacing flag.
    void setSpacing(Eigen::Vector3d const& spacing);
    void setSpacing(Eigen::Vector3d const& spacing, bool isMetric);

    /// The mask that restricts work on this frame (null: the whole frame). Masks are shared, so
    /// a clone and the original use the same mask object.
    std::shared_ptr<Mask> mask() const { return m_mask; }
    void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }

    /// A new frame with a deep copy of the current processor copy, the same matrix and the same mask;
    /// no GPU copy.
    /// Null (logged) when the processor copy cannot be brought up to date on this thread.
    std::unique_ptr<SharedImage> clone() const;

    /// Emitted by `notifyChanged`.
    SignalImpl<false, SharedImage const*> changedSignal;

private:
    enum Newer : std::uint64_t { InSync = 0, MemNewer = 1, GlNewer = 2 };
    /// Sets which copy is newer and counts a new change, so that a sync that started before it does
    /// not clear it (see `clearNewer`).
    void markNewer(Newer newer);
    /// Clears the newer mark if nothing changed since `observed` was read.
    void clearNewer(std::uint64_t observed);
    Newer newer(std::uint64_t state) const { return Newer(state & 3u); }

    std::shared_ptr<MemImage> currentMem() const;
    void replaceMem(std::shared_ptr<MemImage> image);

    mutable std::mutex m_mutex;  ///< guards the two copy pointers and the transfers between them
    std::shared_ptr<MemImage> m_mem;
    std::shared_ptr<GpuImageHandle> m_gl;
    std::atomic<std::uint64_t> m_syncState{InSync};  ///< change count << 2 | Newer
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    std::shared_ptr<Mask> m_mask;
};

}  // namespace Kalvenor
