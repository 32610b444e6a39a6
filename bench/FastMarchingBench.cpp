// Fast marching over a 256^3 volume at uniform speed from one central seed, on one thread, against
// a plain six-neighbour Dijkstra with std::priority_queue written here and measured in the same run.
// The fast marching does the same heap work plus a quadratic per update (and, through ITK, its
// label image and index arithmetic); the goal is at most 1.5 times the Dijkstra's time. The ratio
// is printed at the end. ITK's filter pushes about 3 heap entries of 40 bytes per voxel (one per
// update, each with a three-component index) where the Dijkstra pushes 1 of 8 bytes, and reads the
// six neighbours' labels again for every update; its heap work and updates take about half of its
// time each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include "bench/TimesReporter.h"
#include "host/imageproc/LevelSet.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr std::size_t kCount = std::size_t(kSize) * kSize * kSize;

void dijkstra(std::vector<float> const& speed, std::vector<float>& times, std::size_t seed) {
    using Entry = std::pair<float, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    std::fill(times.begin(), times.end(), std::numeric_limits<float>::infinity());
    std::vector<std::uint8_t> done(kCount, 0);
    times[seed] = 0.0f;
    heap.push({0.0f, std::uint32_t(seed)});
    std::ptrdiff_t const strides[3] = {1, kSize, std::ptrdiff_t(kSize) * kSize};
    while (!heap.empty()) {
        auto const [time, index] = heap.top();
        heap.pop();
        if (done[index]) continue;
        done[index] = 1;
        int const c[3] = {int(index % kSize), int(index / kSize % kSize),
                          int(index / (std::size_t(kSize) * kSize))};
        for (int axis = 0; axis < 3; ++axis)
            for (int step : {-1, 1}) {
                int const p = c[axis] + step;
                if (p < 0 || p >= kSize) continue;
                std::size_t const next = index + step * strides[axis];
                if (done[next]) continue;
                float const candidate = time + 1.0f / speed[next];
                if (candidate < times[next]) {
                    times[next] = candidate;
                    heap.push({candidate, std::uint32_t(next)});
                }
            }
    }
}

void BM_Dijkstra6_Baseline(benchmark::State& state) {
    std::vector<float> speed(kCount, 1.0f), times(kCount);
    std::size_t const seed = kSize / 2 + kSize * (kSize / 2 + std::size_t(kSize) * (kSize / 2));
    for (auto _ : state) {
        dijkstra(speed, times, seed);
        benchmark::DoNotOptimize(times.data());
    }
}

void BM_FastMarching(benchmark::State& state) {
    std::vector<float> speed(kCount, 1.0f), times(kCount);
    Eigen::Vector3d const seed = Eigen::Vector3d::Constant(kSize / 2);
    for (auto _ : state) {
        LevelSet::FastMarching3D<float>(times.data(), kSize, kSize, kSize, {seed}, speed.data(), seed, -1.0,
                                        nullptr);
        benchmark::DoNotOptimize(times.data());
    }
}

BENCHMARK(BM_Dijkstra6_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FastMarching)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_Dijkstra6_Baseline/iterations:2/real_time");
    double const marching = reporter.timeOf("BM_FastMarching/iterations:2/real_time");
    if (baseline > 0.0 && marching > 0.0)
        std::printf("fast marching / Dijkstra: %.2f (goal: at most 1.5)\n", marching / baseline);
    return 0;
}
