/*
 * Wraps a solver's method in size checks, timing and logging, and gives iterative solvers a common
 * path through multigrid set-up and Krylov iteration. `solve` clears the results of the previous
 * run, settles misfitting and empty systems itself and passes the others to the virtual
 * `solveChecked`. `solvePreconditioned` does the work for iterative methods: it builds the
 * multigrid, runs the chosen method and stores iterations, error and stop flag, which `solve` then
 * reads for its log lines.
 */
#include "host/solvers/LinearSolver.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/Timer.h"
#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/KrylovMethods.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Solvers";

}  // namespace

LinearSolver::~LinearSolver() = default;

// An empty need: a solver that does not override this declares no extra memory.
MemoryBudget::Need LinearSolver::memoryNeed(std::int64_t, std::int64_t) const {
    return {};
}

// Falls back on the sizes, so a solver whose need does not depend on the pattern overrides only
// the other form.
MemoryBudget::Need LinearSolver::memoryNeed(Eigen::SparseMatrix<float> const& A) const {
    return memoryNeed(std::int64_t(A.rows()), std::int64_t(A.nonZeros()));
}

bool LinearSolver::solve(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                         Eigen::VectorXf const& x0) {
    // Reset before the checks, so a refused or empty system does not report the figures of an
    // earlier solve.
    m_iterations = 0;
    m_error = 0.0;
    m_stopped = false;
    if (A.rows() != A.cols() || b.size() != A.rows() || x0.size() != A.rows()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     name() + ": the system does not fit together (matrix " + std::to_string(A.rows()) +
                         " x " + std::to_string(A.cols()) + ", right-hand side " + std::to_string(b.size()) +
                         ", initial guess " + std::to_string(x0.size()) + ")");
        return false;
    }
    if (A.rows() == 0) {
        x.resize(0);
        return true;
    }
    Timer timer;
    bool solved = false;
    {
        // The libraries' own loops open a region per vector operation over the unknowns; they share
        // them as the host's loops do.
        Threading::ParallelTeam::Default const team(A.rows());
        solved = solveChecked(A, b, x, x0);
    }
    // A stop asked for by a callback also returns false but is no failure, so it gets no warning.
    if (!solved && !m_stopped) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     name() + ": no solution reached for " + std::to_string(A.rows()) + " unknowns");
    }
    if (m_verbose && Log::isAccepted(Log::Info, kCategory)) {
        std::ostringstream text;
        text << name() << ": " << A.rows() << " unknowns, " << m_iterations << " iterations, error "
             << m_error << ", " << timer.getPassedMs() << " ms";
        Log::log(Log::Info, kCategory, text.str());
    }
    return solved;
}

// The finiteness test matters for an infinite tolerance, which would accept any guess; NaN is
// replaced as well.
IterativeLinearSolver::IterativeLinearSolver(int iterations, float tolerance)
    : m_maxIterations(iterations < 1 ? 1 : iterations),
      m_tolerance(std::isfinite(tolerance) && tolerance > 0 ? tolerance : std::numeric_limits<float>::min()) {
}

MemoryBudget::Need IterativeLinearSolver::preconditionedNeed(Method method, bool doublePrecision,
                                                             std::int64_t unknowns, std::int64_t entries) {
    std::int64_t const n = unknowns;
    std::uint64_t const scalar = doublePrecision ? sizeof(double) : sizeof(float);
    AggregationMultigrid::Need const multigrid =
        AggregationMultigrid::memoryNeed(n, entries, std::max(omp_get_max_threads(), 1));
    // Once the multigrid is made: its levels, the method's work vectors (BiCGSTAB's eight and the
    // best iterate so far, conjugate gradients' four) and the double-precision copies of the guess
    // and the right-hand side.
    MemoryBudget::Need solving = multigrid.built;
    // For a million unknowns, BiCGSTAB in float adds 9 * 4 = 36 MB; conjugate gradients in double
    // add 4 * 8 = 32 MB and 2 * 8 = 16 MB for the copies.
    solving.add({method == Method::BiCGStab ? 9 : 4, n}, scalar);
    if (doublePrecision) solving.add({2, n}, sizeof(double));
    // The work vectors are allocated only after the set-up has ended, so the two peaks do not add
    // up and the larger one counts.
    return MemoryBudget::Need::larger(multigrid.building, solving);
}

bool IterativeLinearSolver::solvePreconditioned(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                                Eigen::VectorXf& x, Eigen::VectorXf const& x0, Method method,
                                                bool doublePrecision) {
    Eigen::SparseMatrix<float> storage;
    SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(A, storage);
    AggregationMultigrid const multigrid(rows, m_setupCallback);
    // Cancelled during set-up: the guess is handed back with its own residual as the error, and
    // the iteration count stays at the 0 that `solve` set.
    if (multigrid.abandoned()) {
        x = x0;
        m_error = Krylov::relativeResidual<float>(rows, b, x);
        m_stopped = true;
        return false;
    }
    // Generic, so the vectors passed in choose the float or double instantiation; the matrix and
    // the multigrid are the same for both.
    auto run = [&](auto const& rhs, auto& solution) {
        return method == Method::ConjugateGradient
                   ? Krylov::conjugateGradient(rows, rhs, solution, &multigrid, maxIterations(), tolerance(),
                                               m_iterationCallback)
                   : Krylov::biCGStab(rows, rhs, solution, &multigrid, maxIterations(), tolerance(),
                                      m_iterationCallback);
    };
    Krylov::Outcome outcome;
    if (doublePrecision) {
        // Fresh and large, like the solvers' work vectors: on large pages before the first touch.
        auto toDouble = [](Eigen::VectorXf const& v) {
            Eigen::VectorXd converted(v.size());
            Krylov::onLargePages(converted);
            converted = v.cast<double>();
            return converted;
        };
        Eigen::VectorXd solution = toDouble(x0);
        outcome = run(toDouble(b), solution);
        // `outcome.error` was measured on the double iterate, before this rounding.
        x = solution.cast<float>();
    } else {
        x = x0;
        outcome = run(b, x);
    }
    m_iterations = outcome.iterations;
    m_error = outcome.error;
    m_stopped = outcome.stopped;
    // `outcome.converged` is left out on purpose of the contract: running into the iteration limit
    // still returns true, and the caller judges the result by `error()`.
    return x.allFinite() && !outcome.stopped;
}

}  // namespace Kalvenor
