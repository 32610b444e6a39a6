// The labeling tool's flood fill (`Seg::floodFill`, row by row) on a 2048 x 2048 frame and a 256^3
// volume, each holding one large connected region of the seed value: a disc (ball) of radius 0.45
// times the size with 10 % of its pixels set to another value, so that runs are short and the
// region winds. Baseline in the same run: a plain breadth-first fill with a visited bitmap and the
// same neighbourhood (4 in 2D; in 3D the 4 in-slice neighbours in the slice and the slices above and
// below), written here.
//
// Counters: "Mvox/s" is the region's voxels per second; "peak_bytes" is the most memory the fill
// held at once beyond the frame itself (counted by this program's operator new), measured in one
// extra run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <queue>
#include <random>
#include <vector>

#include "labeling/FloodFill.h"

namespace {

std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

// Every allocation of the program is counted; a header in front of each block keeps its size.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    std::size_t const now = g_inUse.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - 16;
    g_inUse.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using namespace Kalvenor;

constexpr unsigned char kSeed = 0;
constexpr unsigned char kLabel = 7;

struct Scene {
    Eigen::Vector3i dims;
    std::vector<unsigned char> values;
    Eigen::Vector3i seed;
    std::size_t region = 0;  // voxels the fill writes
};

Scene makeScene(Eigen::Vector3i const& dims) {
    Scene scene{dims, std::vector<unsigned char>(std::size_t(dims.prod()), 1), dims / 2, 0};
    if (dims.z() == 1) scene.seed.z() = 0;
    double const radius = 0.45 * dims.x();
    std::mt19937 random(11);
    std::bernoulli_distribution hole(0.1);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                Eigen::Vector3d const d(x - dims.x() / 2.0, y - dims.y() / 2.0,
                                        dims.z() == 1 ? 0.0 : z - dims.z() / 2.0);
                if (d.norm() <= radius && !hole(random))
                    scene.values[(std::size_t(z) * dims.y() + y) * std::size_t(dims.x()) + x] = kSeed;
            }
    scene.values[(std::size_t(scene.seed.z()) * dims.y() + scene.seed.y()) * std::size_t(dims.x()) +
                 scene.seed.x()] = kSeed;
    std::vector<unsigned char> probe = scene.values;
    scene.region = Seg::floodFill(probe.data(), dims, scene.seed, kLabel);
    return scene;
}

Scene const& frame2D() {
    static Scene const scene = makeScene({2048, 2048, 1});
    return scene;
}

Scene const& volume3D() {
    static Scene const scene = makeScene({256, 256, 256});
    return scene;
}

/// Breadth-first fill: a queue of linear indices, each marked in the visited bitmap when queued.
std::size_t breadthFirstFill(unsigned char* values, Eigen::Vector3i const& dims, Eigen::Vector3i const& seed,
                             unsigned char value) {
    std::size_t const w = std::size_t(dims.x()), h = std::size_t(dims.y()), d = std::size_t(dims.z());
    std::size_t const start = (std::size_t(seed.z()) * h + std::size_t(seed.y())) * w + std::size_t(seed.x());
    unsigned char const seedValue = values[start];
    if (seedValue == value) return 0;
    std::vector<bool> visited(w * h * d, false);
    std::queue<std::uint32_t> queue;
    queue.push(std::uint32_t(start));
    visited[start] = true;
    bool const volume = d > 1;
    std::size_t written = 0;
    while (!queue.empty()) {
        std::size_t const i = queue.front();
        queue.pop();
        values[i] = value;
        ++written;
        std::size_t const x = i % w, y = (i / w) % h, z = i / (w * h);
        auto visit = [&](std::size_t nx, std::size_t ny, std::size_t nz) {
            std::size_t const n = (nz * h + ny) * w + nx;
            if (!visited[n] && values[n] == seedValue) {
                visited[n] = true;
                queue.push(std::uint32_t(n));
            }
        };
        for (std::size_t nz = (volume && z > 0) ? z - 1 : z; nz <= (volume && z + 1 < d ? z + 1 : z); ++nz) {
            if (x > 0) visit(x - 1, y, nz);
            if (x + 1 < w) visit(x + 1, y, nz);
            if (y > 0) visit(x, y - 1, nz);
            if (y + 1 < h) visit(x, y + 1, nz);
        }
    }
    return written;
}

using Fill = std::size_t (*)(unsigned char*, Eigen::Vector3i const&, Eigen::Vector3i const&, unsigned char);

void run(benchmark::State& state, Scene const& scene, Fill fill) {
    std::vector<unsigned char> work = scene.values;
    // Memory held beyond the frame, in one run outside the timing.
    std::size_t const before = g_inUse.load();
    g_peak.store(before);
    if (fill(work.data(), scene.dims, scene.seed, kLabel) != scene.region)
        state.SkipWithError("wrong region");
    std::size_t const peak = g_peak.load() - before;
    for (auto _ : state) {
        state.PauseTiming();
        work = scene.values;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fill(work.data(), scene.dims, scene.seed, kLabel));
    }
    state.counters["Mvox/s"] = benchmark::Counter(double(scene.region) * double(state.iterations()) / 1e6,
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_bytes"] = double(peak);
    state.counters["region_vox"] = double(scene.region);
}

void BM_BaselineFill_2048x2048(benchmark::State& state) {
    run(state, frame2D(), &breadthFirstFill);
}
void BM_FloodFill_2048x2048(benchmark::State& state) {
    run(state, frame2D(), &Seg::floodFill);
}
void BM_BaselineFill_256Cubed(benchmark::State& state) {
    run(state, volume3D(), &breadthFirstFill);
}
void BM_FloodFill_256Cubed(benchmark::State& state) {
    run(state, volume3D(), &Seg::floodFill);
}

BENCHMARK(BM_BaselineFill_2048x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodFill_2048x2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineFill_256Cubed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodFill_256Cubed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
