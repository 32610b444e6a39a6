#include "host/solvers/MultigridCGSolver.h"

namespace Kalvenor {

bool MultigridCGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                     Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    return solvePreconditioned(A, b, x, x0, Method::ConjugateGradient, true);
}

}  // namespace Kalvenor
