#include "host/solvers/CGSolver.h"

#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/KrylovMethods.h"

namespace Kalvenor {

bool CGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                            Eigen::VectorXf const& x0) {
    Eigen::SparseMatrix<float> storage;
    SparseKernels::RowsView const rows = symmetricRows(A, storage);
    AggregationMultigrid const multigrid(rows);
    x = x0;
    Krylov::Outcome const outcome =
        Krylov::conjugateGradient<float>(rows, b, x, &multigrid, maxIterations(), tolerance());
    m_iterations = outcome.iterations;
    m_error = outcome.error;
    return x.allFinite();
}

}  // namespace Kalvenor
