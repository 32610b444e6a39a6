// Surface meshes of eight structures of a 256^3 label map through the background mesh computer,
// against the same eight mask-and-mesh runs one after another on one thread, in the same run.
// Goal: a speed-up of at least 0.7 x the number of workers, and no stall of the GUI event loop
// longer than 20 ms while the workers mesh.
//
// Each mesh runs single-threaded (OpenMP limited to one thread per meshing thread), so the
// speed-up measures the worker pool alone. Reports the time of each benchmark, the speed-up, its
// ratio to the worker count and the longest gap between two event-loop turns.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "seg/structures/AsyncMeshFromStructure.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructureMesh.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr int kStructures = 8;

/// Eight balls of radius 50 voxels, one per octant, labelled 1 to 8.
SharedImageSet& labelMap() {
    static std::unique_ptr<SharedImageSet> const set = [] {
        auto image = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, kSize));
        image->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5), true);
        unsigned char* values = image->pointer();
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    int const octant = (x >= kSize / 2) + 2 * (y >= kSize / 2) + 4 * (z >= kSize / 2);
                    double const cx = (x % (kSize / 2)) - 63.5, cy = (y % (kSize / 2)) - 63.5,
                                 cz = (z % (kSize / 2)) - 63.5;
                    if (cx * cx + cy * cy + cz * cz <= 50.0 * 50.0)
                        values[(std::size_t(z) * kSize + std::size_t(y)) * kSize + std::size_t(x)] =
                            (unsigned char)(octant + 1);
                }
        auto labels = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(image));
        labels->setModality(Data::LABEL);
        auto* component = labels->components().add(std::make_unique<LabelDataComponent>(labels.get()));
        for (int value = 1; value <= kStructures; ++value)
            component->setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
        return labels;
    }();
    return *set;
}

/// The structures' mesher, limited to one OpenMP thread on whichever thread runs it.
std::unique_ptr<Mesh> singleThreadedMesh(SharedImageSet const& mask) {
    omp_set_num_threads(1);
    return Seg::meshFromMask(mask);
}

double g_sequentialSeconds = 0.0;
double g_poolSeconds = 0.0;
double g_longestStallMs = 0.0;

void BM_EightStructures_OneAfterAnother_Baseline(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    double best = 1e30;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int value = 1; value <= kStructures; ++value) {
            std::unique_ptr<Mesh> mesh = Seg::meshStructureMask(Seg::structureMask(labels, value),
                                                                labels.matrixFromWorld(), singleThreadedMesh);
            benchmark::DoNotOptimize(mesh.get());
        }
        best = std::min(best, clock.nsecsElapsed() * 1e-9);
    }
    g_sequentialSeconds = best;
}

void BM_EightStructures_MeshComputer(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    std::vector<std::unique_ptr<Seg::Structure>> structures;
    for (int value = 1; value <= kStructures; ++value)
        structures.push_back(std::make_unique<Seg::Structure>(labels, value));
    double best = 1e30;
    std::size_t workers = 0;
    for (auto _ : state) {
        Seg::AsyncMeshFromStructure computer(singleThreadedMesh);
        workers = computer.numWorkers();
        int ready = 0;
        SignalReceiver receiver;
        computer.meshReady.connect(&receiver, [&ready](Seg::Structure const*) { ++ready; });
        QElapsedTimer clock;
        clock.start();
        for (auto const& structure : structures) computer.addStructure(structure.get());
        // The GUI thread turns its event loop as a GUI would; the longest turn is its stall.
        QElapsedTimer turn;
        while (ready < kStructures) {
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            g_longestStallMs = std::max(g_longestStallMs, turn.nsecsElapsed() * 1e-6);
            QThread::usleep(200);
        }
        best = std::min(best, clock.nsecsElapsed() * 1e-9);
    }
    state.counters["workers"] = double(workers);
    g_poolSeconds = best;
}

/// The longest single request (mask of one 256^3 structure made on the GUI thread).
void BM_OneRequestOnTheGuiThread(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    Seg::Structure structure(labels, 1);
    double longest = 0.0;
    for (auto _ : state) {
        Seg::AsyncMeshFromStructure computer([](SharedImageSet const&) { return std::unique_ptr<Mesh>(); });
        QElapsedTimer clock;
        clock.start();
        computer.addStructure(&structure);
        longest = std::max(longest, clock.nsecsElapsed() * 1e-6);
        computer.join();
    }
    g_longestStallMs = std::max(g_longestStallMs, longest);
}

BENCHMARK(BM_EightStructures_OneAfterAnother_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_EightStructures_MeshComputer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneRequestOnTheGuiThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    int const workers = Seg::AsyncMeshFromStructure::workerCount(int(std::thread::hardware_concurrency()));
    if (g_sequentialSeconds > 0.0 && g_poolSeconds > 0.0) {
        double const speedUp = g_sequentialSeconds / g_poolSeconds;
        std::printf("speed-up over one thread: %.2f with %d workers (%.2f x workers; goal 0.70)\n", speedUp,
                    workers, speedUp / workers);
    }
    std::printf("longest GUI event-loop stall: %.1f ms (goal 20 ms)\n", g_longestStallMs);
    benchmark::Shutdown();
    return 0;
}
