// Label map interpolation ("Seg.LabelMapInterpolation") on a 256^3 label map whose two labels (an
// ellipsoid and a ball) are drawn on 32 slices along z, every eighth, on all threads.
//
// Baseline in the same run: the distance-transform blend that other tools use for the same task,
// as a plain loop on one thread: for each label, the signed Euclidean distance maps of the drawn
// slices (exact two-pass transform), and every slice between two drawn ones inside where the
// linear blend of the two maps is negative. The program prints the algorithm's time over the
// baseline's (goal: at most 1).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "bench/TimesReporter.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr int kStep = 8;

std::unique_ptr<SharedImageSet> makeLabelMap() {
    auto image = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, kSize));
    image->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.0), true);
    for (int z = 0; z < kSize; z += kStep)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double const ex = (x - 100.0) / 70.0, ey = (y - 128.0) / 50.0, ez = (z - 128.0) / 120.0;
                double const bx = x - 190.0, by = y - 150.0, bz = z - 90.0;
                unsigned char value = 0;
                if (ex * ex + ey * ey + ez * ez <= 1.0) value = 1;
                if (bx * bx + by * by + bz * bz <= 45.0 * 45.0) value = 2;
                image->setValue(value, x, y, z);
            }
    auto set = std::make_unique<SharedImageSet>(std::static_pointer_cast<Image>(image));
    set->setModality(Data::LABEL);
    return set;
}

SharedImageSet& labelMap() {
    static std::unique_ptr<SharedImageSet> const set = makeLabelMap();
    return *set;
}

/// Squared distances along one line: the lower envelope of parabolas (Felzenszwalb-Huttenlocher).
void distanceLine(float const* f, float* d, int n, std::vector<int>& v, std::vector<float>& z) {
    float const inf = std::numeric_limits<float>::infinity();
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (int q = 1; q < n; ++q) {
        if (f[q] == inf) continue;
        if (f[v[std::size_t(k)]] == inf) {
            v[std::size_t(k)] = q;
            continue;
        }
        float s;
        while (true) {
            int const p = v[std::size_t(k)];
            s = ((f[q] + float(q) * float(q)) - (f[p] + float(p) * float(p))) / (2.0f * float(q - p));
            if (s > z[std::size_t(k)] || k == 0) break;
            --k;
        }
        ++k;
        v[std::size_t(k)] = q;
        z[std::size_t(k)] = s;
        z[std::size_t(k) + 1] = inf;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[std::size_t(k) + 1] < float(q)) ++k;
        int const p = v[std::size_t(k)];
        d[q] = f[p] == inf ? inf : (float(q) - float(p)) * (float(q) - float(p)) + f[p];
    }
}

/// Squared Euclidean distances (in pixels) of every pixel to the nearest pixel where `on` is true.
std::vector<float> distanceMap(std::vector<bool> const& on) {
    float const inf = std::numeric_limits<float>::infinity();
    std::vector<float> grid(std::size_t(kSize) * kSize), f(kSize), d(kSize);
    std::vector<int> v(kSize);
    std::vector<float> z(kSize + 1);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = on[i] ? 0.0f : inf;
    for (int y = 0; y < kSize; ++y) {
        distanceLine(grid.data() + std::size_t(y) * kSize, d.data(), kSize, v, z);
        std::copy(d.begin(), d.end(), grid.begin() + std::ptrdiff_t(y) * kSize);
    }
    for (int x = 0; x < kSize; ++x) {
        for (int y = 0; y < kSize; ++y) f[std::size_t(y)] = grid[std::size_t(y) * kSize + std::size_t(x)];
        distanceLine(f.data(), d.data(), kSize, v, z);
        for (int y = 0; y < kSize; ++y) grid[std::size_t(y) * kSize + std::size_t(x)] = d[std::size_t(y)];
    }
    return grid;
}

/// Signed distance of a drawn slice's label: negative inside.
std::vector<float> signedDistance(unsigned char const* slice, unsigned char label) {
    std::size_t const n = std::size_t(kSize) * kSize;
    std::vector<bool> inside(n), outside(n);
    for (std::size_t i = 0; i < n; ++i) inside[i] = slice[i] == label, outside[i] = slice[i] != label;
    std::vector<float> const toInside = distanceMap(inside), toOutside = distanceMap(outside);
    std::vector<float> result(n);
    for (std::size_t i = 0; i < n; ++i)
        result[i] = inside[i] ? -std::sqrt(toOutside[i]) : std::sqrt(toInside[i]);
    return result;
}

void BM_DistanceTransformBlend_Baseline(benchmark::State& state) {
    auto const& source = *static_cast<TypedImage<unsigned char> const*>(labelMap().mem());
    std::size_t const sliceSize = std::size_t(kSize) * kSize;
    std::vector<unsigned char> out(source.pointer(), source.pointer() + source.elementCount());
    for (auto _ : state) {
        for (unsigned char label : {1, 2}) {
            std::vector<float> below = signedDistance(source.pointer(), label);
            for (int b = kStep; b < kSize; b += kStep) {
                std::vector<float> above =
                    signedDistance(source.pointer() + std::size_t(b) * sliceSize, label);
                int const a = b - kStep;
                for (int z = a + 1; z < b; ++z) {
                    float const t = float(z - a) / float(kStep);
                    unsigned char* slice = out.data() + std::size_t(z) * sliceSize;
                    for (std::size_t i = 0; i < sliceSize; ++i)
                        if ((1.0f - t) * below[i] + t * above[i] < 0.0f) slice[i] = std::max(slice[i], label);
                }
                below = std::move(above);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_LabelMapInterpolation(benchmark::State& state) {
    for (auto _ : state) {
        LabelMapInterpolationAlgorithm algorithm(&labelMap());
        algorithm.compute();
        if (algorithm.status() != 0) state.SkipWithError("the interpolation failed");
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
    state.counters["threads"] = omp_get_max_threads();
}

BENCHMARK(BM_DistanceTransformBlend_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_LabelMapInterpolation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline =
        reporter.timeOf("BM_DistanceTransformBlend_Baseline/iterations:1/repeats:3/real_time");
    double const algorithm = reporter.timeOf("BM_LabelMapInterpolation/iterations:1/repeats:3/real_time");
    if (baseline > 0.0 && algorithm > 0.0)
        std::printf("interpolation: %.2fx the distance-transform blend's time (goal at most 1)\n",
                    algorithm / baseline);
    benchmark::Shutdown();
    return 0;
}
