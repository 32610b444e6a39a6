// The centreline extraction on a vessel phantom of 192 x 128 x 96 voxels of 1 mm, three points
// along a bent tube, with the default settings: computed with every stage and the action map kept
// whole (compute mode 2, the baseline, as when the panel shows the action map) against the default
// mode -1, in which each fast marching stops once its target has its time. The ratio of the two
// and the share of the cropped voxels that the stopped fronts reached are printed at the end; the
// goal is that stopping saves at least a third of the run.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/GlContext.h"
#include "bench/TimesReporter.h"
#include "detection/CenterlineExtractionAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 192, kHeight = 128, kDepth = 96;

/// The axis of the tube at parameter t in [0, 1], in voxels.
Eigen::Vector3d axisAt(double t) {
    return {16.0 + 160.0 * t, 64.0 + 30.0 * std::sin(3.14159265358979 * t), 30.0 + 36.0 * t};
}

/// A float volume: 100 plus 1000 exp(-d^2 / 4.5) at distance d (voxels) from the axis (sampled at
/// 4001 points; the nearest sample in x decides the search window).
std::unique_ptr<SharedImageSet> vessel() {
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(kWidth, kHeight, kDepth));
    image->setSpacing(Eigen::Vector3d::Ones(), true);
    std::vector<Eigen::Vector3d> axis;
    for (int k = 0; k <= 4000; ++k) axis.push_back(axisAt(k / 4000.0));
    for (int z = 0; z < kDepth; ++z)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                double best = 1e300;
                // The axis advances 160 voxels in x over 4000 samples; farther than 12 voxels in x,
                // the intensity is 100 to within a float.
                int const centre = int(std::lround((x - 16.0) / 160.0 * 4000.0));
                for (int k = std::max(0, centre - 300); k <= std::min(4000, centre + 300); ++k)
                    best = std::min(best, (axis[std::size_t(k)] - Eigen::Vector3d(x, y, z)).squaredNorm());
                image->setValue(float(100.0 + 1000.0 * std::exp(-best / 4.5)), x, y, z);
            }
    return std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
}

SharedImageSet& phantom() {
    static std::unique_ptr<SharedImageSet> const set = vessel();
    return *set;
}

double g_reached = 0.0, g_cropped = 0.0;

void run(benchmark::State& state, int mode) {
    SharedImage* frame = phantom().get(0);
    std::vector<Eigen::Vector3d> points;
    for (double t : {0.15, 0.5, 0.85}) points.push_back(frame->pixelToWorld(axisAt(t)));
    for (auto _ : state) {
        CenterlineExtractionAlgorithm algorithm(frame);
        Properties settings;
        settings.setParam("computeMode", mode);
        settings.setParam("Working Resolution", 1.0);
        settings.setParam("Maximum LUT", 5000.0f);
        algorithm.configure(&settings);
        algorithm.setInitPoints(points);
        Log::ScopedCapture capture;
        algorithm.compute();
        if (algorithm.centerline().size() != 20) state.SkipWithError("no centreline");
        if (mode == -1)
            for (Log::Entry const& entry : capture.entries())
                if (unsigned long reached = 0, total = 0;
                    std::sscanf(entry.text.c_str(), "The fast marching reached %lu of %lu", &reached,
                                &total) == 2) {
                    g_reached += double(reached);
                    g_cropped += double(total);
                }
        delete algorithm.retrieveProbability();
        delete algorithm.retrieveActionMap();
    }
}

void BM_CenterlineWholeActionMap_Baseline(benchmark::State& state) {
    run(state, 2);
}

void BM_CenterlineStoppedAtTargets(benchmark::State& state) {
    run(state, -1);
}

BENCHMARK(BM_CenterlineWholeActionMap_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CenterlineStoppedAtTargets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (!Bench::haveGlContext()) return 1;
    Log::setGlobalLevel(Log::Debug);
    phantom();
    benchmark::Initialize(&argc, argv);
    Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const whole = reporter.timeOf("BM_CenterlineWholeActionMap_Baseline/iterations:3/real_time");
    double const stopped = reporter.timeOf("BM_CenterlineStoppedAtTargets/iterations:3/real_time");
    if (whole > 0.0 && stopped > 0.0)
        std::printf(
            "stopped at the targets / whole action map: %.2f (goal: at most 0.67); the stopped fronts "
            "reached %.0f%% of the cropped voxels\n",
            stopped / whole, g_cropped > 0.0 ? 100.0 * g_reached / g_cropped : 0.0);
    benchmark::Shutdown();
    return 0;
}
