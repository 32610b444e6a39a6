/*
 * Runs conjugate gradients through the inherited preconditioned solve. The memory estimate passes
 * the same method and flag as the solve, so the two calls must change together to keep describing
 * the same run.
 */
#include "host/solvers/MultigridCGSolver.h"

namespace Kalvenor {

bool MultigridCGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                     Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    return solvePreconditioned(A, b, x, x0, Method::ConjugateGradient, true);
}

MemoryBudget::Need MultigridCGSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return preconditionedNeed(Method::ConjugateGradient, true, unknowns, entries);
}

}  // namespace Kalvenor
