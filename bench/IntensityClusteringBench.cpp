// Cost of one iteration of the Gaussian intensity clustering of a 256³ float volume into four
// clusters, ten iterations per run, on all threads. The baseline, measured in the same run, is one
// all-thread pass that reads the volume and writes an 8-bit map: an iteration streams the volume
// twice (the assignment, writing the labels and summing the values, then the deviations, reading
// the labels back), so the goal is at most three baselines per iteration. Both run once untimed
// first (thread start, first touch of the result), then five repetitions each; the ratio of the
// medians is printed at the end. On a busy machine run it with OMP_WAIT_POLICY=passive.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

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

void BM_ReadAndWriteMap_Baseline(benchmark::State& state) {
    Scene& s = scene();
    auto const* values = static_cast<TypedImage<float> const*>(s.image->mem())->pointer();
    unsigned char* map = s.map.data();
    std::int64_t const n = std::int64_t(s.map.size());
    auto const pass = [&] {
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; ++i) map[i] = values[i] > 170.0f ? 1 : 0;
        benchmark::DoNotOptimize(map);
        benchmark::ClobberMemory();
    };
    pass();  // warm-up
    for (auto _ : state) pass();
}

void BM_GaussianClustering(benchmark::State& state) {
    Scene& s = scene();
    IntensityClusteringAlgorithm algorithm(s.image.get(), nullptr);
    Properties settings;
    settings.setParam("clustersMeans", std::vector<double>{-50, 0, 500, 800});
    settings.setParam("clustersStd", std::vector<double>{50, 50, 100, 100});
    settings.setParam("NbIterations", kIterations);
    algorithm.configure(&settings);
    algorithm.compute();  // warm-up: creates the result, which later runs overwrite
    for (auto _ : state) {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.retrieveResult(false));
    }
    state.counters["iterations_per_run"] = kIterations;
}

BENCHMARK(BM_ReadAndWriteMap_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GaussianClustering)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Log::setGlobalLevel(Kalvenor::Log::Warning);  // no "Final Clusters" lines per run
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_ReadAndWriteMap_Baseline/repeats:5/real_time");
    double const run = reporter.timeOf("BM_GaussianClustering/repeats:5/real_time");
    if (baseline > 0.0 && run > 0.0)
        std::printf("one iteration / read-and-write pass: %.2f (goal: at most 3)\n",
                    run / kIterations / baseline);
    return 0;
}
