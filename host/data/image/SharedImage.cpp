/*
 * Keeps a frame's processor and GPU copies in step by transferring lazily. Marking a change stores
 * which copy is newer together with a growing count in one atomic word, then calls the global
 * listeners. The next access to the older copy transfers the pixels under the frame's mutex and
 * clears the mark, but only if the count has not moved since the transfer began. The geometry
 * functions chain pixel, image, world and texture coordinates.
 */
#include "host/data/image/SharedImage.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

constexpr char kCategory[] = "Data.SharedImage";

// A 0 x 0 x 0 placeholder, so that a frame refused its image still has a processor copy and a
// descriptor to return.
std::shared_ptr<MemImage> emptyImage() {
    return std::make_shared<TypedImage<unsigned char>>(ImageDescriptor(UnsignedByte, 0, 0, 0, 1));
}

std::shared_ptr<MemImage> memOrEmpty(std::unique_ptr<MemImage> image, char const* reason) {
    if (image) return image;
    KALVENOR_LOG(Log::Error, kCategory, std::string("Frame without an image: ") + reason);
    return emptyImage();
}

/// The listeners of every frame's changes. They are called with the mutex held, so that removing
/// one waits for a call in progress; `count` lets marking skip the mutex while there are none
/// (programs without views).
struct ChangeListeners {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
    std::uint64_t nextId = 1;
    std::atomic<std::size_t> count{0};
};

ChangeListeners& changeListeners() {
    static ChangeListeners registry;
    return registry;
}

void tellChangeListeners() {
    ChangeListeners& registry = changeListeners();
    if (registry.count.load() == 0) return;
    // The mutex is not recursive and stays locked during the calls, so a listener that marks a
    // frame changed, or adds or removes a listener, would lock it a second time.
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto const& entry : registry.listeners) entry.second();
}

}  // namespace

std::uint64_t SharedImage::addChangeListener(std::function<void()> listener) {
    // Ids start at 1, so 0 can stand for "not added", and removing 0 finds nothing.
    if (!listener) return 0;
    ChangeListeners& registry = changeListeners();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::uint64_t const id = registry.nextId++;
    registry.listeners.emplace_back(id, std::move(listener));
    registry.count = registry.listeners.size();
    return id;
}

void SharedImage::removeChangeListener(std::uint64_t id) {
    ChangeListeners& registry = changeListeners();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& listeners = registry.listeners;
    for (auto it = listeners.begin(); it != listeners.end(); ++it)
        if (it->first == id) {
            listeners.erase(it);
            break;
        }
    registry.count = listeners.size();
}

SharedImage::SharedImage(std::shared_ptr<Image> image) {
    if (auto mem = std::dynamic_pointer_cast<MemImage>(image)) {
        m_mem = std::move(mem);
    } else if (auto gl = std::dynamic_pointer_cast<GpuImageHandle>(image)) {
        m_gl = std::move(gl);
        // With no processor copy yet, this mark is what makes the first `mem()` download one.
        markNewer(GlNewer);
    } else {
        m_mem = memOrEmpty(nullptr, image ? "unknown image kind" : "null image");
    }
}

SharedImage::SharedImage(std::unique_ptr<MemImage> image)
    : m_mem(memOrEmpty(std::move(image), "null image")) {}

SharedImage::SharedImage(ImageDescriptor const& descriptor)
    : m_mem(memOrEmpty(MemImage::create(descriptor), "invalid descriptor")) {}

SharedImage::~SharedImage() = default;

Image const* SharedImage::img() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The processor copy is preferred even while the GPU copy is newer; nothing is transferred
    // here.
    if (m_mem) return m_mem.get();
    return m_gl.get();
}

void SharedImage::markNewer(Newer which) {
    std::uint64_t state = m_syncState.load();
    // The count sits above the two low bits: state 5 (count 1, `MemNewer`) marked `GlNewer`
    // becomes (2 << 2) | 2 = 10. A failed exchange reloads `state`, so marks made at the same time
    // on several threads are each counted.
    while (!m_syncState.compare_exchange_weak(state, (((state >> 2) + 1) << 2) | which)) {
    }
    tellChangeListeners();
}

void SharedImage::clearNewer(std::uint64_t observed) {
    // Drops the two low bits and keeps the count: 10 becomes 8. If another mark has meanwhile made
    // the state 13, the exchange fails and that newer mark survives.
    m_syncState.compare_exchange_strong(observed, observed & ~std::uint64_t(3));
}

void SharedImage::setDirtyMem() {
    markNewer(MemNewer);
}
void SharedImage::setDirtyGl() {
    markNewer(GlNewer);
}
bool SharedImage::isMemNewer() const {
    return newer(m_syncState.load()) == MemNewer;
}
bool SharedImage::isGlNewer() const {
    return newer(m_syncState.load()) == GlNewer;
}

bool SharedImage::hasMem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mem != nullptr;
}

bool SharedImage::hasGl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gl != nullptr;
}

bool SharedImage::sync() {
    // Read before the transfer starts, so that a change marked while it runs makes `clearNewer`
    // fail and the next access transfers again.
    std::uint64_t const observed = m_syncState.load();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (newer(observed) != GlNewer || !m_gl) return m_mem != nullptr;
    ImageGpuBackend* backend = ImageGpuBackend::instance();
    if (!backend || !backend->isGpuThread()) {
        KALVENOR_LOG(
            Log::Error, kCategory,
            "The GPU copy of an image is newer but cannot be downloaded on this thread; using the older "
            "processor copy");
        return false;
    }
    ImageDescriptor const& gpuDescriptor = m_gl->descriptor();
    std::shared_ptr<MemImage> target = m_mem;
    // A processor copy of matching layout is downloaded into in place, which keeps pointers to it
    // valid. Spacing and value mapping do not affect the layout and so do not force a new object.
    if (!target ||
        !target->descriptor().isApprox(gpuDescriptor, ImageDescriptor::IgnoreSpacingAndValueMapping)) {
        target = MemImage::create(gpuDescriptor);
        if (!target) return false;
    }
    // On failure the mark stays set, so a later access tries again.
    if (!backend->download(*m_gl, *target)) return false;
    m_mem = std::move(target);
    clearNewer(observed);
    return true;
}

MemImage* SharedImage::mem() {
    return sharedMem().get();
}

MemImage const* SharedImage::mem() const {
    return const_cast<SharedImage*>(this)->mem();
}

std::shared_ptr<MemImage> SharedImage::sharedMem() {
    // The result of `sync()` is ignored on purpose of the contract: after a failure the caller
    // gets the older copy, or null if there is none.
    if (isGlNewer()) sync();
    return currentMem();
}

std::shared_ptr<MemImage> SharedImage::currentMem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mem;
}

bool SharedImage::syncGl() {
    ImageGpuBackend* backend = ImageGpuBackend::instance();
    if (!backend) return false;
    if (!backend->isGpuThread()) {
        KALVENOR_LOG(Log::Error, kCategory, "GPU copies of images can only be made on the GPU thread");
        return false;
    }
    std::uint64_t const observed = m_syncState.load();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A frame with only a GPU copy has nothing to upload, so that copy counts as current.
    if (!m_mem) return m_gl != nullptr;
    if (!m_gl) {
        std::shared_ptr<GpuImageHandle> created = backend->createFrom(*m_mem);
        if (!created) return false;
        m_gl = std::move(created);
        // A new copy holds the processor values; a GPU-newer mark cannot exist without an old copy.
        clearNewer(observed);
        return true;
    }
    // Only a newer processor copy is uploaded. When the GPU copy is the newer one, an upload would
    // overwrite its changes.
    if (newer(observed) != MemNewer) return true;
    if (!backend->upload(*m_mem, *m_gl)) return false;
    clearNewer(observed);
    return true;
}

std::shared_ptr<GpuImageHandle> SharedImage::gl() {
    if (!ImageGpuBackend::instance()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gl;
    }
    // A failed refresh is not reported here: the caller gets the older GPU copy, or null if none
    // was made.
    syncGl();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gl;
}

void SharedImage::notifyChanged() {
    // Marking comes first, so the global listeners run before `changedSignal`, and its receivers
    // already see the raised `changeCount()`.
    setDirtyMem();
    changedSignal.emitSignal(this);
}

// The lock covers the pointer exchange only; the old image lives on for as long as someone holds
// it through `sharedMem()`.
void SharedImage::replaceMem(std::shared_ptr<MemImage> image) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mem = std::move(image);
}

void SharedImage::update(MemImage const& image) {
    std::shared_ptr<MemImage> current = currentMem();
    // With equal descriptors and sizes the values are copied into the existing object, so pointers
    // to it stay valid; otherwise a clone replaces it. If `image` is the current copy itself,
    // nothing is copied and the frame is only marked.
    if (current && current.get() != &image && current->descriptor() == image.descriptor() &&
        current->byteSize() == image.byteSize()) {
        if (image.byteSize() > 0) std::memcpy(current->data(), image.data(), std::size_t(image.byteSize()));
    } else if (current.get() != &image) {
        replaceMem(image.clone());
    }
    // Marked after the values are in place, so a listener that reads the frame finds the new ones.
    setDirtyMem();
}

Eigen::Matrix4d SharedImage::matrixToWorld() const {
    // Inverted anew at each call, as only the world-to-image matrix is stored; that matrix has to
    // be invertible.
    return m_matrix.inverse();
}

void SharedImage::setMatrixToWorld(Eigen::Matrix4d const& matrixToWorld) {
    m_matrix = matrixToWorld.inverse();
}

Eigen::Vector3d SharedImage::pixelToWorld(Eigen::Vector3d const& pixel) const {
    Eigen::Vector4d const image = descriptor().pixelToImage(pixel).homogeneous();
    return (matrixToWorld() * image).hnormalized();
}

Eigen::Vector3d SharedImage::worldToPixel(Eigen::Vector3d const& world) const {
    Eigen::Vector3d const image = (m_matrix * world.homogeneous()).hnormalized();
    return descriptor().imageToPixel(image);
}

// Scales by 1 / extent, then shifts by 0.5, because the image frame has its origin at the centre.
// With an extent of 200 mm, x = -100 gives 0, x = 0 gives 0.5 and x = 100 gives 1. Every extent
// has to be non-zero.
Eigen::Matrix4d SharedImage::imageToTextureMatrix() const {
    Eigen::Vector3d const extent = descriptor().extent();
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.diagonal().head<3>() = extent.cwiseInverse();
    matrix.topRightCorner<3, 1>() = Eigen::Vector3d::Constant(0.5);
    return matrix;
}

Eigen::Matrix4d SharedImage::worldToTextureMatrix() const {
    // Applied right to left: world to image frame first, then image frame to texture.
    return imageToTextureMatrix() * m_matrix;
}

Eigen::Matrix4d SharedImage::textureToWorldMatrix() const {
    return worldToTextureMatrix().inverse();
}

void SharedImage::setSpacing(Eigen::Vector3d const& spacing) {
    setSpacing(spacing, descriptor().isMetric);
}

void SharedImage::setSpacing(Eigen::Vector3d const& spacing, bool isMetric) {
    // Both copies change under one lock so their descriptors agree. No change is marked, so
    // `changeCount()` stays the same and no listener is called.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mem) m_mem->setSpacing(spacing, isMetric);
    if (m_gl) m_gl->setSpacing(spacing, isMetric);
}

std::unique_ptr<SharedImage> SharedImage::clone() const {
    MemImage const* current = mem();
    if (!current) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot copy an image whose processor copy is not available");
        return nullptr;
    }
    // The new frame starts in sync with a change count of 0, and receivers connected to this
    // frame's `changedSignal` are not carried over.
    auto copy = std::make_unique<SharedImage>(current->clone());
    copy->m_matrix = m_matrix;
    copy->m_mask = m_mask;
    return copy;
}

}  // namespace Kalvenor
