// The brain vessel segmentation of two 192^3 MR phantoms (a ramp, and the same ramp plus bright
// tubes inside and outside a brain sphere of radius 70) with its brain label map, all threads, on
// the GPU (Mesa's llvmpipe under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1). Baseline in the same run:
// the diffusion step alone (50 steps at strength 0.5 with the 0.5 unsharp mask, as the run sets it)
// on the same difference volume, waiting for the GPU. At the end the program prints the whole run's
// time as a multiple of the baseline, next to the goal of at most 1.5 x: the 50 diffusion steps
// dominate, the mask preparation is a few linear passes and one mesh.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/GlContext.h"
#include "bench/TimesReporter.h"
#include "detection/BrainVesselSegmentationAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/image/GlImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 192;

struct Scene {
    std::unique_ptr<SharedImageSet> first, second, brain;
    /// The second volume minus the first inside the brain sphere: the baseline's input.
    std::unique_ptr<TypedImage<float>> difference;

    Scene() {
        Eigen::Vector3i const dims(kSize, kSize, kSize);
        auto a = std::make_unique<TypedImage<unsigned short>>(dims);
        auto b = std::make_unique<TypedImage<unsigned short>>(dims);
        auto m = std::make_unique<TypedImage<unsigned char>>(dims);
        difference = std::make_unique<TypedImage<float>>(dims);
        double const c = kSize / 2.0;
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    auto const ramp = static_cast<unsigned short>(300 + x + y + z);
                    // Tubes along x every 16 voxels in y and z, radius 2.
                    double const ty = std::fmod(y + 8.0, 16.0) - 8.0, tz = std::fmod(z + 8.0, 16.0) - 8.0;
                    bool const tube = std::hypot(ty, tz) <= 2.0;
                    bool const inBrain =
                        std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) <= 70.0;
                    a->setValue(ramp, x, y, z);
                    b->setValue(static_cast<unsigned short>(ramp + (tube ? 150 : 0)), x, y, z);
                    m->setValue(inBrain ? 1 : 0, x, y, z);
                    difference->setValue(inBrain && tube ? 150.0f : 0.0f, x, y, z);
                }
        first = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(a)));
        second = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(b)));
        brain = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(m)));
        first->setModality(3);
        second->setModality(3);
        brain->setModality(8);
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void BM_Diffusion_Baseline(benchmark::State& state) {
    Scene& s = scene();
    auto const [low, high] = s.difference->valueRange();
    GlImage input(*s.difference);
    GlImage output(s.difference->descriptor());
    GlAnisotropicDiffusionFilter filter;
    filter.setIterations(50);
    filter.setContrast(0.5 * (high - low));
    filter.setSharpenKernelSize(3, 0.5);
    filter.setAvoidGlDriverTimeout(true);
    for (auto _ : state) {
        if (!filter.apply(input, output)) state.SkipWithError("the diffusion failed");
        GL::Context::functions()->glFinish();
    }
}

void BM_BrainVesselSegmentation(benchmark::State& state) {
    Scene& s = scene();
    BrainVesselSegmentationAlgorithm algorithm(s.first.get(), s.second.get(), s.brain.get(), nullptr);
    for (auto _ : state) {
        algorithm.compute();
        if (algorithm.status() != 0) state.SkipWithError("the vessel segmentation failed");
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
}

BENCHMARK(BM_Diffusion_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BrainVesselSegmentation)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (!Bench::haveGlContext()) return 1;
    benchmark::Initialize(&argc, argv);
    Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_Diffusion_Baseline/iterations:1/repeats:3/real_time");
    double const run = reporter.timeOf("BM_BrainVesselSegmentation/iterations:1/repeats:3/real_time");
    if (baseline > 0.0 && run > 0.0)
        std::printf("brain vessel segmentation: %.2fx the diffusion alone (goal: at most 1.5x)\n",
                    run / baseline);
    benchmark::Shutdown();
    return 0;
}
