// Adding many fiducials to the fiducial panel one by one (as an import of a long point list does),
// with one display update at the end: 10,000 against a baseline of 1,000 measured in the same run.
// Linear work gives a ratio of about 10; the goal is at most 15. The panel sits in an offscreen
// window with a real display, so every circle joins the view group's views.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/TimesReporter.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/PointCloud.h"
#include "tests/fiducials/FiducialPanelFixture.h"

using namespace Kalvenor;
using namespace Kalvenor::FiducialTesting;

namespace {

void BM_AddFiducials(benchmark::State& state) {
    int const count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<PanelScene<>>();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i)
            scene->panel->addFiducial({Eigen::Vector3d(0.1 * (i % 100), 0.1 * (i / 100), 0.01 * i), 1.5});
        scene->window.display()->update();
        state.PauseTiming();
        if (scene->panel->cloud()->numberOfPoints() != count) state.SkipWithError("fiducials were lost");
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["fiducials"] = count;
}

// Argument: the number of fiducials; 1,000 is the baseline.
BENCHMARK(BM_AddFiducials)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Log::setGlobalLevel(Log::Warning);
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const baseline = reporter.timeOf("BM_AddFiducials/1000/min_time:1.000/real_time");
    double const large = reporter.timeOf("BM_AddFiducials/10000/min_time:1.000/real_time");
    if (baseline > 0.0 && large > 0.0)
        std::printf("adding 10000 fiducials takes %.1fx the time of 1000 (goal at most 15x)\n",
                    large / baseline);
    benchmark::Shutdown();
    return 0;
}
