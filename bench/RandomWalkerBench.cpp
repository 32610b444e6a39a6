// The graph-based segmentation of a 128^3 unsigned 8-bit phantom with its default settings (solver 4,
// tolerance 1e-5, 200 iterations, four pyramid levels) on 8 threads: a sphere with a rod along x,
// Gaussian noise of standard deviation 18, inside seeds in the sphere, outside seeds in the eight
// corners. The same run with a single pyramid level follows. Each configuration runs once untimed
// before it is timed. The process keeps freed memory for reuse, as the executables do.
//
// Baseline in the same run: one sparse matrix-vector product with the level-0 system (the Laplacian
// restricted to the unknown voxels), as the iterative solvers compute it. Counters of a run: its
// phases in milliseconds (graph generation, assembly, solves, mapping back), per pyramid level its
// graph, assembly and solve times ("graphMs_L<level>", "assemblyMs_L<level>", "solveMs_L<level>")
// and the iterations of its solver ("iterations_L<level>") and of the fallback solver when the first one
// missed the tolerance ("fallback_L<level>"), and "converged" (1 when every level's own solver met
// the tolerance). At the end the program prints the whole segmentation as a multiple of the
// baseline (goal: at most 150), how many times faster the four levels are than one (goal: at
// least 5), and what the full-resolution level's solve costs in each run: both solve the same
// system to the same tolerance, the four levels from the coarser levels' result.
//
// With --busy it runs the busy-machine mode of bench/BusyMachine.h instead: the four-level
// segmentation of the phantom, and of a 128 x 96 x 24 volume of an MR frame's size (an ellipsoid
// of 150 in 70, noise of standard deviation 18, seeds as in the phantom), beside busy threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench/BusyMachine.h"
#include "bench/TimesReporter.h"
#include "host/core/log/Log.h"
#include "host/core/util/LargePages.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/solvers/SparseKernels.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacianImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 128;
constexpr int kThreads = 8;

/// The phantom and its seeds, made once.
struct Phantom {
    std::unique_ptr<TypedImage<unsigned char>> image, seeds;
};

Phantom makePhantom() {
    Eigen::Vector3i const size = Eigen::Vector3i::Constant(kSize);
    Phantom phantom;
    phantom.image = std::make_unique<TypedImage<unsigned char>>(size);
    phantom.seeds = std::make_unique<TypedImage<unsigned char>>(size);
    std::mt19937 random(2024);
    std::normal_distribution<double> noise(0.0, 18.0);
    Eigen::Vector3d const centre(64, 64, 64);
    double const radius = 34, rodRadius = 5, seedRadius = 6;
    int const corner = 8;
    auto inCorner = [&](int v) { return v < corner || v >= kSize - corner; };
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                Eigen::Vector3d const p(x, y, z);
                double const fromCentre = (p - centre).norm();
                double const fromAxis = std::hypot(y - centre.y(), z - centre.z());
                bool const object = fromCentre < radius || (x >= 64 && x < 116 && fromAxis < rodRadius);
                double const value = (object ? 150.0 : 70.0) + noise(random);
                phantom.image->setValue((unsigned char)std::clamp(std::lround(value), 0L, 255L), x, y, z);
                if (fromCentre < seedRadius) phantom.seeds->setValue(1, x, y, z);
                if (inCorner(x) && inCorner(y) && inCorner(z)) phantom.seeds->setValue(2, x, y, z);
            }
    return phantom;
}

Phantom const& phantom() {
    static Phantom const made = makePhantom();
    return made;
}

/// A volume of an MR frame's size: an ellipsoid filling half of each axis, inside seeds at its
/// centre, outside seeds in the corners of the first and last slices.
Phantom makeFrame() {
    Eigen::Vector3i const size(128, 96, 24);
    Phantom frame;
    frame.image = std::make_unique<TypedImage<unsigned char>>(size);
    frame.seeds = std::make_unique<TypedImage<unsigned char>>(size);
    std::mt19937 random(2025);
    std::normal_distribution<double> noise(0.0, 18.0);
    Eigen::Array3d const centre = size.cast<double>().array() / 2.0,
                         semiAxes = size.cast<double>().array() / 4.0;
    int const corner = 8;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                Eigen::Array3d const p(x, y, z);
                double const radius = ((p - centre) / semiAxes).matrix().norm();
                double const value = (radius < 1.0 ? 150.0 : 70.0) + noise(random);
                frame.image->setValue((unsigned char)std::clamp(std::lround(value), 0L, 255L), x, y, z);
                if (radius < 0.2) frame.seeds->setValue(1, x, y, z);
                bool const inCorner =
                    (x < corner || x >= size.x() - corner) && (y < corner || y >= size.y() - corner);
                if (inCorner && (z == 0 || z == size.z() - 1)) frame.seeds->setValue(2, x, y, z);
            }
    return frame;
}

Phantom const& frame() {
    static Phantom const made = makeFrame();
    return made;
}

/// The number in a log line after `prefix`, or -1.
double numberAfter(std::string const& text, std::string const& prefix) {
    std::size_t const at = text.find(prefix);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + prefix.size());
}

// Baseline: y = A x with the level-0 system.
void BM_SparseProduct_Baseline(benchmark::State& state) {
    SharedImage image(phantom().image->clone()), labels(phantom().seeds->clone());
    GraphLaplacianImage graph;
    graph.generateGraph(image, labels);
    GraphLaplacianAlgorithm::System const system = GraphLaplacianAlgorithm::assembleSystem(graph);
    SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(system.A);
    Eigen::VectorXf const x = Eigen::VectorXf::Ones(system.b.size());
    Eigen::VectorXf y(system.b.size());
    for (auto _ : state) {
        SparseKernels::multiply(rows, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["unknowns"] = double(system.b.size());
}

/// A segmentation of `source` (the phantom unless given) with `levels` pyramid levels and its own
/// copies of the inputs.
struct PhantomSegmentation {
    explicit PhantomSegmentation(int levels, Phantom const& source = phantom())
        : image(std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(source.image->clone()))),
          labels(std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(source.seeds->clone()))) {
        segmentation.numLevels = levels;
    }

    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
    GraphBasedSegmentation segmentation{image.get(), labels.get(), nullptr};
};

/// The busy-mode work of a four-level segmentation of `source`, quiet.
Bench::BusyWork segmentationWork(std::string name, Phantom const& (*source)()) {
    return {std::move(name), [source] {
                auto run = std::make_shared<PhantomSegmentation>(4, source());
                return std::function<void()>([run] {
                    Log::setGlobalLevel(Log::Warning);
                    run->segmentation.compute();
                });
            }};
}

void BM_Segmentation(benchmark::State& state) {
    int const levels = int(state.range(0));
    int const logLevel = Log::globalLevel();
    {
        // One run first, untimed, so that both configurations find the process's memory in the
        // same state: a run that comes first pays for the first touch of its arrays.
        PhantomSegmentation warmUp(levels);
        Log::setGlobalLevel(Log::Warning);
        warmUp.segmentation.compute();
        Log::setGlobalLevel(logLevel);
    }
    for (auto _ : state) {
        state.PauseTiming();
        PhantomSegmentation run(levels);
        GraphBasedSegmentation& segmentation = run.segmentation;
        Log::setGlobalLevel(Log::Info);
        Log::ScopedCapture log;
        state.ResumeTiming();
        segmentation.compute();
        state.PauseTiming();
        Log::setGlobalLevel(logLevel);
        if (segmentation.status() != 0) {
            state.SkipWithError("the segmentation failed");
            break;
        }
        double graph = 0, assembly = 0, solve = 0, mapping = 0;
        bool converged = true;
        int level = -1;
        std::string solverLine;  // the first solve line of a level is its own solver's
        for (Log::Entry const& entry : log.entries()) {
            std::string const& text = entry.text;
            if (text.rfind("LEVEL ", 0) == 0) {
                level = std::atoi(text.c_str() + 6);
                solverLine.clear();
            }
            double const levelGraph = std::max(0.0, numberAfter(text, "1) Generation of the graph: "));
            double const levelAssembly =
                std::max(0.0, numberAfter(text, "2) Assembly of the linear system: "));
            double const levelSolve = std::max(0.0, numberAfter(text, "3) Resolution of the system: "));
            graph += levelGraph;
            assembly += levelAssembly;
            solve += levelSolve;
            if (level >= 0 && levelSolve > 0)
                state.counters["solveMs_L" + std::to_string(level)] = levelSolve;
            if (level >= 0 && levelGraph > 0)
                state.counters["graphMs_L" + std::to_string(level)] = levelGraph;
            if (level >= 0 && levelAssembly > 0)
                state.counters["assemblyMs_L" + std::to_string(level)] = levelAssembly;
            mapping += std::max(0.0, numberAfter(text, "4) Mapping the result to the label map: "));
            mapping += std::max(0.0, numberAfter(text, "Map to full label map "));
            if (entry.level == Log::Warning && text.find("did not reach the tolerance") != std::string::npos)
                converged = false;
            std::size_t const iterations = text.find(" iterations, relative residual ");
            if (text.rfind("[GraphSegmentation] ", 0) == 0 && iterations != std::string::npos && level >= 0) {
                std::size_t const colon = text.rfind(": ", iterations);
                double const count = std::atof(text.c_str() + colon + 2);
                std::string const key =
                    (solverLine.empty() ? "iterations_L" : "fallback_L") + std::to_string(level);
                state.counters[key] = count;
                solverLine = text;
            }
        }
        state.counters["graphMs"] = graph;
        state.counters["assemblyMs"] = assembly;
        state.counters["solveMs"] = solve;
        state.counters["mapMs"] = mapping;
        state.counters["converged"] = converged ? 1 : 0;
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_SparseProduct_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Segmentation)->Arg(4)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Set up as the executables set themselves up.
    keepFreedMemoryForReuse();
    omp_set_num_threads(kThreads);
    if (Bench::busyModeAsked(argc, argv))
        return Bench::runBusyMode({segmentationWork("random walker 128^3 phantom", phantom),
                                   segmentationWork("random walker 128x96x24 frame", frame)});
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const product = reporter.timeOf("BM_SparseProduct_Baseline/real_time");
    std::string const multiName = "BM_Segmentation/4/iterations:1/real_time";
    std::string const singleName = "BM_Segmentation/1/iterations:1/real_time";
    double const multi = reporter.timeOf(multiName);
    double const single = reporter.timeOf(singleName);
    if (product > 0 && multi > 0)
        std::printf("four levels: %.0f sparse products of level 0 (goal: at most 150)\n", multi / product);
    if (multi > 0 && single > 0)
        std::printf("four levels %.2fx faster than one level (goal: at least 5)\n", single / multi);
    double const multiSolve = reporter.counterOf(multiName, "solveMs_L0");
    double const singleSolve = reporter.counterOf(singleName, "solveMs_L0");
    if (multiSolve > 0 && singleSolve > 0)
        std::printf(
            "level-0 solve: %.0f ms and %.0f iterations with four levels, %.0f ms and %.0f iterations "
            "with one\n",
            multiSolve, reporter.counterOf(multiName, "iterations_L0"), singleSolve,
            reporter.counterOf(singleName, "iterations_L0"));
    benchmark::Shutdown();
    return 0;
}
