/*
 * Turns structures into surface meshes on worker threads without letting the workers read a live
 * label map. A request goes from computeMesh, possibly by way of prepareStorage and
 * onStorageReady, to startMeshing, which copies the frame and queues the job. The result returns
 * through onMeshComputed on a worker and announce on the GUI thread, which may request a
 * follow-up. One recursive mutex guards the registrations and request state, while the spare
 * buffer has its own mutex. Queued work refers to a registration by structure address and
 * generation together, and checks both before using the result.
 */
#include "seg/structures/AsyncMeshFromStructure.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/util/Timer.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/services/QtHelpers.h"
#include "seg/structures/Structure.h"

namespace Kalvenor::Seg {

namespace {
constexpr char const* kCategory = "Seg.AsyncMeshFromStructure";
}

// With 16 threads, 16 - 2 = 14 is capped to 8; with 4 the result is 2. hardware_concurrency() may
// return 0 when the count is unknown, and 0 - 2 = -2 is then raised to 1, so the pool is never
// empty.
int AsyncMeshFromStructure::workerCount(int hardwareThreads) {
    return std::min(std::max(hardwareThreads - 2, 1), 8);
}

AsyncMeshFromStructure::AsyncMeshFromStructure() : AsyncMeshFromStructure(StructureMesher(meshStructure)) {}

AsyncMeshFromStructure::AsyncMeshFromStructure(StructureMesher mesher)
    : m_mesher(std::move(mesher)),
      m_threadPool(std::size_t(workerCount(int(std::thread::hardware_concurrency())))) {}

// Wraps the mask mesher as a StructureMesher, so the workers have only one kind of mesher to run.
AsyncMeshFromStructure::AsyncMeshFromStructure(MaskMesher mesher)
    : AsyncMeshFromStructure(meshThroughMask(std::move(mesher))) {}

// The order matters: the workers stop first, then m_alive expires, then queued GUI calls are
// flushed, and only then are the connections and meshes dropped. The flush happens only on the GUI
// thread with a running application object; otherwise the expired m_alive alone disarms the late
// calls.
AsyncMeshFromStructure::~AsyncMeshFromStructure() {
    bool joined = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        joined = m_shuttingDown;
    }
    if (!joined) join();
    m_alive.reset();
    // Announcements still queued find the computer gone and do nothing.
    if (QCoreApplication::instance() && QtHelpers::isMainThread()) QCoreApplication::processEvents();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& entry : m_meshes)
        for (auto const& connection : entry.second.connections)
            if (connection) connection->disconnect();
    m_meshes.clear();
}

void AsyncMeshFromStructure::addStructure(Structure* structure) {
    if (!structure) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_meshes.count(structure) > 0) return;
    MeshInfo& info = m_meshes[structure];
    // Counting starts at 1 and numbers are not reused, so a result from an earlier registration at
    // the same address cannot match this one.
    info.generation = ++m_lastGeneration;
    if (SharedImage* frame = structure->labelMap().get(-1))
        info.connections.push_back(frame->changedSignal.connect(
            this, [this, structure](SharedImage const*) { onLabelMapChanged(structure); }));
    // computeMesh locks the mutex again while it is held here, which works only because the mutex
    // is recursive.
    computeMesh(structure);
}

// A request still in m_waiting is left there; onStorageReady skips it because the entry is gone. A
// mesh already obtained through getMesh stays valid, since it is shared.
void AsyncMeshFromStructure::removeStructure(Structure const* structure) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_meshes.find(structure);
    if (it == m_meshes.end()) return;
    for (auto const& connection : it->second.connections)
        if (connection) connection->disconnect();
    m_meshes.erase(it);
}

void AsyncMeshFromStructure::onLabelMapChanged(Structure const* structure) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_shuttingDown) return;
    auto it = m_meshes.find(structure);
    if (it == m_meshes.end()) return;
    // Set before the request: if a computation is in flight, computeMesh returns early and the
    // flag survives for onMeshComputed. Otherwise computeMesh clears it and starts at once. Three
    // changes during one run therefore set the same flag three times and cause one follow-up.
    it->second.recompute = true;
    computeMesh(structure);
}

void AsyncMeshFromStructure::computeMesh(Structure const* structure) {
    {
        // A structure that is no longer registered may be gone: neither read nor announce it.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_meshes.count(structure) == 0) return;
    }
    meshComputationStarted.emitSignal(structure);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Looked up afresh because a receiver of the signal may have removed the structure.
    auto it = m_meshes.find(structure);
    if (it == m_meshes.end()) return;
    MeshInfo& info = it->second;
    if (info.computing || m_shuttingDown) return;
    info.recompute = false;
    SharedImage* frame = structure->labelMap().get(-1);
    std::shared_ptr<MemImage> source = frame ? frame->sharedMem() : nullptr;
    if (!source) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "No mask of structure " + structure->name() + "; no mesh computed");
        return;
    }
    // Set even if the request has to wait for storage, so further changes are remembered and no
    // second request is queued.
    info.computing = true;
    std::size_t const size = std::size_t(source->byteSize());
    // The limit is 4 << 20 = 4,194,304 bytes. A 128 x 128 x 64 frame of 16-bit voxels has
    // 2,097,152 bytes and is copied directly; at 256 x 256 x 64 it has 8,388,608 and needs a
    // shared copy or mapped storage.
    bool warm = size < kWarmOnWorkerBytes || sharedCopy(*frame, source) != nullptr;
    // While workers prepare storage, a request waits for it even if the storage is ready already:
    // the waiting requests then start together on the GUI thread, in one place, and a structure
    // removed before that is never meshed.
    if (!warm && !m_preparing) {
        std::lock_guard<std::mutex> spareLock(m_spare->mutex);
        warm = m_spare->bytes && m_spare->size == size;
    }
    if (warm) {
        startMeshing(structure, info);
        return;
    }
    // The copy goes into storage a worker maps first; the request waits for it.
    m_waiting.emplace_back(structure, info.generation);
    prepareStorage(size);
}

void AsyncMeshFromStructure::prepareStorage(std::size_t size) {
    if (m_preparing) return;
    m_preparing = true;
    // Allocating maps no page yet; the workers map the pages of one slice each, in parallel (a page
    // fault costs far more than writing the page).
    struct Preparation {
        std::unique_ptr<unsigned char[]> bytes;
        std::atomic<std::size_t> remaining{0};
    };
    auto preparation = std::make_shared<Preparation>();
    try {
        preparation->bytes.reset(new unsigned char[size]);
    } catch (std::bad_alloc const&) {
        // The GUI thread then tries itself at the copy, and fails with a log line if it must.
        preparation->bytes.reset();
    }
    constexpr std::size_t kPage = 4096;
    std::size_t const slices = preparation->bytes ? std::max<std::size_t>(numWorkers(), 1) : 1;
    // Rounds the share of each slice up to whole pages, so that two slices do not split a
    // page-sized step. For 5,000,000 bytes and 8 slices, the share of 625,000 becomes 153 * 4096 =
    // 626,688. The last slice starts at 4,386,816 and is cut to 613,184 bytes.
    std::size_t const sliceSize = ((size + slices - 1) / slices + kPage - 1) / kPage * kPage;
    // Set before anything is queued, or an early worker could count down from the wrong value.
    preparation->remaining = slices;
    std::weak_ptr<SpareStorage> spare = m_spare;
    std::weak_ptr<int> alive = m_alive;
    for (std::size_t slice = 0; slice < slices; ++slice)
        m_threadPool.enqueueSignaled(
            [this, alive, preparation, spare, size] {
                // The decrement is atomic, so exactly one slice sees zero and publishes the
                // buffer, after all slices are written.
                if (--preparation->remaining > 0) return;
                if (std::shared_ptr<SpareStorage> const keeper = spare.lock(); keeper && preparation->bytes) {
                    std::lock_guard<std::mutex> lock(keeper->mutex);
                    keeper->bytes = std::move(preparation->bytes);
                    keeper->size = size;
                }
                // Posted even when the allocation failed; otherwise m_preparing would stay set and
                // the waiting requests would never start.
                QtHelpers::runOnMainThread([this, alive] {
                    if (alive.expired()) return;
                    onStorageReady();
                });
            },
            [preparation, slice, sliceSize, size] {
                if (!preparation->bytes) return;
                std::size_t const begin = std::min(slice * sliceSize, size);
                std::size_t const end = std::min(begin + sliceSize, size);
                // The zeros only serve to touch the pages; the frame copy overwrites them.
                std::memset(preparation->bytes.get() + begin, 0, end - begin);
            });
}

void AsyncMeshFromStructure::onStorageReady() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_preparing = false;
    if (m_shuttingDown) return;
    std::vector<std::pair<Structure const*, std::uint64_t>> waiting;
    waiting.swap(m_waiting);
    for (auto const& [structure, generation] : waiting) {
        // Removed meanwhile, or a new registration at the same address with a request of its own.
        auto it = m_meshes.find(structure);
        if (it == m_meshes.end() || it->second.generation != generation) continue;
        // The first request of a frame makes the copy, and later ones share it as long as a
        // computation still holds it.
        startMeshing(structure, it->second);
    }
}

void AsyncMeshFromStructure::startMeshing(Structure const* structure, MeshInfo& info) {
    // The frame is fetched again because it may have gone while the request waited. Clearing the
    // flag below lets a later request try again.
    std::shared_ptr<MemImage const> frame = frameCopy(structure);
    if (!frame) {
        info.computing = false;
        KALVENOR_LOG(Log::Warning, kCategory,
                     "No mask of structure " + structure->name() + "; no mesh computed");
        return;
    }
    // Matrix, label value and mesher are read here and captured by value, so the job does not read
    // the structure, which may be removed while it runs. The callback uses the pointer only as a
    // lookup key.
    Eigen::Matrix4d const matrix = structure->labelMap().matrixFromWorld();
    int const labelValue = structure->labelValue();
    StructureMesher mesher = m_mesher;
    std::uint64_t const generation = info.generation;
    m_threadPool.enqueueSignaled(
        [this, structure, generation](std::unique_ptr<Mesh> mesh) {
            onMeshComputed(structure, generation, std::move(mesh));
        },
        [frame = std::move(frame), matrix, labelValue, mesher]() -> std::unique_ptr<Mesh> {
            Timer timer;
            std::unique_ptr<Mesh> mesh;
            try {
                mesh = meshStructureFrame(frame, matrix, labelValue, mesher);
            } catch (std::exception const& error) {
                // A failed computation ends like one without surface, so the structure can be meshed again.
                KALVENOR_LOG(Log::Error, kCategory, std::string("Mesh computation failed: ") + error.what());
                mesh.reset();
            } catch (...) {
                KALVENOR_LOG(Log::Error, kCategory, "Mesh computation failed");
                mesh.reset();
            }
            KALVENOR_LOG(Log::Debug, kCategory, "Mesh computation: " + timer.formatPassed());
            return mesh;
        });
}

// Only weak references are kept, so this lookup does not prolong the life of a copy. An edit that
// does not raise the frame's change count goes unnoticed, and the older copy is shared.
std::shared_ptr<MemImage const> AsyncMeshFromStructure::sharedCopy(
    SharedImage const& frame, std::shared_ptr<MemImage> const& source) const {
    // The same frame object, the same processor copy (held weakly, so never another one at a reused
    // address) and no change counted since: the copy still in use holds the frame's voxels.
    std::shared_ptr<MemImage const> copy = m_frameCopy.lock();
    if (copy && &frame == m_copiedFrame && m_copiedSource.lock() == source &&
        frame.changeCount() == m_copiedChangeCount)
        return copy;
    return nullptr;
}

std::shared_ptr<MemImage const> AsyncMeshFromStructure::frameCopy(Structure const* structure) {
    SharedImage* frame = structure->labelMap().get(-1);
    std::shared_ptr<MemImage> source = frame ? frame->sharedMem() : nullptr;
    if (!source) return nullptr;
    if (std::shared_ptr<MemImage const> copy = sharedCopy(*frame, source)) return copy;
    std::shared_ptr<MemImage const> copy;
    // Read before the copying, so a change counted during it makes the numbers differ and the copy
    // is not shared afterwards.
    std::uint64_t const changeCount = frame->changeCount();
    std::size_t const size = std::size_t(source->byteSize());
    std::unique_ptr<unsigned char[]> bytes;
    {
        std::lock_guard<std::mutex> lock(m_spare->mutex);
        // Only a spare of exactly the same size is taken; any other is freed below, so storage for
        // an old frame size does not linger.
        if (m_spare->bytes && m_spare->size == size) bytes = std::move(m_spare->bytes);
        m_spare->bytes.reset();
        m_spare->size = 0;
    }
    std::unique_ptr<MemImage> image;
    try {
        if (!bytes) bytes.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
        if (size > 0) std::memcpy(bytes.get(), source->data(), size);
        dispatchPixelType(source->pixelType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            image = std::make_unique<TypedImage<T>>(source->descriptor(), reinterpret_cast<T*>(bytes.get()),
                                                    MemImage::External);
        });
    } catch (std::exception const& error) {
        KALVENOR_LOG(Log::Error, kCategory, std::string("No copy of the label map: ") + error.what());
        return nullptr;
    }
    if (!image) return nullptr;
    // The last computation to drop the copy hands its storage back, unless the computer is gone or
    // holds a spare already.
    std::weak_ptr<SpareStorage> spare = m_spare;
    // From here the deleter owns the buffer. It deletes the image first, because the image points
    // into that buffer, and may run on whichever thread drops the last reference.
    unsigned char* const storage = bytes.release();
    copy = std::shared_ptr<MemImage const>(image.release(), [spare, storage, size](MemImage const* done) {
        delete done;
        std::unique_ptr<unsigned char[]> owned(storage);
        if (std::shared_ptr<SpareStorage> const keeper = spare.lock()) {
            std::lock_guard<std::mutex> lock(keeper->mutex);
            if (!keeper->bytes) {
                keeper->bytes = std::move(owned);
                keeper->size = size;
            }
        }
    });
    m_frameCopy = copy;
    m_copiedSource = source;
    m_copiedFrame = frame;
    m_copiedChangeCount = changeCount;
    return copy;
}

void AsyncMeshFromStructure::onMeshComputed(Structure const* structure, std::uint64_t generation,
                                            std::unique_ptr<Mesh> mesh) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_meshes.find(structure);
    // A structure removed meanwhile gets no entry back, and one registered at its address since
    // then has its own computation.
    if (it == m_meshes.end() || it->second.generation != generation) return;
    // A failed computation stores null here and so replaces any earlier mesh.
    it->second.mesh = std::shared_ptr<Mesh>(std::move(mesh));
    if (m_shuttingDown) return;
    it->second.computing = false;
    bool const recompute = it->second.recompute;
    std::weak_ptr<int> alive = m_alive;
    QtHelpers::runOnMainThread([this, alive, structure, generation, recompute] {
        if (alive.expired()) return;
        announce(structure, generation, recompute);
    });
}

void AsyncMeshFromStructure::announce(Structure const* structure, std::uint64_t generation, bool recompute) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto const it = m_meshes.find(structure);
        if (m_shuttingDown || it == m_meshes.end() || it->second.generation != generation) return;
    }
    // The mutex from the block above is released by now, so a slow receiver does not hold up
    // workers that need it. The follow-up comes after the signal and looks the structure up again,
    // so a receiver may remove it.
    meshReady.emitSignal(structure);
    if (recompute) computeMesh(structure);
}

std::shared_ptr<Mesh> AsyncMeshFromStructure::getMesh(Structure const* structure) const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_meshes.find(structure);
    return it == m_meshes.end() ? nullptr : it->second.mesh;
}

void AsyncMeshFromStructure::join() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_shuttingDown = true;
    }
    // The mutex must be free here: a running job ends in onMeshComputed, which locks it, and
    // waiting with it held would deadlock. The flag is set first so that no new computation is
    // queued behind the cancellation.
    m_threadPool.cancelTasks();
    m_threadPool.join();
}

}  // namespace Kalvenor::Seg
