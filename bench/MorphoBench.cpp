// The tiled 2D erosion of the contour seeds (`Morpho<float>`, diamond kernel) on a 2048 x 2048 float
// frame, radii 5 and 20, on one thread and on all threads. Baseline in the same run: a plain
// per-pixel loop over the same kernel (every offset of the (2r + 1)^2 square tested against the
// diamond, pixels outside the frame skipped), on one thread. At the end the program prints, per
// radius, how many times faster the tiled filter on all threads is than the baseline, next to the
// goal of 0.7 x the thread count.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/TimesReporter.h"
#include "labeling/Morpho.h"

namespace {

using namespace Kalvenor;

constexpr int kSize = 2048;

std::vector<float> const& frame() {
    static std::vector<float> const values = [] {
        std::vector<float> v(std::size_t(kSize) * kSize);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (float& x : v) x = value(random);
        return v;
    }();
    return values;
}

void plainErosion(float const* in, float* out, int width, int height, int radius) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float value = FLT_MAX;
            for (int dy = -radius; dy <= radius; ++dy)
                for (int dx = -radius; dx <= radius; ++dx) {
                    int const qx = x + dx, qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= width || qy >= height ||
                        std::abs(dx) + std::abs(dy) > radius)
                        continue;
                    value = std::min(value, in[std::size_t(qy) * std::size_t(width) + std::size_t(qx)]);
                }
            out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
        }
}

void BM_PlainLoop_Baseline(benchmark::State& state) {
    int const radius = int(state.range(0));
    std::vector<float> out(frame().size());
    for (auto _ : state) {
        plainErosion(frame().data(), out.data(), kSize, kSize, radius);
        benchmark::ClobberMemory();
    }
}

void BM_Morpho(benchmark::State& state) {
    int const radius = int(state.range(0));
    int const threads = state.range(1) > 0 ? int(state.range(1)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    std::vector<float> out(frame().size());
    for (auto _ : state) {
        Morpho<float>::apply<ErodeByBlock2D>(frame().data(), out.data(), kSize, kSize, radius, true);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    omp_set_num_threads(omp_get_num_procs());
}

BENCHMARK(BM_PlainLoop_Baseline)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// Second argument: threads (0 = all processors).
BENCHMARK(BM_Morpho)
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({20, 1})
    ->Args({20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int const threads = omp_get_num_procs();
    for (int radius : {5, 20}) {
        std::string const r = std::to_string(radius);
        double const plain = reporter.timeOf("BM_PlainLoop_Baseline/" + r + "/real_time");
        double const one = reporter.timeOf("BM_Morpho/" + r + "/1/real_time");
        double const all = reporter.timeOf("BM_Morpho/" + r + "/0/real_time");
        if (plain > 0.0 && one > 0.0 && all > 0.0)
            std::printf(
                "radius %d: all %d threads %.1fx faster than the plain loop (goal %.1fx), one thread %.1fx\n",
                radius, threads, plain / all, 0.7 * threads, plain / one);
    }
    benchmark::Shutdown();
    return 0;
}
