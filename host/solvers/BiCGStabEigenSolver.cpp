#include "host/solvers/BiCGStabEigenSolver.h"

#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/KrylovMethods.h"

namespace Kalvenor {

bool BiCGStabEigenSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                       Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    Eigen::SparseMatrix<float> storage;
    SparseKernels::RowsView const rows = symmetricRows(A, storage);
    AggregationMultigrid const multigrid(rows);
    Krylov::Outcome outcome;
    if (m_double) {
        Eigen::VectorXd solution = x0.cast<double>();
        outcome = Krylov::biCGStab<double>(rows, b.cast<double>(), solution, &multigrid, maxIterations(),
                                           tolerance());
        x = solution.cast<float>();
    } else {
        x = x0;
        outcome = Krylov::biCGStab<float>(rows, b, x, &multigrid, maxIterations(), tolerance());
    }
    m_iterations = outcome.iterations;
    m_error = outcome.error;
    return x.allFinite();
}

}  // namespace Kalvenor
