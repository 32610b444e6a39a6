#include "seg/structures/AsyncMeshFromStructure.h"

#include <QCoreApplication>
#include <algorithm>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/util/Timer.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/services/QtHelpers.h"
#include "seg/structures/Structure.h"

namespace Kalvenor::Seg {

namespace {
constexpr char const* kCategory = "Seg.AsyncMeshFromStructure";
}

int AsyncMeshFromStructure::workerCount(int hardwareThreads) {
    return std::min(std::max(hardwareThreads - 2, 1), 8);
}

AsyncMeshFromStructure::AsyncMeshFromStructure() : AsyncMeshFromStructure(StructureMesher(meshStructure)) {}

AsyncMeshFromStructure::AsyncMeshFromStructure(StructureMesher mesher)
    : m_mesher(std::move(mesher)),
      m_threadPool(std::size_t(workerCount(int(std::thread::hardware_concurrency())))) {}

AsyncMeshFromStructure::AsyncMeshFromStructure(MaskMesher mesher)
    : AsyncMeshFromStructure(meshThroughMask(std::move(mesher))) {}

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
    info.generation = ++m_lastGeneration;
    if (SharedImage* frame = structure->labelMap().get(-1))
        info.connections.push_back(frame->changedSignal.connect(
            this, [this, structure](SharedImage const*) { onLabelMapChanged(structure); }));
    computeMesh(structure);
}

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
    auto it = m_meshes.find(structure);
    if (it == m_meshes.end()) return;
    MeshInfo& info = it->second;
    if (info.computing || m_shuttingDown) return;
    info.recompute = false;
    std::shared_ptr<MemImage const> frame = frameCopy(structure);
    if (!frame) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "No mask of structure " + structure->name() + "; no mesh computed");
        return;
    }
    info.computing = true;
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

std::shared_ptr<MemImage const> AsyncMeshFromStructure::frameCopy(Structure const* structure) {
    SharedImage* frame = structure->labelMap().get(-1);
    std::shared_ptr<MemImage> source = frame ? frame->sharedMem() : nullptr;
    if (!source) return nullptr;
    // The same frame object, the same processor copy (held weakly, so never another one at a reused
    // address) and no change counted since: the copy still in use holds the frame's voxels.
    std::shared_ptr<MemImage const> copy = m_frameCopy.lock();
    if (copy && frame == m_copiedFrame && m_copiedSource.lock() == source &&
        frame->changeCount() == m_copiedChangeCount)
        return copy;
    std::uint64_t const changeCount = frame->changeCount();
    copy = std::shared_ptr<MemImage const>(source->clone());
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
    m_threadPool.cancelTasks();
    m_threadPool.join();
}

}  // namespace Kalvenor::Seg
