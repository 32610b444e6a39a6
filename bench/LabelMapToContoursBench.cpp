// Label map to contours on 256 frames of 256 x 256 pixels holding 50 labels (balls of a 256^3
// volume cut into frames), all 50 labels traced in every frame, on one thread.
//
// Baseline in the same run: the whole-frame tracing of each label and frame, the way a per-label
// tracer such as scikit-image's find_contours works (a whole-frame mask of the label, then the
// marching squares over every cell), with this library's tracer and without splines. The program
// prints how many times faster the algorithm (splines included, frames not rewritten) is than that
// baseline (goal: 2x), and the time of the whole run that also rewrites the frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/TimesReporter.h"
#include "contours/LabelMapToContoursAlgorithm.h"
#include "contours/MarchingSquares.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

namespace {

// One value sets the frame width, the frame height and the number of frames, so the balls live in
// a cube and frame indices run from 0 to 255.
constexpr int kSize = 256;
// Label values run from 1 to this count and are stored in unsigned 8-bit pixels with 0 as
// background, so it can't exceed 255.
constexpr int kLabels = 50;

std::unique_ptr<SharedImageSet> makeLabelMap() {
    std::vector<std::shared_ptr<Image>> frames;
    // The fixed seed makes every call build the same balls, so the maps rebuilt for the rewrite
    // benchmark equal the shared one.
    std::mt19937 random(41);
    struct Ball {
        double x, y, z, r;
    };
    std::vector<Ball> balls;
    // A ball may stick out of the volume: a centre at 20 with a radius of 39 reaches -19, so some
    // labels can touch the frame edges.
    std::uniform_real_distribution<double> centre(20.0, kSize - 20.0), radius(8.0, 40.0);
    for (int k = 0; k < kLabels; ++k)
        balls.push_back({centre(random), centre(random), centre(random), radius(random)});
    auto set = std::make_unique<SharedImageSet>();
    for (int z = 0; z < kSize; ++z) {
        auto frame = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, 1));
        frame->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.0), true);
        // Balls are painted in label order, so where two overlap the higher label replaces the
        // lower one.
        for (int k = 0; k < kLabels; ++k) {
            Ball const& b = balls[std::size_t(k)];
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    if ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z) <= b.r * b.r)
                        frame->setValue((unsigned char)(k + 1), x, y);
        }
        set->add(std::static_pointer_cast<Image>(frame));
    }
    set->setModality(Data::LABEL);
    return set;
}

// Built on the first call and then shared. Both callers fetch it before their timing loop, which
// keeps the construction out of the measured time.
SharedImageSet& labelMap() {
    static std::unique_ptr<SharedImageSet> const set = makeLabelMap();
    return *set;
}

std::vector<unsigned char> allLabels() {
    std::vector<unsigned char> labels;
    for (int k = 1; k <= kLabels; ++k) labels.push_back((unsigned char)k);
    return labels;
}

void BM_WholeFrameTracing_Baseline(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    // The mask has a margin of one pixel on each side, 258 x 258 in all, so that a label touching
    // the frame edge still has background beyond it and its outline can close there.
    std::size_t const padded = std::size_t(kSize + 2) * std::size_t(kSize + 2);
    std::vector<unsigned char> mask(padded);
    std::size_t polylineCount = 0;
    for (auto _ : state) {
        // Reset in each pass, so the counter reports the polylines of one pass over the volume,
        // not a running sum.
        polylineCount = 0;
        for (int f = 0; f < labels.size(); ++f) {
            auto const& pixels = *static_cast<TypedImage<unsigned char> const*>(labels.get(f)->mem());
            for (int label = 1; label <= kLabels; ++label) {
                std::fill(mask.begin(), mask.end(), 0);
                // Pixel (0, 0) lands at index 1 * 258 + 1 = 259. The margin is not written here
                // and keeps the zeros of the fill.
                for (int y = 0; y < kSize; ++y)
                    for (int x = 0; x < kSize; ++x)
                        mask[std::size_t(y + 1) * (kSize + 2) + std::size_t(x + 1)] =
                            pixels.pointer()[std::size_t(y) * kSize + std::size_t(x)] == label;
                std::vector<MarchingSquares::Polyline> polylines;
                // The level 0.5 lies halfway between the mask's 0 and 1, and 0.8 repeats the
                // in-plane spacing given to the frames.
                MarchingSquares().run(mask.data(), kSize + 2, kSize + 2, 0.5, polylines, {0.0, 0.0},
                                      {0.8, 0.8});
                polylineCount += polylines.size();
            }
        }
    }
    state.counters["polylines"] = double(polylineCount);
}

void BM_Algorithm_ContoursOnly(benchmark::State& state) {
    SharedImageSet& labels = labelMap();
    std::size_t count = 0;
    for (auto _ : state) {
        LabelMapToContoursAlgorithm algorithm(&labels);
        // Calls the tracing step directly instead of compute(), so the shared map can serve every
        // repetition.
        count = algorithm.createContoursFromLabelMap(labels, {0, kSize - 1}, allLabels()).size();
    }
    state.counters["contours"] = double(count);
}

void BM_Algorithm_WithRewrite(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) {
        // compute() rewrites the frames, so each iteration needs a fresh map; the pause leaves its
        // construction out of the time.
        state.PauseTiming();
        std::unique_ptr<SharedImageSet> labels = makeLabelMap();
        state.ResumeTiming();
        LabelMapToContoursAlgorithm algorithm(labels.get());
        algorithm.labelValues.setValue(allLabels());
        // One name for each entry of the label values, hence the same count.
        algorithm.labelNames.setValue(std::vector<std::string>(kLabels, "label"));
        algorithm.framesBegin.setValue(0);
        algorithm.framesEnd.setValue(kSize - 1);
        algorithm.compute();
        count = algorithm.takeContours().size();
    }
    state.counters["contours"] = double(count);
}

// The iteration and repetition counts become part of the reported name, so changing them here
// means changing the strings looked up in main.
BENCHMARK(BM_WholeFrameTracing_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Algorithm_ContoursOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Algorithm_WithRewrite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_WholeFrameTracing_Baseline/iterations:1/repeats:3/real_time");
    double const contours = reporter.timeOf("BM_Algorithm_ContoursOnly/iterations:1/repeats:3/real_time");
    double const rewrite = reporter.timeOf("BM_Algorithm_WithRewrite/iterations:1/repeats:3/real_time");
    // Baseline over algorithm, so higher is better: 200 ms against 80 ms prints 2.50x. The check
    // also avoids dividing by zero.
    if (baseline > 0.0 && contours > 0.0)
        std::printf("contours: %.2fx faster than whole-frame tracing per label (goal 2x)\n",
                    baseline / contours);
    // The ratio is the other way round here, so lower is better: 300 ms against 200 ms prints
    // 1.50x.
    if (baseline > 0.0 && rewrite > 0.0)
        std::printf("with the frames rewritten: %.2fx the whole-frame tracing's time\n", rewrite / baseline);
    benchmark::Shutdown();
    return 0;
}
