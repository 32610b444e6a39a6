/*
 * Binds the shared preconditioned solve and its memory estimate to single-precision conjugate
 * gradients.
 */
#include "host/solvers/CGSolver.h"

namespace Kalvenor {

bool CGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                            Eigen::VectorXf const& x0) {
    // A must be symmetric positive definite, since the step length divides by p·Ap, which is
    // otherwise not surely positive.
    return solvePreconditioned(A, b, x, x0, Method::ConjugateGradient, false);
}

MemoryBudget::Need CGSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return preconditionedNeed(Method::ConjugateGradient, false, unknowns, entries);
}

}  // namespace Kalvenor
