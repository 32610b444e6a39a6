/*
 * Binds the shared preconditioned solve and its memory estimate to BiCGSTAB in single precision.
 */
#include "host/solvers/BiCGStabSolver.h"

namespace Kalvenor {

bool BiCGStabSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                  Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    // False keeps the vectors in single precision, the same call `BiCGStabEigenSolver` makes
    // without `doublePrecision`.
    return solvePreconditioned(A, b, x, x0, Method::BiCGStab, false);
}

MemoryBudget::Need BiCGStabSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return preconditionedNeed(Method::BiCGStab, false, unknowns, entries);
}

}  // namespace Kalvenor
