// Cost of one iteration of the Gaussian intensity clustering of a 256³ float volume into four
// clusters, ten iterations per run, on all threads. The baseline, measured in the same run, is one
// all-thread pass that reads the volume and writes an 8-bit map: an iteration streams the volume
// twice (the assignment, writing the labels and summing the values, then the deviations, reading
// the labels back), so the goal is at most three baselines per iteration. Everything runs once
// untimed first (thread start, first touch of the result). The goal's figure is the median of
// fifteen paired runs, each clustering run divided by the baseline passes just before and after it,
// so that both see the same load on a shared machine; the ratio of the medians of the separate
// benchmarks is printed too.
//
// With --busy it runs the busy-machine mode of bench/BusyMachine.h instead: the clustering of the
// volume (ten iterations) beside busy threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "bench/BusyMachine.h"
#include "bench/TimesReporter.h"
#include "clustering/IntensityClusteringAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr int kIterations = 10;

/// Four tissue-like classes in slabs along x, with a deterministic texture.
struct Scene {
    std::unique_ptr<SharedImage> image;
    std::vector<unsigned char> map = std::vector<unsigned char>(std::size_t(kSize) * kSize * kSize);

    Scene() {
        auto volume = std::make_unique<TypedImage<float>>(ImageDescriptor(Float, kSize, kSize, kSize, 1));
        float* values = volume->pointer();
        float const means[] = {-100.0f, 40.0f, 300.0f, 1000.0f};
        for (std::int64_t i = 0; i < std::int64_t(map.size()); ++i) {
            int const x = int(i % kSize);
            values[i] = means[x / 64] + float((i * 7919) % 61) - 30.0f;
        }
        image = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(volume)));
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

/// The baseline pass: every pixel read, one byte written, on the threads a loop over them gets.
void readAndWriteMap(Scene& s) {
    auto const* values = static_cast<TypedImage<float> const*>(s.image->mem())->pointer();
    unsigned char* map = s.map.data();
    std::int64_t const n = std::int64_t(s.map.size());
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(n))
    for (std::int64_t i = 0; i < n; ++i) map[i] = values[i] > 170.0f ? 1 : 0;
    benchmark::DoNotOptimize(map);
    benchmark::ClobberMemory();
}

/// The algorithm on the scene, configured for four clusters and kIterations rounds, run once.
struct Clustering {
    IntensityClusteringAlgorithm algorithm;

    explicit Clustering(Scene& s) : algorithm(s.image.get(), nullptr) {
        Properties settings;
        settings.setParam("clustersMeans", std::vector<double>{-50, 0, 500, 800});
        settings.setParam("clustersStd", std::vector<double>{50, 50, 100, 100});
        settings.setParam("NbIterations", kIterations);
        algorithm.configure(&settings);
        run();  // warm-up: creates the result, which later runs overwrite
    }
    void run() {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.retrieveResult(false));
    }
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadAndWriteMap_Baseline(benchmark::State& state) {
    Scene& s = scene();
    readAndWriteMap(s);  // warm-up
    for (auto _ : state) readAndWriteMap(s);
}

void BM_GaussianClustering(benchmark::State& state) {
    Clustering clustering(scene());
    for (auto _ : state) clustering.run();
    state.counters["iterations_per_run"] = kIterations;
}

/// The median, over runs, of one iteration's time divided by the mean of the baseline passes just
/// before and just after the run: on a shared machine both sides of each ratio see the same load.
double g_pairedRatio = 0.0;

void BM_GaussianClustering_PairedWithBaseline(benchmark::State& state) {
    Scene& s = scene();
    Clustering clustering(s);
    readAndWriteMap(s);  // warm-up
    std::vector<double> ratios;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        readAndWriteMap(s);
        double const before = secondsSince(start);
        start = std::chrono::steady_clock::now();
        clustering.run();
        double const run = secondsSince(start);
        state.SetIterationTime(run);
        start = std::chrono::steady_clock::now();
        readAndWriteMap(s);
        double const after = secondsSince(start);
        ratios.push_back(run / kIterations / ((before + after) / 2.0));
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) g_pairedRatio = ratios[ratios.size() / 2];
    state.counters["iteration_per_baseline"] = g_pairedRatio;
}

BENCHMARK(BM_ReadAndWriteMap_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GaussianClustering)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GaussianClustering_PairedWithBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    Kalvenor::Log::setGlobalLevel(Kalvenor::Log::Warning);  // no "Final Clusters" lines per run
    if (Bench::busyModeAsked(argc, argv)) {
        Clustering clustering(scene());
        return Bench::runBusyMode({{"Gaussian clustering 256^3, 10 iterations", [&clustering] {
                                        return std::function<void()>([&clustering] { clustering.run(); });
                                    }}});
    }
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_ReadAndWriteMap_Baseline/repeats:5/real_time");
    double const run = reporter.timeOf("BM_GaussianClustering/repeats:5/real_time");
    if (baseline > 0.0 && run > 0.0)
        std::printf("one iteration / read-and-write pass, medians of the repetitions: %.2f\n",
                    run / kIterations / baseline);
    if (g_pairedRatio > 0.0)
        std::printf("one iteration / read-and-write pass, median of paired runs: %.2f (goal: at most 3)\n",
                    g_pairedRatio);
    return 0;
}
