// Skin segmentation of a 256 x 256 x 256 CT volume without resampling (default settings, all threads)
// against one host connected-components pass over the same volume, measured in the same run. The
// segmentation is two connected-components runs, one closing and a few linear passes, so it should take
// at most five times the single pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/TimesReporter.h"
#include "detection/SkinSegmentationAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "tests/detection/SkinPhantom.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;

SharedImageSet& volume() {
    static std::unique_ptr<SharedImageSet> const instance = SkinTesting::benchmarkBody(kSize);
    return *instance;
}

/// The baseline: the regions of the body (voxels above 0 HU), all kept.
void BM_ConnectedComponents(benchmark::State& state) {
    Log::setGlobalLevel(Log::Error);
    for (auto _ : state) {
        ConnectedComponentsAlgorithm components(&volume());
        components.compute();
        OwningDataList output = components.takeOutput();
        if (components.status() != 0 || output.empty()) state.SkipWithError("the labelling failed");
        benchmark::DoNotOptimize(output.size());
    }
}

void BM_SkinSegmentation(benchmark::State& state) {
    Log::setGlobalLevel(Log::Error);
    for (auto _ : state) {
        SkinSegmentationAlgorithm skin(volume());
        skin.compute();
        OwningDataList output = skin.takeOutput();
        if (skin.status() != 0 || output.empty()) state.SkipWithError("the skin segmentation failed");
        benchmark::DoNotOptimize(output.size());
    }
}

// Medians of five runs each, since the machine may be shared.
BENCHMARK(BM_ConnectedComponents)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_SkinSegmentation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    volume();  // build the volume before the timing starts
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_ConnectedComponents/iterations:1/repeats:5/real_time");
    double const skin = reporter.timeOf("BM_SkinSegmentation/iterations:1/repeats:5/real_time");
    if (baseline > 0.0 && skin > 0.0)
        std::printf(
            "skin segmentation of %d^3 voxels: %.2fx one connected-components pass (goal at most 5x)\n",
            kSize, skin / baseline);
    benchmark::Shutdown();
    return 0;
}
