#include "host/solvers/MultigridCGSolver.h"

#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/KrylovMethods.h"

namespace Kalvenor {

bool MultigridCGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                     Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    Eigen::SparseMatrix<float> storage;
    SparseKernels::RowsView const rows = symmetricRows(A, storage);
    AggregationMultigrid const multigrid(rows);
    Eigen::VectorXd solution = x0.cast<double>();
    Krylov::Outcome const outcome = Krylov::conjugateGradient<double>(
        rows, b.cast<double>(), solution, &multigrid, maxIterations(), tolerance());
    x = solution.cast<float>();
    m_iterations = outcome.iterations;
    m_error = outcome.error;
    return x.allFinite();
}

}  // namespace Kalvenor
