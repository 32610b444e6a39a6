#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/core/threading/ThreadPool.h"
#include "seg/structures/StructureMesh.h"

namespace Kalvenor {
class Mesh;
class MemImage;
class SharedImage;
class SignalConnection;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;

/// Builds the surface meshes of structures on a pool of worker threads and rebuilds a structure's
/// mesh when its label map changes.
///
/// Requests come from the GUI thread, which takes a copy of the label map's focused frame; the
/// workers read their structure's voxels from it and mesh them. Structures of one frame requested
/// while an earlier copy of it is still in use, with no change marked on the frame since, share that
/// copy instead of taking another. Large frames are copied into storage whose pages are mapped
/// already: the storage a finished computation left, or else storage the workers map first while
/// the request waits (the GUI thread copies when it is ready; requests made until then wait with
/// it, even when the workers are done before the GUI thread gets to them). At most one computation per
/// structure is queued or running; any number of label-map changes meanwhile cause exactly one follow-up
/// computation, requested after the finished mesh has been announced. `meshReady` is emitted on the GUI
/// thread only.
class AsyncMeshFromStructure : public SignalReceiver {
public:
    /// The number of workers for a machine with `hardwareThreads` threads: two are left free, at least
    /// one and at most eight are used.
    static int workerCount(int hardwareThreads);

    /// Meshes with `meshStructure`.
    AsyncMeshFromStructure();
    /// `mesher` turns a structure's voxels in the frame copy into its mesh on a worker.
    explicit AsyncMeshFromStructure(StructureMesher mesher);
    /// `mesher` turns a structure's mask, made on the worker, into its mesh there.
    explicit AsyncMeshFromStructure(MaskMesher mesher);
    AsyncMeshFromStructure(AsyncMeshFromStructure const&) = delete;
    AsyncMeshFromStructure& operator=(AsyncMeshFromStructure const&) = delete;
    /// Joins, then drops the announcements still queued for the GUI thread.
    ~AsyncMeshFromStructure() override;

    /// Registers the structure, follows its label map's focused frame and requests its first mesh. A
    /// registered structure is ignored.
    void addStructure(Structure* structure);
    /// Unregisters it; a running computation finishes but its result is dropped.
    void removeStructure(Structure const* structure);
    /// Emits `meshComputationStarted` and starts a computation unless one is in flight or the
    /// computer was joined.
    void computeMesh(Structure const* structure);
    /// A change of the structure's label map: a computation is requested (or one more is remembered).
    void onLabelMapChanged(Structure const* structure);
    /// The stored mesh of a registered structure (null before the first or after a failed one).
    std::shared_ptr<Mesh> getMesh(Structure const* structure) const;
    /// Stops all work: queued computations are dropped, running ones waited for; nothing starts or
    /// is announced afterwards.
    void join();

    std::size_t numWorkers() const { return m_threadPool.numThreads(); }

    /// Frames of at least this many bytes are copied only into storage a worker has mapped already
    /// (or one a finished computation left), never into fresh pages on the GUI thread.
    static constexpr std::size_t kWarmOnWorkerBytes = std::size_t(4) << 20;

    SignalImpl<true, Structure const*> meshComputationStarted;
    SignalImpl<true, Structure const*> meshReady;

private:
    struct MeshInfo {
        std::vector<std::shared_ptr<SignalConnection>> connections;
        std::shared_ptr<Mesh> mesh;
        /// Number of the registration: a structure created where a removed one lived has the same
        /// address but a new registration, and the removed one's computations must not reach it.
        std::uint64_t generation = 0;
        bool recompute = false;
        bool computing = false;
    };

    /// Worker side: stores the result for a structure that is still registered under the same
    /// registration and posts the announcements.
    void onMeshComputed(Structure const* structure, std::uint64_t generation, std::unique_ptr<Mesh> mesh);
    /// GUI side of a finished computation.
    void announce(Structure const* structure, std::uint64_t generation, bool recompute);

    /// Copies the frame and queues the structure's computation (`info.computing` is set; cleared
    /// again when there is no copy). GUI thread, under the lock.
    void startMeshing(Structure const* structure, MeshInfo& info);
    /// Has the workers map storage of `size` bytes for the next copy, then starts the waiting
    /// requests on the GUI thread (`onStorageReady`). One preparation at a time.
    void prepareStorage(std::size_t size);
    void onStorageReady();
    /// The copy still in use that holds the frame as it is now; null when there is none.
    std::shared_ptr<MemImage const> sharedCopy(SharedImage const& frame,
                                               std::shared_ptr<MemImage> const& source) const;
    /// The copy of the structure's label-map frame for a new computation (see the class comment);
    /// null when the label map has no focused frame in memory. GUI thread, under the lock.
    std::shared_ptr<MemImage const> frameCopy(Structure const* structure);

    StructureMesher m_mesher;
    Threading::ThreadPool m_threadPool;
    mutable std::recursive_mutex m_mutex;
    std::map<Structure const*, MeshInfo> m_meshes;
    std::uint64_t m_lastGeneration = 0;
    bool m_shuttingDown = false;
    /// The storage of a frame copy no computation uses any more, kept for the next copy of as many
    /// bytes: its pages are mapped already, so copying into it costs the GUI thread no page faults
    /// (on a loaded machine those cost far more than the copy itself).
    struct SpareStorage {
        std::mutex mutex;
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
    };
    std::shared_ptr<SpareStorage> m_spare = std::make_shared<SpareStorage>();
    /// Requests (structure, registration) waiting for storage, and whether a worker prepares it.
    std::vector<std::pair<Structure const*, std::uint64_t>> m_waiting;
    bool m_preparing = false;
    /// The last frame copy taken, what it was taken from and the frame's change count then.
    std::weak_ptr<MemImage const> m_frameCopy;
    std::weak_ptr<MemImage> m_copiedSource;
    SharedImage const* m_copiedFrame = nullptr;
    std::uint64_t m_copiedChangeCount = 0;
    /// Expires when the computer is destroyed, so that announcements queued for the GUI thread
    /// after that do nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace Kalvenor::Seg
