// The random walker on a 512 x 512 frame and a 128^3 volume, each with an inside and an outside seed
// blob: one run per linear solver on a single pyramid level and on four levels, at the tolerance
// 1e-5 of the segmentation's default settings. Every run is compared with a single-level conjugate-
// gradient run of the same system measured first in the same process: "speedup" is that run's time
// divided by this one's, "maxDifference" the largest difference of the two probability maps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"

using namespace Kalvenor;

namespace {

/// An image with a bright ball (disk) and a seed image with a blob inside it and one outside.
struct Problem {
    std::shared_ptr<SharedImage> image, labels;
};

Problem makeProblem(bool volume) {
    int const n = volume ? 128 : 512;
    Eigen::Vector3i const size(n, n, volume ? n : 1);
    Eigen::Vector3d const centre = (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
    Eigen::Vector3d outsideCentre = Eigen::Vector3d::Constant(n * 0.15);
    if (!volume) outsideCentre.z() = 0;
    double const radius = n * 0.3, seedRadius = n * 0.04;
    auto intensities = std::make_unique<TypedImage<float>>(size);
    auto seeds = std::make_unique<TypedImage<unsigned char>>(size);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                Eigen::Vector3d const p(x, y, z);
                // A textured background and object, so that weights vary everywhere.
                float const texture = float(((x * 7 + y * 13 + z * 29) % 17) - 8);
                intensities->setValue(((p - centre).norm() < radius ? 200.0f : 40.0f) + texture, x, y, z);
                if ((p - centre).norm() < seedRadius) seeds->setValue(1, x, y, z);
                if ((p - outsideCentre).norm() < seedRadius) seeds->setValue(2, x, y, z);
            }
    return {std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(intensities))),
            std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(seeds)))};
}

Problem const& problem(bool volume) {
    static std::map<bool, Problem> problems;
    auto found = problems.find(volume);
    if (found == problems.end()) found = problems.emplace(volume, makeProblem(volume)).first;
    return found->second;
}

struct Run {
    double milliseconds = 0;
    std::unique_ptr<SharedImageSet> probability;
};

Run run(bool volume, int solverId, int levels) {
    Problem const& p = problem(volume);
    GraphLaplacianAlgorithm solver(p.image.get(), p.labels.get(), nullptr);
    Properties const settings{{"Solver ID", solverId},
                              {"Solver Iterations", 100000},
                              {"Solver Tolerance (Log)", -5},
                              {"Num Levels", levels},
                              {"Min Level", 1},
                              {"Re-Use Solution", true},
                              {"Verbose", false}};
    solver.configure(&settings);
    auto const start = std::chrono::steady_clock::now();
    solver.compute();
    Run result;
    result.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.probability = solver.takeOutput().extractFirstImage(0, 0);
    return result;
}

/// The baseline: a single-level conjugate-gradient run of the same system.
Run const& baseline(bool volume) {
    static std::map<bool, Run> baselines;
    auto found = baselines.find(volume);
    if (found == baselines.end()) found = baselines.emplace(volume, run(volume, 2, 1)).first;
    return found->second;
}

double maxDifference(SharedImageSet const& a, SharedImageSet const& b) {
    auto const& x = static_cast<TypedImage<float> const&>(*a.mem(0));
    auto const& y = static_cast<TypedImage<float> const&>(*b.mem(0));
    double largest = 0;
    for (std::uint64_t i = 0; i < x.elementCount(); ++i)
        largest = std::max(largest, double(std::abs(x.pointer()[i] - y.pointer()[i])));
    return largest;
}

void BM_RandomWalker(benchmark::State& state) {
    bool const volume = state.range(0) != 0;
    int const solverId = int(state.range(1));
    int const levels = int(state.range(2));
    if (volume && solverId <= 1) {
        state.SkipWithError("direct solvers are not run on the volume (Cholesky fill-in of 2M unknowns)");
        return;
    }
    Run const& reference = baseline(volume);
    for (auto _ : state) {
        Run const result = run(volume, solverId, levels);
        state.SetIterationTime(result.milliseconds / 1000.0);
        if (!result.probability || !reference.probability) {
            state.SkipWithError("no result");
            return;
        }
        state.counters["speedup"] = reference.milliseconds / result.milliseconds;
        state.counters["maxDifference"] = maxDifference(*result.probability, *reference.probability);
    }
    state.SetLabel(std::string(volume ? "128^3" : "512^2") + " solver " + std::to_string(solverId) +
                   (levels > 1 ? " multi-level" : " single-level"));
}

}  // namespace

BENCHMARK(BM_RandomWalker)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 4}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
