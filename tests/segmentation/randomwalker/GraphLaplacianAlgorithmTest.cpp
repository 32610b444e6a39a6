#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/testing/AllocationProbe.h"
#include "segmentation/randomwalker/GraphLaplacian.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacianImage.h"
#include "segmentation/randomwalker/GraphLaplacianSuperpixels.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// An image and a seed image for the solver, kept alive together.
struct Problem {
    std::shared_ptr<SharedImage> image, labels;
    std::unique_ptr<GraphLaplacianAlgorithm> solver;

    Problem(std::unique_ptr<TypedImage<float>> intensities,
            std::unique_ptr<TypedImage<unsigned char>> seedImage)
        : image(frameOf(std::move(intensities), nonIdentityMatrix(1))),
          labels(frameOf(std::move(seedImage), nonIdentityMatrix(1))),
          solver(std::make_unique<GraphLaplacianAlgorithm>(image.get(), labels.get(), nullptr)) {}

    void configure(Properties const& settings) { solver->configure(&settings); }

    /// Runs and returns the probability image, or null.
    std::unique_ptr<SharedImageSet> run() {
        solver->compute();
        return solver->takeOutput().extractFirstImage(0, 0);
    }

    /// `run` with the log open to level-2 messages, for a capture made before to collect them.
    std::unique_ptr<SharedImageSet> runLogged() {
        int const logLevel = Log::globalLevel();
        Log::setGlobalLevel(Log::Info);
        auto result = run();
        Log::setGlobalLevel(logLevel);
        return result;
    }
};

/// The 20 x 20 dark image with a bright 6 x 6 square over pixels 7 .. 12.
std::unique_ptr<TypedImage<float>> squareImage() {
    return typedImage<float>({20, 20, 1}, [](int x, int y, int, int) {
        return x >= 7 && x <= 12 && y >= 7 && y <= 12 ? 200.0 : 10.0;
    });
}

std::unique_ptr<TypedImage<unsigned char>> squareSeeds() {
    return seeds({20, 20, 1}, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}});
}

float valueAt(SharedImageSet const& set, int x, int y, int z = 0) {
    return static_cast<TypedImage<float> const&>(*set.mem(0)).value(x, y, z);
}

}  // namespace

// A uniform row, inside seed on the left, outside seed on the right: the walker's probability
// falls linearly.
TEST(GraphLaplacianAlgorithm, UniformRowInterpolatesLinearly) {
    Problem problem(typedImage<float>({5, 1, 1}, [](int, int, int, int) { return 3.0; }),
                    seeds({5, 1, 1}, {{{0, 0, 0}, 1}, {{4, 0, 0}, 2}}));
    problem.configure(Properties{{"Verbose", false}, {"Solver ID", 1}});
    auto result = problem.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(problem.solver->status(), 0);
    EXPECT_EQ(result->name(), "Probability");
    float const expected[5] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(valueAt(*result, x, 0), expected[x], 1e-6f) << x;
    EXPECT_TRUE(problem.solver->takeOutput().extractAll().empty());
}

// Every solver finds the same probabilities on the square fixture.
TEST(GraphLaplacianAlgorithm, EverySolverAgrees) {
    std::unique_ptr<SharedImageSet> reference;
    for (int id = 0; id < 8; ++id) {
        Problem problem(squareImage(), squareSeeds());
        problem.configure(Properties{{"Verbose", false},
                                     {"Solver ID", id},
                                     {"Solver Iterations", 2000},
                                     {"Solver Tolerance (Log)", -7}});
        auto result = problem.run();
        ASSERT_TRUE(result) << "solver " << id;
        if (!reference) {
            reference = std::move(result);
            continue;
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                EXPECT_NEAR(valueAt(*result, x, y), valueAt(*reference, x, y), 1e-3f) << "solver " << id;
    }
    EXPECT_GT(valueAt(*reference, 12, 12), 0.99f);
    EXPECT_LT(valueAt(*reference, 13, 12), 0.01f);
}

// The memory estimate grows with the pixels of the level solved: four times as much for a frame
// twice as wide and high, about a quarter at the next coarser level (the probability image of the
// seeds' grid stays); a superpixel graph counts its superpixels' system, not the pixels'. (The
// command-line test of the memory need measures it against what runs take.)
TEST(GraphLaplacianAlgorithm, MemoryEstimation) {
    auto problem = [](int size) {
        return Problem(typedImage<float>({size, size, 1}, [](int, int, int, int) { return 0.0; }),
                       seeds({size, size, 1}, {}));
    };
    Problem small = problem(100), large = problem(200);
    Properties const levels{{"Num Levels", 2}};
    small.configure(levels);
    large.configure(levels);
    double const fine = double(small.solver->memoryEstimation(1));
    EXPECT_NEAR(double(large.solver->memoryEstimation(1)) / fine, 4.0, 0.2);
    EXPECT_LT(double(small.solver->memoryEstimation(2)), fine / 3);
    EXPECT_GT(double(small.solver->memoryEstimation(2)), fine / 5);
    small.configure(Properties{{"Graph Type", 1}, {"Superpixels Number", 1000}});
    EXPECT_LT(double(small.solver->memoryEstimation(1)), fine / 2);
    GraphLaplacianAlgorithm empty(nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.memoryEstimation(1), 0u);
}

// The need a run states counts the coarser pyramid levels it holds while it solves (of the image,
// the seeds, the prior and the probabilities): a run on four levels states more than the same run on
// one by at least what its peak grows by, and by at most half as much again. The pyramids are images
// taken with operator new, which the suite's allocation probe counts; the linear algebra takes its
// buffers from the C allocator, which the probe does not see, and holds as much in both runs (the
// finest level is solved last, its system the largest). A run beforehand makes what the process
// makes only once, which neither measured run should count.
TEST(GraphLaplacianAlgorithm, StatedNeedGrowsWithThePyramidAsThePeakDoes) {
    Eigen::Vector3i const size(48, 48, 24);
    auto ball = [](int x, int y, int z, int) {
        return (Eigen::Vector3d(x, y, 2 * z) - Eigen::Vector3d(24, 24, 24)).norm() < 15.0 ? 200.0 : 10.0;
    };
    auto image = frameOf(typedImage<float>(size, ball));
    auto prior = frameOf(
        typedImage<float>(size, [&](int x, int y, int z, int c) { return ball(x, y, z, c) / 200.0; }));
    auto labels = frameOf(seeds(size, {{{24, 24, 12}, 1}, {{0, 0, 0}, 2}, {{47, 47, 23}, 2}}));
    // One thread whatever the machine's load: per-thread buffers are the same in both runs.
    Threading::ParallelTeam::Fixed const team(1);
    GraphLaplacianAlgorithm(image.get(), labels.get(), prior.get()).compute();
    std::uint64_t need[2] = {}, peak[2] = {};
    int const levels[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        GraphLaplacianAlgorithm solver(image.get(), labels.get(), prior.get());
        Properties const settings{{"Verbose", false}, {"Num Levels", levels[k]}, {"Prior Weight", 0.5f}};
        solver.configure(&settings);
        need[k] = solver.memoryEstimation(1);
        {
            Testing::AllocationProbe const probe;
            solver.compute();
            peak[k] = probe.peakBytes();
        }
        EXPECT_EQ(solver.status(), 0) << levels[k] << " levels";
    }
    ASSERT_GT(peak[1], peak[0]);
    std::uint64_t const grown = peak[1] - peak[0];
    EXPECT_LE(grown, need[1] - need[0]);
    EXPECT_LE(double(need[1] - need[0]), 1.5 * double(grown));
}

// An unknown solver fails the run instead of handing out the seeds as probabilities.
TEST(GraphLaplacianAlgorithm, UnknownSolverFailsTheRun) {
    for (int id : {8, -1}) {
        Problem problem(squareImage(), squareSeeds());
        problem.configure(Properties{{"Verbose", false}, {"Solver ID", id}});
        Log::ScopedCapture log;
        EXPECT_FALSE(problem.run());
        EXPECT_EQ(problem.solver->status(), 2);
        EXPECT_TRUE(log.contains("Incorrect solver ID", Log::Error));
    }
}

// Without both labels on any level the run fails with the level message.
TEST(GraphLaplacianAlgorithm, OnlyInsideSeedsGiveNoResult) {
    Problem problem(squareImage(), seeds({20, 20, 1}, {{{9, 9, 0}, 1}}));
    problem.configure(Properties{{"Verbose", false}, {"Num Levels", 3}});
    Log::ScopedCapture log;
    EXPECT_FALSE(problem.run());
    EXPECT_EQ(problem.solver->status(), 1);
    EXPECT_TRUE(log.contains("The minimum level is too high - no seeds were available", Log::Error));
}

// Coarse to fine: solved levels and the size of the result.
TEST(GraphLaplacianAlgorithm, LevelsAndPropagation) {
    auto blockSeeds = [] {
        auto image = seeds({16, 16, 1}, {});
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                if (x >= 6 && x <= 9 && y >= 6 && y <= 9) image->setValue(1, x, y);
                if (x < 2 || x > 13) image->setValue(2, x, y);
            }
        return image;
    };
    auto intensities = [] {
        return typedImage<float>({16, 16, 1}, [](int x, int, int, int) { return x > 3 && x < 12 ? 100 : 0; });
    };
    struct Case {
        int levels, minLevel;
        bool propagate;
        int width;
    };
    for (Case const& c :
         {Case{3, 2, true, 16}, Case{3, 3, false, 4}, Case{3, 2, false, 16}, Case{1, 1, true, 16}}) {
        Problem problem(intensities(), blockSeeds());
        Log::setGlobalLevel(0);
        Log::ScopedCapture log;
        problem.configure(Properties{{"Num Levels", c.levels},
                                     {"Min Level", c.minLevel},
                                     {"Propagate Up", c.propagate},
                                     {"Solver ID", 1}});
        auto result = problem.run();
        Log::setGlobalLevel(2);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->mem(0)->width(), c.width);
        EXPECT_EQ(log.count("LEVEL "), c.levels - c.minLevel + 1);
        int const x = c.width * 7 / 16;
        EXPECT_GT(valueAt(*result, x, x), 0.9f) << c.levels << " " << c.minLevel;
    }
}

// Coarse to fine with "Re-Use Solution": every finer level starts from the coarser result carried
// down (a guess of its own length, not the coarser level's vector), and the result is the full
// level's solution, not the coarse one enlarged: it matches a direct single-level solve.
TEST(GraphLaplacianAlgorithm, MultiLevelRunMatchesTheSingleLevelSolve) {
    // A textured disk, so that the levels' graphs differ and an enlarged coarse result would show.
    auto intensities = [] {
        return typedImage<float>({32, 32, 1}, [](int x, int y, int, int) {
            double const inside = (x - 16) * (x - 16) + (y - 15) * (y - 15) < 100 ? 200.0 : 40.0;
            return inside + double((x * 7 + y * 13) % 17);
        });
    };
    auto blobs = [] {
        return seeds({32, 32, 1}, {{{15, 15, 0}, 1},
                                   {{16, 15, 0}, 1},
                                   {{15, 16, 0}, 1},
                                   {{16, 16, 0}, 1},
                                   {{4, 4, 0}, 2},
                                   {{5, 4, 0}, 2},
                                   {{4, 5, 0}, 2},
                                   {{5, 5, 0}, 2}});
    };
    Problem single(intensities(), blobs());
    single.configure(Properties{{"Verbose", false}, {"Solver ID", 1}});
    auto reference = single.run();
    ASSERT_TRUE(reference);

    // The direct solver ignores the guess and must give the single-level values exactly; conjugate
    // gradients start from it and stop at their tolerance.
    for (auto [solverId, tolerance] : {std::pair{1, 1e-5f}, std::pair{2, 1e-3f}}) {
        Problem multi(intensities(), blobs());
        multi.configure(Properties{{"Verbose", true},
                                   {"Solver ID", solverId},
                                   {"Solver Iterations", 10000},
                                   {"Solver Tolerance (Log)", -7},
                                   {"Num Levels", 3},
                                   {"Re-Use Solution", true}});
        Log::ScopedCapture log;
        auto result = multi.runLogged();
        ASSERT_TRUE(result) << solverId;
        EXPECT_EQ(multi.solver->status(), 0);
        std::vector<std::string> unknowns, reused;
        for (Log::Entry const& entry : log.entries()) {
            std::string const& text = entry.text;
            std::size_t const slash = text.find("labelled pixels / "), end = text.find(" unknowns");
            if (slash != std::string::npos && end != std::string::npos)
                unknowns.push_back(text.substr(slash + 18, end - slash - 18));
            if (text.rfind("Re-using previous solution (", 0) == 0) reused.push_back(text);
        }
        ASSERT_EQ(unknowns.size(), 3u) << solverId;
        ASSERT_EQ(reused.size(), 2u) << solverId;
        for (std::size_t level = 1; level < 3; ++level)
            EXPECT_EQ(reused[level - 1],
                      "Re-using previous solution (" + unknowns[level] + " / " + unknowns[level] + ")");
        ASSERT_EQ(result->mem(0)->width(), 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                EXPECT_NEAR(valueAt(*result, x, y), valueAt(*reference, x, y), tolerance)
                    << "solver " << solverId << " at " << x << " " << y;
    }
}

// Seeds too thin for the coarse levels: those are skipped and the full level is solved.
TEST(GraphLaplacianAlgorithm, ThinSeedsFallBackToFinerLevels) {
    Problem problem(squareImage(), squareSeeds());
    problem.configure(Properties{{"Verbose", true}, {"Num Levels", 3}, {"Min Level", 2}});
    Log::ScopedCapture log;
    auto result = problem.run();
    ASSERT_TRUE(result);
    EXPECT_GE(log.count("Not enough seeds at this level - Skipping"), 2);
    EXPECT_GT(valueAt(*result, 9, 9), 0.99f);
}

// The graph follows "Graph Type": a superpixel graph is replaced by a pixel graph, an attenuation
// pixel graph already is one.
TEST(GraphLaplacianAlgorithm, GraphTypeSelectsTheGraph) {
    Problem problem(squareImage(), squareSeeds());
    problem.configure(Properties{{"Graph Type", 1}});
    EXPECT_NE(dynamic_cast<GraphLaplacianSuperpixels*>(problem.solver->graph()), nullptr);
    problem.configure(Properties{{"Graph Type", 0}});
    EXPECT_NE(dynamic_cast<GraphLaplacianImage*>(problem.solver->graph()), nullptr);
    problem.configure(Properties{{"Graph Type", 2}});
    GraphLaplacian* attenuation = problem.solver->graph();
    EXPECT_NE(dynamic_cast<GraphLaplacianImageAttenuation*>(attenuation), nullptr);
    problem.configure(Properties{{"Graph Type", 0}, {"Active Label", 5}, {"Adaptiveness", 7.0}});
    EXPECT_EQ(problem.solver->graph(), attenuation);
    EXPECT_EQ(attenuation->activeLabel.value(), 5);
    Properties written;
    problem.solver->configuration(&written);
    EXPECT_TRUE(written.contains("Solver Tolerance (Log)"));
    EXPECT_TRUE(written.contains("Horizontal penalty"));
}

// A prior of full weight pulls the undecided middle of a uniform row towards itself.
TEST(GraphLaplacianAlgorithm, PriorPullsTowardsItself) {
    auto image = frameOf(typedImage<float>({9, 1, 1}, [](int, int, int, int) { return 1.0; }));
    auto labels = frameOf(seeds({9, 1, 1}, {{{0, 0, 0}, 1}, {{8, 0, 0}, 2}}));
    auto prior =
        frameOf(typedImage<float>({9, 1, 1}, [](int x, int, int, int) { return x >= 4 ? 1.0 : 0.0; }));
    GraphLaplacianAlgorithm withPrior(image.get(), labels.get(), prior.get());
    Properties const settings{{"Verbose", false}, {"Solver ID", 1}, {"Prior Weight", 10000.0f}};
    withPrior.configure(&settings);
    withPrior.compute();
    auto result = withPrior.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(result);
    EXPECT_GT(valueAt(*result, 5, 0), 0.375f + 0.05f);  // 0.375 without the prior
}

namespace {

/// The ramp of intensity 10 x on a 32 x 24 image, inside seeds in column 3 and outside seeds in
/// column 28: an easy system on which iterative solvers stopped far from the answer they reported.
std::unique_ptr<TypedImage<float>> ramp() {
    return typedImage<float>({32, 24, 1}, [](int x, int, int, int) { return 10.0 * x; });
}

std::unique_ptr<TypedImage<unsigned char>> rampSeeds() {
    return typedImage<unsigned char>({32, 24, 1}, [](int x, int, int, int) {
        return x == 3 ? 1 : x == 28 ? 2 : 0;
    });
}

/// The exact probabilities of the ramp: a single level solved by the Cholesky factorisation in
/// double precision (the x-edges weigh 1e-5, the y-edges 1: single precision loses digits).
std::unique_ptr<SharedImageSet> exactRamp() {
    Problem exact(ramp(), rampSeeds());
    exact.configure(Properties{{"Verbose", false}, {"Solver ID", 1}});
    return exact.run();
}

}  // namespace

/// ||b - A x|| / ||b|| of the full-resolution system (the graph's last level) for the probabilities
/// of `result`, and the part of it that rounding x to single precision may leave.
std::pair<double, double> residualOf(GraphLaplacianAlgorithm const& solver, SharedImageSet const& result) {
    GraphLaplacian const& graph = *solver.graph();
    GraphLaplacianAlgorithm::System const system = GraphLaplacianAlgorithm::assembleSystem(graph);
    auto const& values = static_cast<TypedImage<float> const&>(*result.mem(0));
    Eigen::VectorXd x(system.b.size());
    for (long k = 0; k < x.size(); ++k) x[k] = values.pointer()[graph.unknownNodes[std::size_t(k)]];
    Eigen::SparseMatrix<double> const A = system.A.cast<double>();
    Eigen::VectorXd const b = system.b.cast<double>();
    Eigen::SparseMatrix<double> const magnitudes = A.cwiseAbs();
    double const rounding = std::numeric_limits<float>::epsilon() * (magnitudes * x.cwiseAbs()).norm();
    return {(A * x - b).norm() / b.norm(), rounding / b.norm()};
}

// Every solver, on four levels at the tolerance 1e-5, hands out probabilities whose residual meets
// the tolerance, within 1e-3 of the exact ones. The x-edges of the ramp weigh 1e-5 against 1 for the
// y-edges: a solver working in single precision may stop where its residual lies within what
// rounding to single precision allows, a few hundredths from the solution, and is then solved again
// in double precision.
TEST(GraphLaplacianAlgorithm, EverySolverMeetsTheToleranceOnFourLevels) {
    auto reference = exactRamp();
    ASSERT_TRUE(reference);
    EXPECT_NEAR(valueAt(*reference, 8, 12), 0.729f, 0.001f);
    EXPECT_NEAR(valueAt(*reference, 12, 12), 0.548f, 0.001f);
    for (int id = 0; id < 8; ++id) {
        Problem problem(ramp(), rampSeeds());
        problem.configure(Properties{{"Verbose", false},
                                     {"Solver ID", id},
                                     {"Solver Iterations", 200},
                                     {"Solver Tolerance (Log)", -5},
                                     {"Num Levels", 4},
                                     {"Re-Use Solution", true}});
        auto result = problem.run();
        ASSERT_TRUE(result) << "solver " << id;
        auto const [residual, rounding] = residualOf(*problem.solver, *result);
        EXPECT_LE(residual, 1e-5 + rounding) << "solver " << id;
        float largest = 0.0f;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                largest = std::max(largest, std::abs(valueAt(*result, x, y) - valueAt(*reference, x, y)));
        EXPECT_LT(largest, 1e-3f) << "solver " << id;
    }
}

// A solver that stops above its tolerance does not hand its vector out: the level is solved
// again by conjugate gradients in double precision, with a warning naming both solvers, and the
// verbose log gives each solve's iterations and relative residual. (A textured image of more
// unknowns than the multigrid solves directly, so that one iteration does not suffice.)
TEST(GraphLaplacianAlgorithm, AMissedToleranceIsSolvedAgain) {
    auto texture = [] {
        return typedImage<float>({96, 64, 1},
                                 [](int x, int y, int, int) { return double((x * 7 + y * 13) % 17); });
    };
    auto twoColumns = [] {
        return typedImage<unsigned char>({96, 64, 1}, [](int x, int, int, int) {
            return x == 3 ? 1 : x == 90 ? 2 : 0;
        });
    };
    Problem exact(texture(), twoColumns());
    exact.configure(Properties{{"Verbose", false}, {"Solver ID", 1}});
    auto reference = exact.run();
    ASSERT_TRUE(reference);
    Problem problem(texture(), twoColumns());
    problem.configure(Properties{{"Verbose", true},
                                 {"Solver ID", 4},
                                 {"Solver Iterations", 1},
                                 {"Solver Tolerance (Log)", -6},
                                 {"Num Levels", 1}});
    Log::ScopedCapture log;
    auto result = problem.runLogged();
    ASSERT_TRUE(result);
    EXPECT_EQ(problem.solver->status(), 0);
    EXPECT_EQ(log.count("[Eigen] BiCGSTAB did not reach the tolerance 1e-06", Log::Warning), 1);
    EXPECT_TRUE(log.contains("solving again with [Multigrid] CG-Double", Log::Warning));
    EXPECT_EQ(log.count("[GraphSegmentation] [Eigen] BiCGSTAB: 1 iterations, relative residual ", Log::Info),
              1);
    EXPECT_EQ(log.count("[GraphSegmentation] [Multigrid] CG-Double: ", Log::Info), 1);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) EXPECT_NEAR(valueAt(*result, x, y), valueAt(*reference, x, y), 1e-4f);
}

// A tolerance below what single precision can hold: the double-precision solve meets it, and only
// rounding its solution to single precision leaves more. The solution is kept, and a warning names
// the tolerance and the residual reached.
TEST(GraphLaplacianAlgorithm, ASolutionKeptAboveTheToleranceIsNamedInAWarning) {
    Problem problem(ramp(), rampSeeds());
    problem.configure(
        Properties{{"Verbose", false}, {"Solver ID", 4}, {"Solver Tolerance (Log)", -12}, {"Num Levels", 1}});
    Log::ScopedCapture log;
    auto result = problem.runLogged();
    ASSERT_TRUE(result);
    EXPECT_EQ(problem.solver->status(), 0);
    std::string kept;
    for (Log::Entry const& entry : log.entries())
        if (entry.level == Log::Warning && entry.text.find("above the tolerance 1e-12") != std::string::npos)
            kept = entry.text;
    ASSERT_FALSE(kept.empty()) << "no warning names the tolerance";
    // "<solver> stopped at relative residual R, above the tolerance 1e-12; ...": R is above it.
    std::size_t const at = kept.find("relative residual ");
    ASSERT_NE(at, std::string::npos) << kept;
    double const reached = std::atof(kept.c_str() + at + 18);
    EXPECT_GT(reached, 1e-12) << kept;
    EXPECT_LT(reached, 1e-4) << kept;
    EXPECT_EQ(log.count("", Log::Error), 0);
}

// A previous solution that already solves the system is the start of the next solve: a second run
// with the same seeds re-uses it, makes no iteration and finds the same probabilities. (The start falls back
// to the plain one only when the previous solution's residual is the larger.)
TEST(GraphLaplacianAlgorithm, AnExactPreviousSolutionIsKept) {
    Problem problem(ramp(), rampSeeds());
    problem.configure(Properties{{"Verbose", true},
                                 {"Solver ID", 4},
                                 {"Solver Tolerance (Log)", -6},
                                 {"Num Levels", 1},
                                 {"Re-Use Solution", true}});
    auto first = problem.run();
    ASSERT_TRUE(first);
    Log::ScopedCapture log;
    auto second = problem.runLogged();
    ASSERT_TRUE(second);
    EXPECT_TRUE(log.contains("Re-using previous solution (", Log::Info));
    EXPECT_FALSE(log.contains("Previous solution not used", Log::Info));
    EXPECT_EQ(log.count("[GraphSegmentation] [Eigen] BiCGSTAB: 0 iterations, relative residual ", Log::Info),
              1);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) EXPECT_NEAR(valueAt(*second, x, y), valueAt(*first, x, y), 1e-3f);
}

// The verbose log's "Residual : " is the norm of A x - b of the level's system for the x handed
// out. A tolerance of 10 keeps the start, x = b, which on a uniform row of three unknowns leaves
// b - A b = (-w, w, 0) for b = (w, 0, 0): neither 0 nor the norm of b, A x or b + A x.
TEST(GraphLaplacianAlgorithm, LoggedResidualIsThatOfTheSolution) {
    Problem problem(typedImage<float>({5, 1, 1}, [](int, int, int, int) { return 3.0; }),
                    seeds({5, 1, 1}, {{{0, 0, 0}, 1}, {{4, 0, 0}, 2}}));
    problem.configure(
        Properties{{"Verbose", true}, {"Solver ID", 4}, {"Solver Tolerance (Log)", 1}, {"Num Levels", 1}});
    Log::ScopedCapture log;
    auto result = problem.runLogged();
    ASSERT_TRUE(result);
    double logged = -1.0;
    for (Log::Entry const& entry : log.entries())
        if (entry.text.rfind("Residual : ", 0) == 0) logged = std::atof(entry.text.c_str() + 11);
    GraphLaplacian const& graph = *problem.solver->graph();
    GraphLaplacianAlgorithm::System const system = GraphLaplacianAlgorithm::assembleSystem(graph);
    Eigen::VectorXd const x = graph.generateVectorFromImage(*result->get(0)).cast<double>();
    Eigen::VectorXd const b = system.b.cast<double>();
    ASSERT_EQ(x.size(), 3);
    EXPECT_NEAR(x(0), b(0), 1e-6);
    double const expected = (system.A.cast<double>() * x - b).norm();
    EXPECT_NEAR(expected, std::sqrt(2.0) * b(0), 1e-4);
    EXPECT_NEAR(logged, expected, 1e-5 * expected);
}

// A system that no solver can solve (a prior holding NaN) fails the run with an error instead of
// handing out what the solvers left.
TEST(GraphLaplacianAlgorithm, UnsolvableSystemFailsTheRun) {
    auto image = frameOf(ramp());
    auto labels = frameOf(rampSeeds());
    auto prior = frameOf(typedImage<float>({32, 24, 1}, [](int x, int y, int, int) {
        return x == 10 && y == 5 ? std::numeric_limits<double>::quiet_NaN() : 0.5;
    }));
    GraphLaplacianAlgorithm solver(image.get(), labels.get(), prior.get());
    Properties const settings{{"Verbose", false}, {"Solver ID", 2}, {"Prior Weight", 100.0f}};
    solver.configure(&settings);
    Log::ScopedCapture log;
    solver.compute();
    EXPECT_EQ(solver.status(), 1);
    EXPECT_TRUE(solver.takeOutput().extractAll().empty());
    EXPECT_TRUE(log.contains("The linear solver found no solution", Log::Error));
}

// "Prior Weight" 10000 puts 1 on the diagonal and the prior, scaled to a largest value of 1, on the
// right-hand side: on a uniform row with seeds at both ends the three unknowns solve the 3 x 3
// system below.
TEST(GraphLaplacianAlgorithm, PriorIsScaledToAMaximumOfOne) {
    auto image = frameOf(typedImage<float>({5, 1, 1}, [](int, int, int, int) { return 1.0; }));
    auto labels = frameOf(seeds({5, 1, 1}, {{{0, 0, 0}, 1}, {{4, 0, 0}, 2}}));
    double const priorValues[5] = {0.0, 2.0, 4.0, 1.0, 0.0};
    auto prior = frameOf(typedImage<float>({5, 1, 1}, [&](int x, int, int, int) { return priorValues[x]; }));
    GraphLaplacianAlgorithm solver(image.get(), labels.get(), prior.get());
    Properties const settings{{"Verbose", false}, {"Solver ID", 1}, {"Prior Weight", 10000.0f}};
    solver.configure(&settings);
    solver.compute();
    auto result = solver.takeOutput().extractFirstImage(0, 0);
    ASSERT_TRUE(result);
    double const w = 1.0 + 1e-5;  // every edge of a uniform image
    Eigen::Matrix3d A;
    A << 2 * w + 1, -w, 0, -w, 2 * w + 1, -w, 0, -w, 2 * w + 1;
    Eigen::Vector3d const b(w + 0.5, 1.0, 0.25);
    Eigen::Vector3d const expected = A.lu().solve(b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(valueAt(*result, k + 1, 0), expected[k], 1e-5) << k;
}

// Levels beyond what the image holds: the estimate of a level coarser than the image is 0 (not a
// division by an overflowed factor), a level below 1 is level 1, and runs at the extremes of
// "Min Level" solve the coarsest and the finest level.
TEST(GraphLaplacianAlgorithm, ExtremeLevelsAreTheImagesOwn) {
    Problem estimate(typedImage<float>({100, 100, 1}, [](int, int, int, int) { return 0.0; }),
                     seeds({100, 100, 1}, {}));
    int const largest = std::numeric_limits<int>::max(), smallest = std::numeric_limits<int>::min();
    // A level beyond the pyramid's is solved at its coarsest level, and estimated so.
    estimate.configure(Properties{{"Num Levels", 3}});
    for (int level : {101, 2'600'000, largest})
        EXPECT_EQ(estimate.solver->memoryEstimation(level), estimate.solver->memoryEstimation(3)) << level;
    EXPECT_LT(estimate.solver->memoryEstimation(3), estimate.solver->memoryEstimation(1));
    EXPECT_EQ(estimate.solver->memoryEstimation(smallest), estimate.solver->memoryEstimation(1));
    EXPECT_EQ(estimate.solver->memoryEstimation(0), estimate.solver->memoryEstimation(1));

    struct Case {
        int minLevel, width;
    };
    for (Case const& c : {Case{largest, 4}, Case{smallest, 16}}) {
        // Seed blocks of 4 x 4 pixels keep a pixel at the coarsest of the three levels.
        auto blocks = seeds({16, 16, 1}, {});
        for (int y = 4; y < 8; ++y)
            for (int x = 0; x < 4; ++x) {
                blocks->setValue(1, x, y);
                blocks->setValue(2, x + 12, y);
            }
        Problem problem(typedImage<float>({16, 16, 1}, [](int x, int, int, int) { return x < 8 ? 100 : 0; }),
                        std::move(blocks));
        problem.configure(Properties{{"Verbose", true},
                                     {"Num Levels", 3},
                                     {"Min Level", c.minLevel},
                                     {"Propagate Up", false},
                                     {"Solver ID", 1}});
        auto result = problem.run();
        ASSERT_TRUE(result) << c.minLevel;
        EXPECT_EQ(problem.solver->status(), 0);
        EXPECT_EQ(result->mem(0)->width(), c.width) << c.minLevel;
    }
}

// "Solver Iterations" 2^31 - 1 with a tolerance of 0 (no solve meets it) is bounded work: every
// solver, the fallback included, makes at most as many iterations as its level has unknowns, and
// the run still hands out the probabilities (the residual check accepts what rounding leaves).
TEST(GraphLaplacianAlgorithm, IterationsAreBoundedByTheUnknowns) {
    auto reference = exactRamp();
    ASSERT_TRUE(reference);
    for (int id = 0; id < 8; ++id) {
        Problem problem(ramp(), rampSeeds());
        problem.configure(Properties{{"Verbose", true},
                                     {"Solver ID", id},
                                     {"Solver Iterations", std::numeric_limits<int>::max()},
                                     {"Solver Tolerance (Log)", std::numeric_limits<int>::min()},
                                     {"Num Levels", 2},
                                     {"Re-Use Solution", true}});
        Log::ScopedCapture log;
        auto result = problem.runLogged();
        ASSERT_TRUE(result) << "solver " << id;
        EXPECT_EQ(problem.solver->status(), 0) << "solver " << id;
        int solves = 0;
        for (Log::Entry const& entry : log.entries()) {
            if (entry.category != "Solvers" || entry.level != Log::Info) continue;
            // "NAME: N unknowns, K iterations, error E, T ms"
            std::size_t const at = entry.text.find(": ");
            ASSERT_NE(at, std::string::npos) << entry.text;
            long unknowns = -1, iterations = -1;
            ASSERT_EQ(std::sscanf(entry.text.c_str() + at + 2, "%ld unknowns, %ld iterations", &unknowns,
                                  &iterations),
                      2)
                << entry.text;
            EXPECT_LE(iterations, unknowns) << "solver " << id << ": " << entry.text;
            ++solves;
        }
        EXPECT_GE(solves, 1) << "solver " << id;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                EXPECT_NEAR(valueAt(*result, x, y), valueAt(*reference, x, y),
                            id == 1 || id == 4 ? 1e-3f : 0.1f)
                    << "solver " << id << " at " << x << ", " << y;
    }
}

namespace {

/// Cancels its run as soon as the first linear solve ends, and counts the solves begun.
class CancelAfterTheFirstSolve : public Progress {
public:
    void addTask(Task* task) override {
        Progress::addTask(task);
        if (task->text() == "Solving the linear system...") ++solves;
    }
    void removeTask(Task const* task) override {
        if (task->text() == "Solving the linear system...") cancel();
        Progress::removeTask(task);
    }
    int solves = 0;
};

/// Cancels its run when the solver's set-up has reported its first step done, and records whether the
/// solve then iterated.
class CancelDuringTheSetUp : public Progress {
public:
    void updateTask(Task const* task) override {
        if (task->text() == "Setting up the linear solver...") {
            ++setUpReports;
            if (task->currentStep() > 0 && task->currentStep() < task->numSteps()) cancel();
        }
        if (task->text() == "Solving the linear system..." && task->currentStep() > 0) iterated = true;
    }
    int setUpReports = 0;
    bool iterated = false;
};

}  // namespace

// A run cancelled during a level's solve stops before the next level. A direct solver never asks
// whether to go on, so the check before each level alone stops it: after the coarsest of three
// levels no other level is solved, and the run ends as one that solved nothing.
TEST(GraphLaplacianAlgorithm, CancellingStopsBeforeTheNextLevel) {
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        // Seed blocks of 4 x 4 pixels, which every level of three keeps.
        auto seedImage = typedImage<unsigned char>({32, 32, 1}, [](int x, int y, int, int) {
            bool const inside = x >= 14 && x < 18 && y >= 14 && y < 18;
            bool const outside = (x < 4 && y < 4) || (x >= 28 && y >= 28);
            return inside ? 1.0 : outside ? 2.0 : 0.0;
        });
        Problem problem(typedImage<float>({32, 32, 1},
                                          [](int x, int y, int, int) {
                                              return x >= 12 && x < 20 && y >= 12 && y < 20 ? 200.0 : 10.0;
                                          }),
                        std::move(seedImage));
        // A tolerance every direct solve meets: no second, iterative solve, which would notice.
        problem.configure(Properties{
            {"Verbose", false}, {"Solver ID", id}, {"Num Levels", 3}, {"Solver Tolerance (Log)", -4}});
        CancelAfterTheFirstSolve progress;
        problem.solver->setProgress(&progress);
        Log::ScopedCapture log;
        EXPECT_EQ(problem.run(), nullptr);
        EXPECT_EQ(problem.solver->status(), 1000);
        EXPECT_EQ(progress.solves, 1) << "levels were solved after the run was cancelled";
        EXPECT_EQ(problem.solver->graph()->laplacian.rows(), 8 * 8) << "a finer level's graph was built";

        // Not cancelled, all three levels are solved.
        problem.solver->setProgress(nullptr);
        EXPECT_NE(problem.run(), nullptr);
        EXPECT_EQ(problem.solver->status(), 0);
    }
}

// The iterative solver's set-up reports its steps in a task of its own; a run cancelled there stops
// before the solver's first iteration, as a run that solved nothing.
TEST(GraphLaplacianAlgorithm, CancellingDuringTheSolversSetUpStopsBeforeItsFirstIteration) {
    Problem problem(typedImage<float>({64, 64, 1},
                                      [](int x, int y, int, int) {
                                          return std::hypot(x - 32.0, y - 32.0) < 16.0 ? 200.0 : 10.0;
                                      }),
                    seeds({64, 64, 1}, {{{32, 32, 0}, 1}, {{2, 2, 0}, 2}, {{61, 61, 0}, 2}}));
    problem.configure(Properties{{"Verbose", false}, {"Solver ID", 4}, {"Num Levels", 1}});
    CancelDuringTheSetUp progress;
    problem.solver->setProgress(&progress);
    Log::ScopedCapture log;
    EXPECT_EQ(problem.run(), nullptr);
    EXPECT_EQ(problem.solver->status(), 1000);
    EXPECT_GE(progress.setUpReports, 2) << "the set-up reported no step";
    EXPECT_FALSE(progress.iterated) << "the solver iterated after the run was cancelled";
    EXPECT_EQ(log.count("", Log::Warning), 0);

    problem.solver->setProgress(nullptr);
    EXPECT_NE(problem.run(), nullptr);
    EXPECT_EQ(problem.solver->status(), 0);
}
