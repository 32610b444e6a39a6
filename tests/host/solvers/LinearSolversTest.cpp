#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/solvers/BiCGStabEigenSolver.h"
#include "host/solvers/BiCGStabSolver.h"
#include "host/solvers/BiCGStabViennaCPUSolver.h"
#include "host/solvers/BiCGStabViennaGPUSolver.h"
#include "host/solvers/CGSolver.h"
#include "host/solvers/LLTEigenSolver.h"
#include "host/solvers/LLTFloatSolver.h"
#include "host/solvers/MultigridCGSolver.h"

using namespace Kalvenor;

namespace {

/// A random-walker system on a w x h grid: edge weights in [1e-3, 1] (one strong cut of 1e-5
/// across the middle column), the left column seeded 1 and the right column seeded 0, the rest
/// unknown. Returns A (the Laplacian on the unknowns) and b.
struct GridSystem {
    Eigen::SparseMatrix<float> A;
    Eigen::VectorXf b;
};

GridSystem gridSystem(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> weight(1e-3f, 1.0f);
    int const n = w * h;
    std::vector<Eigen::Triplet<float>> entries;
    Eigen::VectorXf degree = Eigen::VectorXf::Zero(n);
    auto edge = [&](int i, int j, float wgt) {
        entries.emplace_back(i, j, -wgt);
        entries.emplace_back(j, i, -wgt);
        degree[i] += wgt;
        degree[j] += wgt;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int const i = y * w + x;
            if (x > 0) edge(i, i - 1, x == w / 2 ? 1e-5f : weight(random));
            if (y > 0) edge(i, i - w, weight(random));
        }
    for (int i = 0; i < n; ++i) entries.emplace_back(i, i, degree[i]);
    Eigen::SparseMatrix<float> L(n, n);
    L.setFromTriplets(entries.begin(), entries.end());

    std::vector<int> unknown, seeded;
    std::vector<float> seedValue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int const i = y * w + x;
            if (x == 0 || x == w - 1) {
                seeded.push_back(i);
                seedValue.push_back(x == 0 ? 1.0f : 0.0f);
            } else {
                unknown.push_back(i);
            }
        }
    Eigen::SparseMatrix<float> selectUnknown(n, int(unknown.size())), selectSeeded(n, int(seeded.size()));
    for (int k = 0; k < int(unknown.size()); ++k) selectUnknown.insert(unknown[k], k) = 1.0f;
    for (int k = 0; k < int(seeded.size()); ++k) selectSeeded.insert(seeded[k], k) = 1.0f;
    GridSystem system;
    system.A = Eigen::SparseMatrix<float>(selectUnknown.transpose()) * L * selectUnknown;
    Eigen::SparseMatrix<float> const B =
        Eigen::SparseMatrix<float>(selectUnknown.transpose()) * L * selectSeeded;
    system.b = -(B * Eigen::Map<Eigen::VectorXf>(seedValue.data(), long(seedValue.size())));
    return system;
}

Eigen::VectorXf reference(GridSystem const& system) {
    Eigen::MatrixXd const dense = Eigen::MatrixXd(system.A.cast<double>());
    return dense.ldlt().solve(system.b.cast<double>()).cast<float>();
}

struct SolverCase {
    char const* name;
    std::function<std::unique_ptr<LinearSolver>()> make;
};

std::vector<SolverCase> const& solverCases() {
    static std::vector<SolverCase> const cases = {
        {"LLTFloat", [] { return std::make_unique<LLTFloatSolver>(); }},
        {"LLTEigen", [] { return std::make_unique<LLTEigenSolver>(); }},
        {"CG", [] { return std::make_unique<CGSolver>(5000, 1e-7f); }},
        {"BiCGStab", [] { return std::make_unique<BiCGStabSolver>(5000, 1e-7f); }},
        {"BiCGStabEigenDouble", [] { return std::make_unique<BiCGStabEigenSolver>(true, 5000, 1e-7f); }},
        {"BiCGStabEigenFloat", [] { return std::make_unique<BiCGStabEigenSolver>(false, 5000, 1e-7f); }},
        {"ViennaCPU", [] { return std::make_unique<BiCGStabViennaCPUSolver>(5000, 1e-7f); }},
        {"ViennaGPU", [] { return std::make_unique<BiCGStabViennaGPUSolver>(5000, 1e-7f); }},
        {"MultigridCG", [] { return std::make_unique<MultigridCGSolver>(5000, 1e-7f); }},
    };
    return cases;
}

class LinearSolverTest : public testing::TestWithParam<SolverCase> {};

}  // namespace

// Every solver reaches the direct double-precision solution of the same ill-conditioned system
// (a 1e-5 cut between the two seeds), from the right-hand side as initial guess as the random
// walker calls them.
TEST_P(LinearSolverTest, SolvesRandomWalkerSystem) {
    GridSystem const system = gridSystem(24, 20, 7);
    Eigen::VectorXf const expected = reference(system);
    auto solver = GetParam().make();
    solver->setVerbose(true);
    Eigen::VectorXf x = system.b;
    ASSERT_TRUE(solver->solve(system.A, system.b, x, system.b));
    ASSERT_EQ(x.size(), expected.size());
    EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-3f) << solver->name();
    // The solution is a probability: the cut separates the seeds.
    EXPECT_GT(x.minCoeff(), -1e-3f);
    EXPECT_LT(x.maxCoeff(), 1.0f + 1e-3f);
}

TEST_P(LinearSolverTest, RefusesMismatchedSizesAndSolvesEmptySystems) {
    auto solver = GetParam().make();
    GridSystem const system = gridSystem(6, 5, 1);
    Eigen::VectorXf x = Eigen::VectorXf::Constant(3, 42.0f);
    Eigen::VectorXf const shortRhs = system.b.head(system.b.size() - 1);
    Log::ScopedCapture log;
    EXPECT_FALSE(solver->solve(system.A, shortRhs, x, system.b));
    EXPECT_FALSE(solver->solve(system.A, system.b, x, shortRhs));
    EXPECT_EQ(x, Eigen::VectorXf::Constant(3, 42.0f));
    EXPECT_EQ(log.count("does not fit", Log::Error), 2);

    Eigen::SparseMatrix<float> const empty(0, 0);
    EXPECT_TRUE(solver->solve(empty, Eigen::VectorXf(), x, Eigen::VectorXf()));
    EXPECT_EQ(x.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(AllSolvers, LinearSolverTest, testing::ValuesIn(solverCases()),
                         [](testing::TestParamInfo<SolverCase> const& info) { return info.param.name; });

// Iterative solvers honour their initial guess: started at the solution they stop at once.
TEST(IterativeSolvers, StartAtTheSolution) {
    GridSystem const system = gridSystem(16, 12, 3);
    Eigen::VectorXf const expected = reference(system);
    CGSolver cg(500, 1e-4f);
    BiCGStabEigenSolver bicgstab(false, 500, 1e-4f);
    BiCGStabSolver own(500, 1e-4f);
    for (IterativeLinearSolver* solver :
         std::initializer_list<IterativeLinearSolver*>{&cg, &bicgstab, &own}) {
        Eigen::VectorXf x;
        ASSERT_TRUE(solver->solve(system.A, system.b, x, expected));
        EXPECT_EQ(solver->iterations(), 0) << solver->name();
    }
}

// On a system large enough for several multigrid levels every iterative solver reaches the
// tolerance within a few dozen iterations, and its error is the true relative residual of its x.
TEST(IterativeSolvers, ReachTheToleranceOnALargerSystem) {
    GridSystem const system = gridSystem(120, 100, 11);
    std::vector<std::unique_ptr<IterativeLinearSolver>> solvers;
    solvers.push_back(std::make_unique<CGSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabEigenSolver>(true, 200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabEigenSolver>(false, 200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabViennaCPUSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<MultigridCGSolver>(200, 1e-5f));
    for (auto& solver : solvers) {
        Eigen::VectorXf x;
        ASSERT_TRUE(solver->solve(system.A, system.b, x, system.b)) << solver->name();
        double const residual =
            (system.A.cast<double>() * x.cast<double>() - system.b.cast<double>()).norm() /
            system.b.cast<double>().norm();
        EXPECT_LE(solver->error(), 1e-5) << solver->name();
        EXPECT_NEAR(solver->error(), residual, 1e-3 * residual + 1e-7) << solver->name();
        EXPECT_LE(solver->iterations(), 60) << solver->name();
    }
}

// The iteration limit ends a solve without failing it; the error tells how far it got.
TEST(IterativeSolvers, StopAtTheIterationLimit) {
    GridSystem const system = gridSystem(40, 40, 5);
    CGSolver cg(3, 1e-9f);
    Eigen::VectorXf x;
    EXPECT_TRUE(cg.solve(system.A, system.b, x, system.b));
    EXPECT_EQ(cg.iterations(), 3);
    EXPECT_GT(cg.error(), 1e-9);
}

// The iteration callback sees every iteration; returning false stops the solve, which fails without
// a warning, `stopped` saying why. A callback that lets it go on changes nothing.
TEST(IterativeSolvers, StopWhenTheIterationCallbackSaysSo) {
    GridSystem const system = gridSystem(60, 50, 7);
    std::vector<std::unique_ptr<IterativeLinearSolver>> solvers;
    solvers.push_back(std::make_unique<CGSolver>(200, 1e-9f));
    solvers.push_back(std::make_unique<BiCGStabSolver>(200, 1e-9f));
    solvers.push_back(std::make_unique<BiCGStabViennaCPUSolver>(200, 1e-9f));
    solvers.push_back(std::make_unique<MultigridCGSolver>(200, 1e-9f));
    for (auto& solver : solvers) {
        std::vector<int> seen;
        solver->setIterationCallback([&seen](int iterations) {
            seen.push_back(iterations);
            return iterations < 2;
        });
        Log::ScopedCapture const log;
        Eigen::VectorXf x;
        EXPECT_FALSE(solver->solve(system.A, system.b, x, system.b)) << solver->name();
        EXPECT_TRUE(solver->stopped()) << solver->name();
        EXPECT_EQ(seen, (std::vector<int>{1, 2})) << solver->name();
        EXPECT_EQ(x.size(), system.b.size()) << solver->name();
        EXPECT_EQ(log.count("", Log::Warning), 0) << solver->name();

        solver->setIterationCallback([](int) { return true; });
        EXPECT_TRUE(solver->solve(system.A, system.b, x, system.b)) << solver->name();
        EXPECT_FALSE(solver->stopped()) << solver->name();
    }
}

// The preconditioner's set-up, which comes before the first iteration, reports its steps from none
// to all of them; a set-up callback that says stop ends the solve there, before any iteration, with
// `stopped` saying why and x the initial guess.
TEST(IterativeSolvers, ReportTheSetUpAndStopDuringItWhenTheSetUpCallbackSaysSo) {
    GridSystem const system = gridSystem(120, 100, 11);
    std::vector<std::unique_ptr<IterativeLinearSolver>> solvers;
    solvers.push_back(std::make_unique<CGSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<BiCGStabViennaCPUSolver>(200, 1e-5f));
    solvers.push_back(std::make_unique<MultigridCGSolver>(200, 1e-5f));
    for (auto& solver : solvers) {
        int iterations = 0;
        solver->setIterationCallback([&iterations](int) {
            ++iterations;
            return true;
        });
        std::vector<std::pair<int, int>> reports;
        solver->setSetupCallback([&](int done, int steps) {
            EXPECT_EQ(iterations, 0) << "the set-up reported after an iteration";
            reports.emplace_back(done, steps);
            return true;
        });
        Eigen::VectorXf x;
        ASSERT_TRUE(solver->solve(system.A, system.b, x, system.b)) << solver->name();
        EXPECT_GT(iterations, 0) << solver->name();
        ASSERT_GE(reports.size(), 6u) << solver->name() << ": the set-up has too few steps to answer through";
        int const steps = reports.front().second;
        EXPECT_GT(steps, 0) << solver->name();
        EXPECT_EQ(reports.front().first, 0) << solver->name();
        EXPECT_EQ(reports.back().first, steps) << solver->name();
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].second, steps) << solver->name();
            EXPECT_GE(reports[i].first, reports[i - 1].first) << solver->name();
        }
        EXPECT_LT(reports[reports.size() - 2].first, steps) << solver->name() << ": the end came early";

        // Stopped as the set-up starts, during it and at its end: no iteration follows.
        for (std::size_t stopAt : {std::size_t(1), std::size_t(3), reports.size()}) {
            iterations = 0;
            std::size_t calls = 0;
            solver->setSetupCallback([&calls, stopAt](int, int) { return ++calls < stopAt; });
            Log::ScopedCapture const log;
            EXPECT_FALSE(solver->solve(system.A, system.b, x, system.b)) << solver->name() << " " << stopAt;
            EXPECT_TRUE(solver->stopped()) << solver->name() << " " << stopAt;
            EXPECT_EQ(calls, stopAt) << solver->name() << ": the set-up went on after it was told to stop";
            EXPECT_EQ(iterations, 0) << solver->name() << " " << stopAt;
            EXPECT_EQ(solver->iterations(), 0) << solver->name() << " " << stopAt;
            EXPECT_EQ(x, system.b) << solver->name() << ": x is not the initial guess";
            EXPECT_EQ(log.count("", Log::Warning), 0) << solver->name() << " " << stopAt;
        }
        solver->setSetupCallback({});
        EXPECT_TRUE(solver->solve(system.A, system.b, x, system.b)) << solver->name();
    }
}

// A matrix that is not positive definite fails the Cholesky factorisation with a warning.
TEST(DirectSolvers, RefuseIndefiniteMatrices) {
    Eigen::SparseMatrix<float> A(2, 2);
    A.insert(0, 0) = 1.0f;
    A.insert(1, 1) = -1.0f;
    Eigen::VectorXf const b = Eigen::VectorXf::Ones(2);
    Log::ScopedCapture log;
    LLTFloatSolver single;
    LLTEigenSolver wide;
    Eigen::VectorXf x;
    EXPECT_FALSE(single.solve(A, b, x, b));
    EXPECT_FALSE(wide.solve(A, b, x, b));
    EXPECT_EQ(log.count("no solution reached", Log::Warning), 2);
}

// The OpenCL solver says where it ran: on the device when there is one, otherwise on the
// processor with a warning.
TEST(ViennaGpuSolver, RunsOnTheDeviceOrSaysItFellBack) {
    GridSystem const system = gridSystem(10, 8, 2);
    BiCGStabViennaGPUSolver solver(500, 1e-6f);
    Log::ScopedCapture log;
    Eigen::VectorXf x;
    ASSERT_TRUE(solver.solve(system.A, system.b, x, system.b));
    bool const fellBack = log.contains("solves on the processor instead", Log::Warning);
    if (BiCGStabViennaGPUSolver::deviceAvailable()) {
        EXPECT_FALSE(fellBack) << "device " << BiCGStabViennaGPUSolver::deviceName();
    } else {
        EXPECT_TRUE(fellBack);
    }
}
