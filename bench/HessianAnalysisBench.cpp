// The Hessian tubularity measure of a 256^3 float volume on all threads, against a separable 7-tap
// Gaussian of the same volume (three passes, on the threads a loop over it gets) measured in the same
// run. The measure
// reads 19 neighbours and decomposes one symmetric 3x3 matrix per voxel, after one normalising pass
// over the volume; the goal is at least 0.15 times the Gaussian's speed, that is at most 6.7 times
// its time. Each benchmark runs once untimed (thread pool, first buffers) and then for at least two
// seconds; the ratio is printed at the end.
//
// With --busy it runs the busy-machine mode of bench/BusyMachine.h instead: the measure of the volume
// beside busy threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BusyMachine.h"
#include "bench/TimesReporter.h"
#include "detection/HessianAnalysis.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;

/// Tubes along the three axes over a gentle ramp.
struct Scene {
    std::unique_ptr<SharedImage> image;

    Scene() {
        auto volume = TypedImage<float>::zeros({kSize, kSize, kSize}, 1);
        float* v = static_cast<float*>(volume->data());
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    double const a = std::hypot(y % 32 - 16.0, z % 32 - 16.0);
                    double const b = std::hypot(x % 48 - 24.0, z % 48 - 24.0);
                    v[x + kSize * (y + std::size_t(kSize) * z)] =
                        float(0.1 * x + 800.0 * std::exp(-a * a / 8.0) + 500.0 * std::exp(-b * b / 18.0));
                }
        image = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(volume)));
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

/// One pass of the 7-tap kernel along the axis with element stride `stride` (edges clamped).
void gaussianPass(float const* in, float* out, std::ptrdiff_t stride, int axis) {
    static constexpr float w[7] = {0.0044f, 0.054f, 0.242f, 0.3992f, 0.242f, 0.054f, 0.0044f};
#pragma omp parallel for schedule(static) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(kSize) * kSize * kSize))
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                int const c[3] = {x, y, z};
                std::size_t const i = x + kSize * (y + std::size_t(kSize) * z);
                float sum = 0.0f;
                for (int k = -3; k <= 3; ++k) {
                    int const p = std::min(std::max(c[axis] + k, 0), kSize - 1);
                    sum += w[k + 3] * in[std::ptrdiff_t(i) + (p - c[axis]) * stride];
                }
                out[i] = sum;
            }
}

void BM_Gaussian7_Baseline(benchmark::State& state) {
    float const* source = static_cast<float const*>(scene().image->mem()->data());
    std::size_t const n = std::size_t(kSize) * kSize * kSize;
    std::vector<float> a(n), b(n);
    gaussianPass(source, a.data(), 1, 0);  // warm-up
    for (auto _ : state) {
        gaussianPass(source, a.data(), 1, 0);
        gaussianPass(a.data(), b.data(), kSize, 1);
        gaussianPass(b.data(), a.data(), std::ptrdiff_t(kSize) * kSize, 2);
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_HessianTubularity(benchmark::State& state) {
    HessianTubularityMeasure measure;
    std::unique_ptr<SharedImage> const warmUp(measure.compute(*scene().image));
    for (auto _ : state) {
        std::unique_ptr<SharedImage> result(measure.compute(*scene().image));
        benchmark::DoNotOptimize(result.get());
    }
}

BENCHMARK(BM_Gaussian7_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HessianTubularity)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (Bench::busyModeAsked(argc, argv))
        return Bench::runBusyMode({{"Hessian tubularity 256^3", [] {
                                        return std::function<void()>([] {
                                            HessianTubularityMeasure measure;
                                            std::unique_ptr<SharedImage> result(
                                                measure.compute(*scene().image));
                                            benchmark::DoNotOptimize(result.get());
                                        });
                                    }}});
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_Gaussian7_Baseline/min_time:2.000/real_time");
    double const hessian = reporter.timeOf("BM_HessianTubularity/min_time:2.000/real_time");
    if (baseline > 0.0 && hessian > 0.0)
        std::printf("Hessian speed / Gaussian speed: %.3f (goal: at least 0.15)\n", baseline / hessian);
    return 0;
}
