#include "host/solvers/CGSolver.h"

#include <Eigen/IterativeLinearSolvers>

namespace Kalvenor {

bool CGSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                            Eigen::VectorXf const& x0) {
    // A row-major copy with both triangles lets Eigen spread the products over the OpenMP threads.
    using RowMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor>;
    RowMatrix const rows = A;
    Eigen::ConjugateGradient<RowMatrix, Eigen::Lower | Eigen::Upper, Eigen::DiagonalPreconditioner<float>> cg;
    cg.setMaxIterations(maxIterations());
    cg.setTolerance(tolerance());
    cg.compute(rows);
    x = cg.solveWithGuess(b, x0);
    m_iterations = int(cg.iterations());
    m_error = cg.error();
    return cg.info() != Eigen::NumericalIssue && x.allFinite();
}

}  // namespace Kalvenor
