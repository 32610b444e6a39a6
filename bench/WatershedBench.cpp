// Seeded watershed on one thread: a 256^3 volume and a 2048 x 2048 frame of smooth 8-bit intensity
// with two seed blobs, against plain passes over the same voxels measured in the same run (a copy of
// the label bytes, and a pass that reads every voxel's face neighbours as the flooding does), and for
// the volume against the plain loops that stand in for the vector code.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "seg/tools/Watershed.h"

using namespace Kalvenor;

namespace {

using Bytes = TypedImage<unsigned char>;

Eigen::Vector3i const kVolume(256, 256, 256);
Eigen::Vector3i const kFrame(2048, 2048, 1);

/// Smooth hills and valleys over the whole range 0..255.
std::unique_ptr<Bytes> smoothIntensity(Eigen::Vector3i const& size) {
    auto image = std::make_unique<Bytes>(size);
    double const scale = 2.0 * M_PI / double(size.x());
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                double const v = std::sin(1.5 * scale * x) * std::cos(2.0 * scale * y) +
                                 (size.z() > 1 ? 0.5 * std::sin(1.0 * scale * z + 0.3) : 0.0);
                image->setValue(static_cast<unsigned char>(std::clamp(127.5 + 85.0 * v, 0.0, 255.0)), x, y,
                                z);
            }
    return image;
}

/// Label 1 in a ball around a quarter of the extent, label 2 around three quarters.
std::unique_ptr<Bytes> twoSeedBlobs(Eigen::Vector3i const& size) {
    auto seeds = std::make_unique<Bytes>(size);
    int const radius = 6;
    for (int label = 1; label <= 2; ++label) {
        Eigen::Vector3i const centre = (size * (2 * label - 1)) / 4;
        for (int z = std::max(0, centre.z() - radius); z <= std::min(size.z() - 1, centre.z() + radius); ++z)
            for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
                for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
                    Eigen::Vector3i const d = Eigen::Vector3i(x, y, size.z() > 1 ? z : centre.z()) - centre;
                    if (d.squaredNorm() <= radius * radius)
                        seeds->setValue(static_cast<unsigned char>(label), x, y, z);
                }
    }
    return seeds;
}

void setVoxelRate(benchmark::State& state, Eigen::Vector3i const& size) {
    double const voxels = double(size.x()) * size.y() * size.z();
    state.counters["Mvoxel/s"] =
        benchmark::Counter(voxels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void runWatershed(benchmark::State& state, Eigen::Vector3i const& size, Watershed::Kernel kernel) {
    omp_set_num_threads(1);
    auto const source = smoothIntensity(size);
    auto const seeds = twoSeedBlobs(size);
    Bytes labels(*seeds);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(seeds->pointer(), seeds->pointer() + seeds->elementCount(), labels.pointer());
        state.ResumeTiming();
        bool const done = Watershed::run(*source, labels, nullptr, {0, 0, 0}, {0, 0, 0}, kernel);
        benchmark::DoNotOptimize(done);
        benchmark::ClobberMemory();
    }
    if (labels.value(0, 0, 0) == 0) state.SkipWithError("the flooding left voxels unlabelled");
    setVoxelRate(state, size);
}

void BM_Watershed(benchmark::State& state, Eigen::Vector3i size) {
    runWatershed(state, size, Watershed::Kernel::Automatic);
}

/// The plain loops, where the vector code would flood the volume: the gain of the vector code.
void BM_WatershedPortable(benchmark::State& state, Eigen::Vector3i size) {
    runWatershed(state, size, Watershed::Kernel::Portable);
}

/// A copy of the label bytes: the least any pass over the voxels costs.
void BM_CopyVoxels(benchmark::State& state, Eigen::Vector3i size) {
    auto const seeds = twoSeedBlobs(size);
    Bytes labels(size);
    for (auto _ : state) {
        std::copy(seeds->pointer(), seeds->pointer() + seeds->elementCount(), labels.pointer());
        benchmark::ClobberMemory();
    }
    setVoxelRate(state, size);
}

/// Every interior voxel reads its face neighbours and keeps the largest difference: the reads of one
/// flooding step, without its queue.
void BM_NeighbourPass(benchmark::State& state, Eigen::Vector3i size) {
    auto const source = smoothIntensity(size);
    Bytes gradient(size);
    int const w = size.x(), slice = size.x() * size.y();
    bool const volume = size.z() > 1;
    unsigned char const* s = source->pointer();
    unsigned char* out = gradient.pointer();
    for (auto _ : state) {
        for (int z = volume ? 1 : 0; z < (volume ? size.z() - 1 : 1); ++z)
            for (int y = 1; y < size.y() - 1; ++y)
                for (int x = 1; x < w - 1; ++x) {
                    std::int64_t const p = (std::int64_t(z) * size.y() + y) * w + x;
                    int m = std::max(std::abs(s[p] - s[p - 1]), std::abs(s[p] - s[p + 1]));
                    m = std::max(m, std::max(std::abs(s[p] - s[p - w]), std::abs(s[p] - s[p + w])));
                    if (volume)
                        m = std::max(m,
                                     std::max(std::abs(s[p] - s[p - slice]), std::abs(s[p] - s[p + slice])));
                    out[p] = static_cast<unsigned char>(m);
                }
        benchmark::ClobberMemory();
    }
    setVoxelRate(state, size);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Watershed, volume256, kVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WatershedPortable, volume256, kVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NeighbourPass, volume256, kVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyVoxels, volume256, kVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Watershed, frame2048, kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NeighbourPass, frame2048, kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyVoxels, frame2048, kFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
