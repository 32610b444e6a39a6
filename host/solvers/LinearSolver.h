#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "host/core/util/MemoryBudget.h"

namespace Kalvenor {

/// Base of the host's linear solvers for A x = b with a square, sparse, single-precision A, as the
/// random-walker segmentation uses them: A symmetric positive definite (a graph Laplacian restricted
/// to the unknown nodes), one solve per object. The iterative solvers rely on the symmetry: they
/// read A's columns as its rows.
///
/// Every solve works on the caller's thread; a solver may use further threads or an OpenCL device
/// inside `solve` and has returned them when `solve` returns. Iterative solvers stop at their
/// iteration limit or when the residual relative to the right-hand side (or, for the ViennaCL ones,
/// to the initial residual) falls below the tolerance; direct solvers ignore both.
class LinearSolver {
public:
    virtual ~LinearSolver();

    /// With verbose on, every solve logs its method, iterations and error at level 2 in "Solvers".
    bool verbose() const { return m_verbose; }
    void setVerbose(bool verbose) { m_verbose = verbose; }

    /// Solves A x = b. Iterative solvers start from `x0`; direct ones ignore it. On success `x` holds
    /// the solution (resized to b's length) and the result is true. A non-square A, or a b or x0 of
    /// another length, is refused with an error log and leaves `x` unchanged; a method that fails
    /// (a factorisation of a matrix that is not positive definite, a non-finite result) logs a
    /// warning, stores what it reached in `x` and returns false. Reaching the iteration limit is not
    /// a failure: `x` holds the last iterate and `error()` says how far it got. An empty system gives
    /// an empty `x`.
    bool solve(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
               Eigen::VectorXf const& x0);

    /// Iterations of the last solve (0 for direct solvers) and its estimated relative error.
    int iterations() const { return m_iterations; }
    double error() const { return m_error; }

    /// Called by the iterative solvers after every iteration, on the thread of `solve`, with the
    /// iterations done so far; returning false stops the solve (a run being cancelled), which then
    /// returns false with `stopped()` true and `x` holding the last iterate. Direct solvers, which
    /// have no iterations, never call it.
    void setIterationCallback(std::function<bool(int)> callback) {
        m_iterationCallback = std::move(callback);
    }
    bool stopped() const { return m_stopped; }

    /// Called by the iterative solvers while they set up their preconditioner (the multigrid's
    /// levels), which comes before their first iteration and takes long on a large system: on the
    /// thread of `solve`, as the set-up starts and after each of its steps, with the steps done and
    /// their number (the last call has them equal). Returning false stops the solve before its first
    /// iteration: it returns false with `stopped()` true, no iteration, and `x` holding the initial
    /// guess. Direct solvers never call it.
    void setSetupCallback(std::function<bool(int done, int steps)> callback) {
        m_setupCallback = std::move(callback);
    }

    /// Short name for log lines, e.g. "[Eigen] CG".
    virtual std::string name() const = 0;

    /// The most memory a solve of a system of `unknowns` unknowns and `entries` stored entries
    /// allocates at once, beyond the matrix, right-hand side, guess and solution it is given: the
    /// iterative solvers' preconditioner, work vectors and copies, on up to `omp_get_max_threads()`
    /// threads. A direct solver's factor depends on where the entries lie, not only on how many
    /// there are: from the sizes it counts the rest, see the other form.
    virtual MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const;
    /// The same for the system of `A`: a direct solver counts its factor too, from the pattern of `A`
    /// (its ordering and elimination tree, without computing a value).
    virtual MemoryBudget::Need memoryNeed(Eigen::SparseMatrix<float> const& A) const;

protected:
    /// The method on a system whose sizes fit and that is not empty; sets `m_iterations` and
    /// `m_error` and returns whether it reached a solution.
    virtual bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                              Eigen::VectorXf& x, Eigen::VectorXf const& x0) = 0;

    int m_iterations = 0;
    double m_error = 0.0;
    std::function<bool(int)> m_iterationCallback;
    std::function<bool(int, int)> m_setupCallback;
    bool m_stopped = false;

private:
    bool m_verbose = false;
};

/// Base of the iterative solvers: an iteration limit and a tolerance given at construction. They
/// precondition with `AggregationMultigrid`, so that a system started from a good guess (the
/// coarser solution of a multi-level solve) converges in few iterations, and report as `error()`
/// the true relative residual ||b - A x|| / ||b|| of the x they return.
class IterativeLinearSolver : public LinearSolver {
public:
    /// Iterations below 1 count as 1; a tolerance that is not positive and finite counts as the
    /// smallest positive float.
    IterativeLinearSolver(int iterations, float tolerance);

    int maxIterations() const { return m_maxIterations; }
    float tolerance() const { return m_tolerance; }

protected:
    enum class Method { ConjugateGradient, BiCGStab };
    /// `memoryNeed` of `solvePreconditioned` with these arguments.
    static MemoryBudget::Need preconditionedNeed(Method method, bool doublePrecision, std::int64_t unknowns,
                                                 std::int64_t entries);
    /// Solves with the Krylov method, preconditioned by `AggregationMultigrid`, with the vectors in
    /// double (`doublePrecision`) or single precision, from x0; sets the iterations and the error.
    bool solvePreconditioned(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                             Eigen::VectorXf& x, Eigen::VectorXf const& x0, Method method,
                             bool doublePrecision);

private:
    int m_maxIterations;
    float m_tolerance;
};

}  // namespace Kalvenor
