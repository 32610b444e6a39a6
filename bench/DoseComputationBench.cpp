// The dose computation on a 128^3 CT phantom (air around a body of fat and soft tissue with two lungs
// and a spine) under a source volume of unsigned 16-bit activity, with five 9 x 9 x 9 kernels, on the
// GPU (Mesa's llvmpipe under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1). Baseline in the same run: the
// five GPU convolutions alone (same kernels, same source texture, waiting for the GPU). At the end the
// program prints the whole run's time as a multiple of the baseline, next to the goal of at most
// 1.3 x: a convolution costs 729 multiply-adds per voxel, the rest of the run a few linear passes.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/GlContext.h"
#include "bench/TimesReporter.h"
#include "fiducials/DoseComputationAlgorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/filter/GlConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 128;
constexpr int kKernelSize = 9;
char const* const kTissues[] = {"air", "lung", "fat", "tissue", "bone"};

/// Hounsfield units of the phantom at a voxel.
double phantomHu(int x, int y, int z) {
    double const cx = (x - kSize / 2) / 50.0, cy = (y - kSize / 2) / 40.0;
    double const body = cx * cx + cy * cy;
    if (body > 1.0) return -1000.0;
    if (body > 0.8) return -100.0;                                        // fat under the skin
    if (std::hypot(x - kSize / 2, y - kSize / 2 - 25) < 8) return 700.0;  // spine
    if (std::hypot(std::abs(x - kSize / 2) - 24, y - kSize / 2 + 5) < 16 && z > 20 && z < 110) return -700.0;
    return 40.0;
}

struct Scene {
    std::filesystem::path kernels = std::filesystem::temp_directory_path() / "kalvenor-dose-bench";
    std::unique_ptr<SharedImageSet> ct;
    std::unique_ptr<SharedImageSet> source;

    Scene() {
        Eigen::Vector3i const dims(kSize, kSize, kSize);
        auto hu = std::make_unique<TypedImage<short>>(dims);
        auto activity = std::make_unique<TypedImage<unsigned short>>(dims);
        for (int z = 0; z < kSize; ++z)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    hu->setValue(short(phantomHu(x, y, z)), x, y, z);
                    double const r2 = std::pow(x - 70, 2) + std::pow(y - 60, 2) + std::pow(z - 64, 2);
                    activity->setValue((unsigned short)(1000.0 * std::exp(-r2 / 200.0)), x, y, z);
                }
        ct = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(hu)));
        ct->setModality(Data::CT);
        source = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(activity)));
        source->setModality(6);

        // Kernels falling off with distance, weighing less in denser tissue; each sums to about 1.
        std::filesystem::create_directories(kernels);
        for (int k = 0; k < 5; ++k) {
            auto kernel = std::make_unique<TypedImage<float>>(Eigen::Vector3i::Constant(kKernelSize));
            double const falloff = 1.0 + k;
            double sum = 0.0;
            for (int pass = 0; pass < 2; ++pass)
                for (int z = 0; z < kKernelSize; ++z)
                    for (int y = 0; y < kKernelSize; ++y)
                        for (int x = 0; x < kKernelSize; ++x) {
                            double const d2 = std::pow(x - 4, 2) + std::pow(y - 4, 2) + std::pow(z - 4, 2);
                            double const w = std::exp(-d2 / (2.0 * falloff));
                            if (pass == 0)
                                sum += w;
                            else
                                kernel->setValue(float(w / sum), x, y, z);
                        }
            SharedImageSet set(std::shared_ptr<Image>(std::move(kernel)));
            MetaImage::save(set, (kernels / (std::string(kTissues[k]) + ".mhd")).string());
        }
    }
    ~Scene() { std::filesystem::remove_all(kernels); }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void BM_FiveConvolutions_Baseline(benchmark::State& state) {
    Scene& s = scene();
    auto input = std::dynamic_pointer_cast<GlImage>(s.source->get(0)->gl());
    GlImage output(s.source->img(0)->descriptor());
    std::vector<std::unique_ptr<GlConvolutionFilter>> filters;
    for (char const* tissue : kTissues) {
        auto kernel = MetaImage::loadSharedImage((s.kernels / (std::string(tissue) + ".mhd")).string());
        filters.push_back(std::make_unique<GlConvolutionFilter>());
        filters.back()->setKernel(*kernel->mem());
        filters.back()->sampler().setWrap(33069);
    }
    for (auto _ : state) {
        for (auto& filter : filters) filter->compute(*input, output);
        GL::Context::functions()->glFinish();
    }
}

void BM_DoseComputation(benchmark::State& state) {
    Scene& s = scene();
    DoseComputationAlgorithm algorithm(s.ct.get(), s.source.get());
    Properties settings{{"kernelsDirectory", s.kernels.string()}};
    algorithm.configure(&settings);
    for (auto _ : state) {
        algorithm.compute();
        if (algorithm.status() != 0) state.SkipWithError("the dose computation failed");
        benchmark::DoNotOptimize(algorithm.takeOutput());
    }
}

BENCHMARK(BM_FiveConvolutions_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_DoseComputation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (!Bench::haveGlContext()) return 1;
    benchmark::Initialize(&argc, argv);
    Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_FiveConvolutions_Baseline/iterations:1/repeats:3/real_time");
    double const dose = reporter.timeOf("BM_DoseComputation/iterations:1/repeats:3/real_time");
    if (baseline > 0.0 && dose > 0.0)
        std::printf("dose computation: %.2fx the five convolutions alone (goal: at most 1.3x)\n",
                    dose / baseline);
    benchmark::Shutdown();
    return 0;
}
