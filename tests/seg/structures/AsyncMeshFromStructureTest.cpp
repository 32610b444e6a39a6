#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "StructuresTestSupport.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/geometry/Mesh.h"
#include "host/testing/EventLoop.h"
#include "host/testing/ProcessThreads.h"
#include "seg/structures/AsyncMeshFromStructure.h"

using namespace Kalvenor;
using namespace Kalvenor::StructuresTesting;

namespace {

/// A mesher that waits until released, counts its runs and can be told to throw.
struct GatedMesher {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};

    Seg::MaskMesher function() {
        return [this](SharedImageSet const&) -> std::unique_ptr<Mesh> {
            ++runs;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return open; });
            if (fail) throw std::runtime_error("mesher failed");
            return std::make_unique<Mesh>(std::vector<Eigen::Vector3d>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                          std::vector<Eigen::Vector3i>{{0, 1, 2}});
        };
    }
    void release(bool value = true) {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        released.notify_all();
    }
};

struct MeshEvents : SignalReceiver {
    explicit MeshEvents(Seg::AsyncMeshFromStructure& computer) {
        computer.meshComputationStarted.connect(this, [this](Seg::Structure const*) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("started");
        });
        computer.meshReady.connect(this, [this](Seg::Structure const*) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back("ready");
        });
    }
    std::vector<std::string> list() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    int count(std::string const& what) {
        auto const all = list();
        return int(std::count(all.begin(), all.end(), what));
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

class AsyncMeshFromStructureTest : public ::testing::Test {
protected:
    void SetUp() override {
        labelMap = makeLabelMap({6, 6, 6}, {1});
        for (int z = 1; z < 4; ++z)
            for (int y = 1; y < 4; ++y)
                for (int x = 1; x < 4; ++x) voxels(*labelMap).setValue(1, x, y, z);
        labelMap->get(-1)->setDirtyMem();
        structure = std::make_unique<Seg::Structure>(*labelMap, 1);
    }
    void TearDown() override { gate.release(); }
    void changeLabelMap() { labelMap->get(-1)->notifyChanged(); }

    GatedMesher gate;
    std::unique_ptr<SharedImageSet> labelMap;
    std::unique_ptr<Seg::Structure> structure;
};

TEST(AsyncMeshWorkerCountTest, LeavesTwoThreadsFreeWithinOneToEight) {
    std::vector<std::pair<int, int>> const table = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {10, 8}, {16, 8}};
    for (auto const& [threads, workers] : table)
        EXPECT_EQ(Seg::AsyncMeshFromStructure::workerCount(threads), workers) << threads;
}

TEST_F(AsyncMeshFromStructureTest, RegisteringTwiceComputesOnce) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    computer.addStructure(structure.get());
    computer.addStructure(structure.get());
    gate.release();
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 1; }));
    EXPECT_EQ(events.list(), (std::vector<std::string>{"started", "ready"}));
    ASSERT_NE(computer.getMesh(structure.get()), nullptr);
    EXPECT_EQ(computer.getMesh(structure.get())->numberOfFaces(), 1);
    EXPECT_EQ(gate.runs, 1);
}

TEST_F(AsyncMeshFromStructureTest, ChangesDuringAComputationCauseExactlyOneMore) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    computer.addStructure(structure.get());
    ASSERT_TRUE(Testing::processEventsUntil([&] { return gate.runs == 1; }));
    changeLabelMap();
    changeLabelMap();
    changeLabelMap();
    gate.release();
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 2; }));
    Testing::processEventsFor(100);
    EXPECT_EQ(gate.runs, 2);
    EXPECT_EQ(events.list(), (std::vector<std::string>{"started", "started", "started", "started", "ready",
                                                       "started", "ready"}));
}

TEST_F(AsyncMeshFromStructureTest, RemovedWhileComputingIsNotAnnouncedNorStored) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    computer.addStructure(structure.get());
    ASSERT_TRUE(Testing::processEventsUntil([&] { return gate.runs == 1; }));
    changeLabelMap();
    computer.removeStructure(structure.get());
    gate.release();
    computer.join();
    Testing::processEventsFor(100);
    EXPECT_EQ(events.count("ready"), 0);
    EXPECT_EQ(computer.getMesh(structure.get()), nullptr);
    EXPECT_EQ(gate.runs, 1);
}

// A structure made where a removed one lived (the same address: std::optional builds it in the same
// storage) is a new registration: the removed one's computation, finishing later, neither stores nor
// announces its mesh for it. The new structure's label map has no frame yet, so it starts no computation of
// its own and the stale result is the only one that could arrive.
TEST_F(AsyncMeshFromStructureTest, LateMeshOfARemovedStructureDoesNotReachItsSuccessor) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    std::optional<Seg::Structure> slot;
    slot.emplace(*labelMap, 1);
    computer.addStructure(&*slot);
    ASSERT_TRUE(Testing::processEventsUntil([&] { return gate.runs == 1; }));
    computer.removeStructure(&*slot);
    slot.reset();

    SharedImageSet emptyLabelMap;
    slot.emplace(emptyLabelMap, 1);
    computer.addStructure(&*slot);
    gate.release();
    computer.join();
    Testing::processEventsFor(100);
    EXPECT_TRUE(computer.getMesh(&*slot) == nullptr) << "the removed structure's mesh reached its successor";
    EXPECT_EQ(events.count("ready"), 0);
    EXPECT_EQ(gate.runs, 1);
    computer.removeStructure(&*slot);
}

TEST_F(AsyncMeshFromStructureTest, ThrowingComputationLeavesTheStructureComputable) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    gate.fail = true;
    gate.release();
    computer.addStructure(structure.get());
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 1; }));
    EXPECT_EQ(computer.getMesh(structure.get()), nullptr);
    gate.fail = false;
    changeLabelMap();
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 2; }));
    EXPECT_NE(computer.getMesh(structure.get()), nullptr);
}

TEST_F(AsyncMeshFromStructureTest, AfterJoinNothingComputes) {
    Seg::AsyncMeshFromStructure computer(gate.function());
    MeshEvents events(computer);
    gate.release();
    computer.join();
    computer.addStructure(structure.get());
    changeLabelMap();
    Testing::processEventsFor(100);
    EXPECT_EQ(events.list(), (std::vector<std::string>{"started"}));
    EXPECT_EQ(gate.runs, 0);
}

TEST_F(AsyncMeshFromStructureTest, DestroyingDropsQueuedAnnouncements) {
    auto computer = std::make_unique<Seg::AsyncMeshFromStructure>(gate.function());
    MeshEvents events(*computer);
    gate.release();
    computer->addStructure(structure.get());
    // Wait for the worker without running the GUI event loop: the announcement stays queued.
    for (int i = 0; i < 1000 && computer->getMesh(structure.get()) == nullptr; ++i) QThread::msleep(5);
    ASSERT_NE(computer->getMesh(structure.get()), nullptr);
    computer.reset();
    Testing::processEventsFor(50);
    EXPECT_EQ(events.count("ready"), 0);
}

TEST_F(AsyncMeshFromStructureTest, DefaultMesherMeshesTheLabel) {
    Seg::AsyncMeshFromStructure computer;
    MeshEvents events(computer);
    computer.addStructure(structure.get());
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 1; }));
    std::shared_ptr<Mesh> mesh = computer.getMesh(structure.get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->isClosed());
}

// Structures requested while a copy of their frame is still in use share it; a change marked on the
// frame makes the next request take a new one; and the workers never see what the GUI thread writes
// after a request.
TEST_F(AsyncMeshFromStructureTest, StructuresShareTheFrameCopyUntilTheFrameChanges) {
    struct Seen {
        int value;
        MemImage const* frame;
        int corner;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    Seg::MaskMesher const gated = gate.function();
    Seg::AsyncMeshFromStructure computer(
        Seg::StructureMesher([&](SharedImageSet const& frame, int value) -> std::unique_ptr<Mesh> {
            auto const* voxelsSeen = static_cast<TypedImage<unsigned char> const*>(frame.mem(-1));
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back({value, voxelsSeen, int(voxelsSeen->value(0, 0, 0))});
            }
            return gated(frame);
        }));
    MeshEvents events(computer);
    Seg::Structure second(*labelMap, 2);
    Seg::Structure third(*labelMap, 3);
    computer.addStructure(structure.get());
    computer.addStructure(&second);
    voxels(*labelMap).setValue(3, 0, 0, 0);
    labelMap->get(-1)->setDirtyMem();
    computer.addStructure(&third);
    voxels(*labelMap).setValue(4, 0, 0, 0);
    gate.release();
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 3; }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 3u);
    std::sort(seen.begin(), seen.end(), [](Seen const& a, Seen const& b) { return a.value < b.value; });
    EXPECT_EQ(seen[0].frame, seen[1].frame);
    EXPECT_NE(seen[1].frame, seen[2].frame);
    EXPECT_NE(seen[0].frame, labelMap->mem(-1));
    EXPECT_EQ(seen[0].corner, 0);
    EXPECT_EQ(seen[1].corner, 0);
    EXPECT_EQ(seen[2].corner, 3);
}

// A frame too large to copy into fresh pages on the GUI thread waits for storage that a worker maps:
// requests made meanwhile share one copy of it, a change marked meanwhile still causes exactly one
// more computation per structure, and a structure removed meanwhile is neither meshed nor announced.
TEST(AsyncMeshLargeFrameTest, RequestsWaitingForStorageShareOneCopy) {
    auto labelMap = makeLabelMap({168, 168, 160}, {1, 2, 3});
    ASSERT_GE(labelMap->mem(-1)->byteSize(), Seg::AsyncMeshFromStructure::kWarmOnWorkerBytes);
    voxels(*labelMap).setValue(2, 5, 6, 7);
    labelMap->get(-1)->setDirtyMem();
    GatedMesher gate;
    Seg::MaskMesher const gated = gate.function();
    std::mutex mutex;
    std::vector<std::pair<int, MemImage const*>> seen;
    std::atomic<int> wrongValues{0};
    Seg::AsyncMeshFromStructure computer(
        Seg::StructureMesher([&](SharedImageSet const& frame, int value) -> std::unique_ptr<Mesh> {
            auto const* image = static_cast<TypedImage<unsigned char> const*>(frame.mem(-1));
            if (image->value(5, 6, 7) != 2 || image->value(4, 6, 7) != 0) ++wrongValues;
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(value, image);
            }
            return gated(frame);
        }));
    // Opens the gate before the computer joins its workers, should an assertion end the test early.
    struct Opener {
        GatedMesher& gate;
        ~Opener() { gate.release(); }
    } opener{gate};
    MeshEvents events(computer);
    Seg::Structure first(*labelMap, 1), second(*labelMap, 2), third(*labelMap, 3);
    computer.addStructure(&first);
    computer.addStructure(&second);
    // The workers have mapped the storage by now, but the GUI thread has not heard of it: later
    // requests still wait with the first two.
    QThread::msleep(100);
    computer.addStructure(&third);
    computer.removeStructure(&third);
    labelMap->get(-1)->notifyChanged();
    // Both first computations hold the copy until the gate opens.
    ASSERT_TRUE(Testing::processEventsUntil([&] { return gate.runs >= 1; }));
    gate.release();
    ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 4; }));
    Testing::processEventsFor(100);
    EXPECT_EQ(events.count("ready"), 4);
    EXPECT_EQ(gate.runs, 4);
    EXPECT_EQ(wrongValues, 0);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second, seen[1].second);
    std::vector<int> values;
    for (auto const& entry : seen) values.push_back(entry.first);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{1, 1, 2, 2}));
}

}  // namespace

// A meshing worker that the system refuses to start after the check said it would (another program
// of the user took the room meanwhile) leaves the computer with the workers started before it, which
// mesh; with the first one refused, no computer is made and no thread is left.
TEST_F(AsyncMeshFromStructureTest, AWorkerRefusedAfterTheCheckLeavesTheWorkersStartedBefore) {
    gate.release();
    std::size_t const threadsBefore = Testing::threadIds().size();
    for (int nth = 1; nth <= 3; ++nth) {
        Threading::ThreadStacks::FailingStart const failing(nth);
        try {
            Seg::AsyncMeshFromStructure computer(gate.function());
            EXPECT_NE(nth, 1);
            int const starts = failing.starts();
            EXPECT_EQ(int(computer.numWorkers()), starts >= nth ? nth - 1 : starts)
                << "failing start " << nth;
            MeshEvents events(computer);
            computer.addStructure(structure.get());
            ASSERT_TRUE(Testing::processEventsUntil([&] { return events.count("ready") == 1; }));
            EXPECT_NE(computer.getMesh(structure.get()), nullptr);
            computer.removeStructure(structure.get());
        } catch (std::system_error const& error) {
            EXPECT_EQ(nth, 1);
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        }
        EXPECT_TRUE(Testing::threadsDropTo(threadsBefore)) << "failing start " << nth;
    }
}
