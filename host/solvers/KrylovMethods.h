#pragma once

#include <Eigen/Core>
#include <functional>

#include "host/core/util/LargePages.h"
#include "host/solvers/SparseKernels.h"

namespace Kalvenor {

class AggregationMultigrid;

/// The Krylov iterations behind the host's iterative solvers, with the vectors in single (`float`)
/// or double precision (`double`); the matrix stays single precision, inner products are
/// accumulated in double precision, and every loop runs on the OpenMP threads for large systems.
///
/// Both stop when the relative residual ||b - A x|| / ||b|| falls below `tolerance`. The recursively
/// updated residual they iterate on drifts from the true one in finite precision, so before they
/// report convergence they recompute the true residual and, when it is still above the tolerance,
/// go on from there within the same iteration limit. `error` is the true relative residual of the
/// returned x; `converged` whether it meets the tolerance.
namespace Krylov {

struct Outcome {
    int iterations = 0;
    double error = 0.0;
    bool converged = false;
    /// Stopped by the caller's `Continue` before converging.
    bool stopped = false;
};

/// Called after every iteration with the iterations done so far; returning false stops the method
/// with the current iterate (a run being cancelled). Empty: never stop.
using Continue = std::function<bool(int iterations)>;

template <typename S>
using Vector = Eigen::Matrix<S, Eigen::Dynamic, 1>;

/// Asks for large pages under fresh, large vectors before their first touch (see
/// `adviseLargePages`), as the methods do for their work vectors.
template <typename... V>
void onLargePages(V&... vectors) {
    (adviseLargePages(vectors.data(), std::size_t(vectors.size()) * sizeof(*vectors.data())), ...);
}

/// Flexible preconditioned conjugate gradients for a symmetric positive definite A, starting at x;
/// `preconditioner` null means none.
template <typename S>
Outcome conjugateGradient(SparseKernels::RowsView const& A, Vector<S> const& b, Vector<S>& x,
                          AggregationMultigrid const* preconditioner, int maxIterations, double tolerance,
                          Continue const& keepGoing = {});

/// Right-preconditioned stabilised bi-conjugate gradients (BiCGSTAB), starting at x. A breakdown of
/// the recurrence, or a residual that runs away, restarts it from the best iterate so far.
template <typename S>
Outcome biCGStab(SparseKernels::RowsView const& A, Vector<S> const& b, Vector<S>& x,
                 AggregationMultigrid const* preconditioner, int maxIterations, double tolerance,
                 Continue const& keepGoing = {});

/// ||b - A x|| / ||b|| in double precision (0 for b = 0 and x = 0; the absolute residual when only
/// b is 0).
template <typename S>
double relativeResidual(SparseKernels::RowsView const& A, Vector<S> const& b, Vector<S> const& x);

}  // namespace Krylov

}  // namespace Kalvenor
