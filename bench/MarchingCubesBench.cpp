// Marching cubes on a 256^3 label map holding a sphere or a torus, on all threads, in megavoxels
// per second, against a plain pass that reads every voxel once and counts the labelled ones on the
// same threads. Goal: at least 1,000 Mvoxel/s on the sphere.
//
// Each benchmark reports "Mvoxel/s" and "x plain pass": its time over the plain pass's best time,
// measured in the same run. "cpu ms" is the processor time of all threads per run, which stays
// meaningful on a machine whose other work stretches the wall-clock times.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>

#include "host/core/threading/ParallelTeam.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/MarchingCubes.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr std::int64_t kVoxels = std::int64_t(kSize) * kSize * kSize;

enum Shape { Sphere, Torus };

std::unique_ptr<TypedImage<unsigned char>> labelMap(Shape shape) {
    auto image = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, kSize));
    image->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5), true);
    unsigned char* values = image->pointer();
    double const c = 0.5 * (kSize - 1);
#pragma omp parallel for
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double const dx = x - c, dy = y - c, dz = z - c;
                bool inside = false;
                if (shape == Sphere) {
                    inside = dx * dx + dy * dy + dz * dz <= 100.0 * 100.0;
                } else {
                    // Ring of radius 80 around the z axis, tube radius 30.
                    double const ring = std::sqrt(dx * dx + dy * dy) - 80.0;
                    inside = ring * ring + dz * dz <= 30.0 * 30.0;
                }
                values[(std::size_t(z) * kSize + std::size_t(y)) * kSize + std::size_t(x)] = inside ? 3 : 0;
            }
    return image;
}

TypedImage<unsigned char> const& volume(Shape shape) {
    static auto const sphere = labelMap(Sphere);
    static auto const torus = labelMap(Torus);
    return shape == Sphere ? *sphere : *torus;
}

std::int64_t plainPass(TypedImage<unsigned char> const& image) {
    unsigned char const* values = image.pointer();
    std::int64_t labelled = 0;
#pragma omp parallel for reduction(+ : labelled) num_threads(Threading::ParallelTeam::size(kVoxels))
    for (std::int64_t i = 0; i < kVoxels; ++i) labelled += values[i] > 0;
    return labelled;
}

/// The best of several plain passes over the sphere, in seconds.
double plainPassSeconds() {
    static double const best = [] {
        double fastest = 1e30;
        for (int run = 0; run < 20; ++run) {
            auto const start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(plainPass(volume(Sphere)));
            fastest = std::min(
                fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return fastest;
    }();
    return best;
}

/// Processor time of the whole process (all threads), in seconds.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

void report(benchmark::State& state, double seconds) {
    state.counters["Mvoxel/s"] =
        benchmark::Counter(double(kVoxels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x plain pass"] = seconds / double(state.iterations()) / plainPassSeconds();
    state.counters["threads"] = omp_get_max_threads();
}

void BM_PlainPass(benchmark::State& state) {
    TypedImage<unsigned char> const& image = volume(Sphere);
    double seconds = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plainPass(image));
        double const elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    report(state, seconds);
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MarchingCubes(benchmark::State& state) {
    Shape const shape = Shape(state.range(0));
    TypedImage<unsigned char> const& image = volume(shape);
    plainPassSeconds();
    double seconds = 0.0, cpuSeconds = 0.0;
    int faces = 0;
    for (auto _ : state) {
        double const cpuStart = processSeconds();
        auto const start = std::chrono::steady_clock::now();
        std::unique_ptr<Mesh> mesh = MarchingCubes::computeIsosurface(&image, 0.5f, true);
        double const elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += processSeconds() - cpuStart;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        faces = mesh ? mesh->numberOfFaces() : 0;
        benchmark::DoNotOptimize(mesh);
    }
    report(state, seconds);
    state.counters["faces"] = faces;
    state.counters["cpu ms"] = 1e3 * cpuSeconds / double(state.iterations());
    state.SetLabel(shape == Sphere ? "sphere r=100" : "torus R=80 r=30");
}
BENCHMARK(BM_MarchingCubes)->Arg(Sphere)->Arg(Torus)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
