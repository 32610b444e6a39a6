// Global fiducial detection in a 512 x 512 x 200 unsigned 16-bit volume holding twenty markers of
// 6 mm, with all threads against the same detection on one thread, measured in the same run. The
// slice scan, which takes most of the time, runs one slice per thread; the refinement of the
// candidates after it one seed per thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/TimesReporter.h"
#include "fiducials/FiducialExtractionAlgorithm.h"
#include "host/core/log/Log.h"
#include "tests/fiducials/FiducialPhantom.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialTesting;

namespace {

constexpr int kMarkers = 20;

/// The volume, made once: markers spread over the whole volume, four per row of a 5 x 4 grid in x
/// and y, one every 9 slices in z (so that every thread's block of slices holds some).
struct Scene {
    Scene() {
        options.dims = {512, 512, 200};
        options.spacing = {0.8, 0.8, 1.0};
        options.noise = 0;
        for (int i = 0; i < kMarkers; ++i) {
            Eigen::Vector3d const voxel(60.3 + 95.0 * (i % 5), 70.6 + 120.0 * (i / 5 % 4), 10.4 + 9.1 * i);
            spheres.push_back({pixelToWorld(options, voxel), 3.0});
        }
        set = phantom(spheres, options);
    }
    PhantomOptions options;
    std::vector<Sphere> spheres;
    std::unique_ptr<SharedImageSet> set;
};

Scene const& scene() {
    static Scene const instance;
    return instance;
}

/// How many of the markers the run found (within 0.5 mm).
int markersFound(std::vector<FiducialExtractionAlgorithm::Fiducial> const& fiducials) {
    int found = 0;
    for (Sphere const& sphere : scene().spheres)
        for (auto const& f : fiducials)
            if ((f.center - sphere.center).norm() < 0.5) {
                ++found;
                break;
            }
    return found;
}

void BM_FiducialDetection(benchmark::State& state) {
    int const threads = state.range(0) > 0 ? int(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(threads);
    Log::setGlobalLevel(Log::Warning);  // no timing lines on the console
    FiducialExtractionAlgorithm algorithm(scene().set->get(0), FiducialExtractionAlgorithm::Mode3D);
    // One run before the timing: each thread's first slices make its buffers, which a single timed
    // iteration (the one-thread case) would otherwise count.
    algorithm.compute();
    for (auto _ : state) {
        algorithm.compute();
        benchmark::DoNotOptimize(algorithm.fiducials.data());
    }
    int const found = markersFound(algorithm.fiducials);
    if (algorithm.status() != 0 || found != kMarkers) state.SkipWithError("the detection missed markers");
    state.counters["markers"] = found;
    state.counters["threads"] = threads;
    omp_set_num_threads(omp_get_num_procs());
}

// Argument: the thread count; 1 is the baseline, 0 all processors.
BENCHMARK(BM_FiducialDetection)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scene();  // build the volume before the timing starts
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int const threads = omp_get_num_procs();
    double const one = reporter.timeOf("BM_FiducialDetection/1/min_time:2.000/real_time");
    double const all = reporter.timeOf("BM_FiducialDetection/0/min_time:2.000/real_time");
    if (one > 0.0 && all > 0.0)
        std::printf("fiducial detection: %d threads %.2fx faster than one thread (goal %.1fx)\n", threads,
                    one / all, 0.7 * threads);
    benchmark::Shutdown();
    return 0;
}
