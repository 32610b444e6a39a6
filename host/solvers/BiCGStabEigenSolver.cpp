/*
 * Hands BiCGSTAB solves and their memory estimates to the shared preconditioned routines, with
 * `m_double` choosing the vectors' precision.
 */
#include "host/solvers/BiCGStabEigenSolver.h"

namespace Kalvenor {

bool BiCGStabEigenSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                       Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    return solvePreconditioned(A, b, x, x0, Method::BiCGStab, m_double);
}

MemoryBudget::Need BiCGStabEigenSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    // Method and precision must match those in `solveChecked`, or the estimate describes another
    // solve.
    return preconditionedNeed(Method::BiCGStab, m_double, unknowns, entries);
}

}  // namespace Kalvenor
