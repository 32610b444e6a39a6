// Cost of one mean-field iteration of the convolutional CRF on a 128 x 128 x 32 two-class volume with
// radius 3 and downsampling 2, on all threads: coarse probabilities, messages through the 7 x 7 x 7
// window (the per-voxel kernel K of 16 x 7 x 64 x 64 x 7 x 7 floats, 90 MB), upsampling and the
// update of 0.5 M voxels. The baseline, measured in the same run, is a sum over K on the threads a
// loop over it gets: the
// message step has to stream K once, and the other steps are linear passes, so the goal is at most
// twice the baseline. The ratio is printed at the end.
//
// With --busy it runs the busy-machine mode of bench/BusyMachine.h instead: the whole refinement
// with its default settings (radius 5, downsampling 2, ten iterations) of a 96 x 96 x 24 volume's
// label map, and of 100 frames of 2 x 2 pixels (small enough for the calling thread), beside busy
// threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/BusyMachine.h"
#include "bench/TimesReporter.h"
#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "clustering/ConvolutionalCRFDetail.h"
#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 128, kHeight = 128, kSlices = 32, kClasses = 2;

/// The run's buffers and a kernel computed on a textured image with a bright ball.
struct Scene {
    CRF::Resampler grid{kWidth, kHeight, kSlices, 2};
    CRF::Window window{3, kWidth, kHeight, kSlices};
    CRF::Tensor<4> image{{kSlices, kHeight, kWidth, 1}, nullptr};
    CRF::Tensor<4> unary{{kSlices, kHeight, kWidth, kClasses}, nullptr};
    CRF::Tensor<4> probabilities{{kSlices, kHeight, kWidth, kClasses}, nullptr};
    std::unique_ptr<CRF::MeanField> field;

    Scene() {
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double const r = std::hypot(std::hypot(x - 64.0, y - 60.0), 2.0 * (z - 16.0));
                    bool const inside = r < 40.0;
                    image(z, y, x, 0) = (inside ? 1.5f : -0.5f) + 0.1f * float((x * 7 + y * 13 + z * 3) % 11);
                    // Labels with a few wrong voxels.
                    bool const label = inside != ((x * 31 + y * 17 + z * 7) % 97 == 0);
                    unary(z, y, x, 0) = label ? -1.0f : 1.0f;
                    unary(z, y, x, 1) = label ? 1.0f : -1.0f;
                }
        field = std::make_unique<CRF::MeanField>(grid, window, 1, kClasses, CRF::Settings{},
                                                 CRF::parseLabelCompatibilityString("", kClasses));
        field->computeKernel(image);
        field->initialise(unary, probabilities);
        std::fprintf(stderr, "kernel of %llu floats (%.1f MB)\n",
                     static_cast<unsigned long long>(field->kernel().count()),
                     double(field->kernel().count()) * 4.0 / 1e6);
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void BM_KernelSum_Baseline(benchmark::State& state) {
    CRF::Tensor<6> const& kernel = scene().field->kernel();
    float const* k = kernel.data();
    std::int64_t const n = std::int64_t(kernel.count());
    for (auto _ : state) {
        double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(Threading::ParallelTeam::size(n))
        for (std::int64_t i = 0; i < n; ++i) sum += k[i];
        benchmark::DoNotOptimize(sum);
    }
}

void BM_InnerIteration(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) benchmark::DoNotOptimize(s.field->iterate(s.unary, s.probabilities));
}

BENCHMARK(BM_KernelSum_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InnerIteration)->Unit(benchmark::kMillisecond)->UseRealTime();

/// `frames` frames of `size` with a bright ball, and their label map with a few wrong voxels.
struct Frames {
    std::unique_ptr<SharedImageSet> image = std::make_unique<SharedImageSet>();
    std::unique_ptr<SharedImageSet> labels = std::make_unique<SharedImageSet>();

    Frames(Eigen::Vector3i const& size, int frames) {
        for (int f = 0; f < frames; ++f) {
            auto values = std::make_shared<TypedImage<float>>(ImageDescriptor(Float, size, 1));
            auto label = std::make_shared<TypedImage<unsigned char>>(ImageDescriptor(UnsignedByte, size, 1));
            Eigen::Vector3d const centre = size.cast<double>() / 2.0;
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x) {
                        double const r = (Eigen::Vector3d(x, y, z) - centre).norm();
                        bool const inside = r < 0.35 * size.maxCoeff();
                        values->setValue(float((inside ? 150 : 60) + (x * 7 + y * 13 + z * 3 + f) % 23), x, y,
                                         z);
                        bool const wrong = (x * 31 + y * 17 + z * 7 + f) % 97 == 0;
                        label->setValue((unsigned char)(inside != wrong ? 1 : 0), x, y, z);
                    }
            image->add(std::shared_ptr<Image>(values));
            labels->add(std::shared_ptr<Image>(label));
        }
        labels->setModality(Data::LABEL);
    }
};

/// The busy-mode work of the refinement of `frames` with its default settings.
Bench::BusyWork refinementWork(std::string name, Frames const& frames, bool onCallingThread) {
    return {std::move(name),
            [&frames] {
                auto crf =
                    std::make_shared<ConvolutionalCRFAlgorithm>(frames.image.get(), frames.labels.get());
                return std::function<void()>([crf] {
                    crf->compute();
                    if (crf->status() != 0)
                        std::fprintf(stderr, "the refinement failed: %d\n", crf->status());
                });
            },
            onCallingThread};
}

}  // namespace

int main(int argc, char** argv) {
    if (Bench::busyModeAsked(argc, argv)) {
        Log::setGlobalLevel(Log::Warning);
        Frames const volume(Eigen::Vector3i(96, 96, 24), 1), tiny(Eigen::Vector3i(2, 2, 1), 100);
        return Bench::runBusyMode({refinementWork("CRF 96x96x24, default settings", volume, false),
                                   refinementWork("CRF 100 frames of 2x2", tiny, true)});
    }
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With repetitions, the medians.
    double const baseline = reporter.timeOf("BM_KernelSum_Baseline/real_time");
    double const iteration = reporter.timeOf("BM_InnerIteration/real_time");
    if (baseline > 0.0 && iteration > 0.0)
        std::printf("inner iteration / kernel sum: %.2f (goal: at most 2)\n", iteration / baseline);
    return 0;
}
