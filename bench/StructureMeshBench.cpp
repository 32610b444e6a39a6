// Surface meshes of eight structures of a 256^3 label map through the background mesh computer,
// against the same work one after another on one thread (one copy of the frame, eight meshes), in
// the same run. Goal: a speed-up of at least 0.7 x the number of workers, and no stall of the GUI
// event loop longer than 20 ms. The earlier way (a volume-sized mask per structure, then its mesh)
// runs one after another too, as a second baseline.
//
// The speed-up that counts is the median over back-to-back pairs of the two runs, which a machine
// loaded by other work disturbs least; beside it, the ratio of the processor time the two runs use
// tells extra work in the pool (locks, copies, page faults) from a lack of free cores.
//
// Each mesh runs single-threaded (OpenMP limited to one thread per meshing thread), so the
// speed-up measures the worker pool alone. Reports the time of each benchmark, the speed-up, its
// ratio to the worker count, and the longest GUI-thread stall: the longest event-loop turn while
// the workers mesh, the eight requests made in one turn, and one request alone.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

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

/// The structures' meshers, limited to one OpenMP thread on whichever thread runs them.
std::unique_ptr<Mesh> singleThreadedMaskMesh(SharedImageSet const& mask) {
    omp_set_num_threads(1);
    return Seg::meshFromMask(mask);
}
std::unique_ptr<Mesh> singleThreadedMesh(SharedImageSet const& frame, int labelValue) {
    omp_set_num_threads(1);
    return Seg::meshStructure(frame, labelValue);
}

double g_sequentialSeconds = 0.0;
double g_maskSequentialSeconds = 0.0;
double g_poolSeconds = 0.0;
double g_longestTurnMs = 0.0;
double g_burstMs = 0.0;
double g_oneRequestMs = 0.0;
double g_pairedSpeedUp = 0.0;
double g_cpuRatio = 0.0;

/// Processor seconds of every thread of this process so far.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/// Seconds for the eight meshes one after another on this thread (one copy of the frame).
double oneAfterAnother(SharedImageSet& labels) {
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<MemImage const> const frame = Seg::structureFrameCopy(labels);
    for (int value = 1; value <= kStructures; ++value) {
        std::unique_ptr<Mesh> mesh =
            Seg::meshStructureFrame(frame, labels.matrixFromWorld(), value, singleThreadedMesh);
        benchmark::DoNotOptimize(mesh.get());
    }
    return clock.nsecsElapsed() * 1e-9;
}

/// Seconds for the eight meshes through a fresh mesh computer, the GUI thread turning its event loop
/// meanwhile; records the burst of requests and the longest turn.
double throughComputer(std::vector<std::unique_ptr<Seg::Structure>> const& structures, std::size_t& workers) {
    Seg::AsyncMeshFromStructure computer{Seg::StructureMesher(singleThreadedMesh)};
    workers = computer.numWorkers();
    int ready = 0;
    SignalReceiver receiver;
    computer.meshReady.connect(&receiver, [&ready](Seg::Structure const*) { ++ready; });
    QElapsedTimer clock;
    clock.start();
    // All eight requested in one turn, as when a label map with eight labels is shown.
    for (auto const& structure : structures) computer.addStructure(structure.get());
    g_burstMs = std::max(g_burstMs, clock.nsecsElapsed() * 1e-6);
    // The GUI thread turns its event loop as a GUI would; the longest turn is its stall.
    QElapsedTimer turn;
    while (ready < int(structures.size())) {
        turn.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        g_longestTurnMs = std::max(g_longestTurnMs, turn.nsecsElapsed() * 1e-6);
        QThread::usleep(200);
    }
    return clock.nsecsElapsed() * 1e-9;
}

std::vector<std::unique_ptr<Seg::Structure>> eightStructures(SharedImageSet& labels) {
    std::vector<std::unique_ptr<Seg::Structure>> structures;
    for (int value = 1; value <= kStructures; ++value)
        structures.push_back(std::make_unique<Seg::Structure>(labels, value));
    return structures;
}

void BM_EightStructures_OneAfterAnother_Baseline(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    double best = 1e30;
    for (auto _ : state) best = std::min(best, oneAfterAnother(labels));
    g_sequentialSeconds = best;
}

/// The earlier way: a volume-sized mask per structure, then its mesh.
void BM_EightStructures_ThroughMasks_OneAfterAnother(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    double best = 1e30;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int value = 1; value <= kStructures; ++value) {
            std::unique_ptr<Mesh> mesh = Seg::meshStructureMask(
                Seg::structureMask(labels, value), labels.matrixFromWorld(), singleThreadedMaskMesh);
            benchmark::DoNotOptimize(mesh.get());
        }
        best = std::min(best, clock.nsecsElapsed() * 1e-9);
    }
    g_maskSequentialSeconds = best;
}

void BM_EightStructures_MeshComputer(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    auto const structures = eightStructures(labels);
    double best = 1e30;
    std::size_t workers = 0;
    for (auto _ : state) best = std::min(best, throughComputer(structures, workers));
    state.counters["workers"] = double(workers);
    g_poolSeconds = best;
}

/// On a machine loaded by others the two figures above drift apart in time; here each iteration
/// runs both back to back, and the median of their ratios is the speed-up.
void BM_EightStructures_PairedSpeedUp(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    auto const structures = eightStructures(labels);
    std::vector<double> ratios, cpuRatios;
    std::size_t workers = 0;
    bool poolFirst = false;
    for (auto _ : state) {
        // Alternating which runs first spreads a drift of the load over both.
        double sequential = 0.0, pool = 0.0, sequentialCpu = 0.0, poolCpu = 0.0;
        for (int run = 0; run < 2; ++run) {
            double const cpuBefore = processCpuSeconds();
            if ((run == 0) == poolFirst) {
                pool = throughComputer(structures, workers);
                poolCpu = processCpuSeconds() - cpuBefore;
            } else {
                sequential = oneAfterAnother(labels);
                sequentialCpu = processCpuSeconds() - cpuBefore;
            }
        }
        poolFirst = !poolFirst;
        ratios.push_back(sequential / pool);
        cpuRatios.push_back(poolCpu / sequentialCpu);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(cpuRatios.begin(), cpuRatios.end());
    g_pairedSpeedUp = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    g_cpuRatio = cpuRatios.empty() ? 0.0 : cpuRatios[cpuRatios.size() / 2];
    state.counters["speed-up"] = g_pairedSpeedUp;
    state.counters["cpu-ratio"] = g_cpuRatio;
}

/// One request on a fresh computer with a mesher that does nothing: the longest GUI-thread turn from
/// the request to the announcement (the request itself, and the turn that copies the 256^3 frame).
void BM_OneRequestOnTheGuiThread(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    Seg::Structure structure(labels, 1);
    double longest = 0.0;
    for (auto _ : state) {
        Seg::AsyncMeshFromStructure computer{
            Seg::StructureMesher([](SharedImageSet const&, int) { return std::unique_ptr<Mesh>(); })};
        bool ready = false;
        SignalReceiver receiver;
        computer.meshReady.connect(&receiver, [&ready](Seg::Structure const*) { ready = true; });
        QElapsedTimer clock;
        clock.start();
        computer.addStructure(&structure);
        longest = std::max(longest, clock.nsecsElapsed() * 1e-6);
        while (!ready) {
            clock.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longest = std::max(longest, clock.nsecsElapsed() * 1e-6);
            QThread::usleep(200);
        }
    }
    g_oneRequestMs = longest;
}

BENCHMARK(BM_EightStructures_OneAfterAnother_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_EightStructures_ThroughMasks_OneAfterAnother)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_EightStructures_MeshComputer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EightStructures_PairedSpeedUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_OneRequestOnTheGuiThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    int const workers = Seg::AsyncMeshFromStructure::workerCount(int(std::thread::hardware_concurrency()));
    if (g_sequentialSeconds > 0.0 && g_poolSeconds > 0.0) {
        double const speedUp = g_sequentialSeconds / g_poolSeconds;
        std::printf("speed-up over one thread, best times: %.2f with %d workers (%.2f x workers)\n", speedUp,
                    workers, speedUp / workers);
        if (g_maskSequentialSeconds > 0.0)
            std::printf("speed-up over the masks one after another: %.2f\n",
                        g_maskSequentialSeconds / g_poolSeconds);
    }
    if (g_pairedSpeedUp > 0.0)
        std::printf(
            "speed-up over one thread, median of back-to-back pairs: %.2f with %d workers (%.2f x "
            "workers; goal 0.70)\n",
            g_pairedSpeedUp, workers, g_pairedSpeedUp / workers);
    if (g_cpuRatio > 0.0)
        std::printf(
            "processor time through the computer / one after another: %.2f (1.00: the workers add "
            "no work; the speed-up is then bound by the free cores)\n",
            g_cpuRatio);
    double const longestStall = std::max({g_longestTurnMs, g_burstMs, g_oneRequestMs});
    std::printf(
        "longest GUI-thread stall: %.1f ms (goal 20 ms): event-loop turn %.1f ms, eight requests "
        "%.1f ms, one request %.1f ms\n",
        longestStall, g_longestTurnMs, g_burstMs, g_oneRequestMs);
    benchmark::Shutdown();
    return 0;
}
