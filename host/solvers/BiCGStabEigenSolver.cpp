#include "host/solvers/BiCGStabEigenSolver.h"

#include <Eigen/IterativeLinearSolvers>

namespace Kalvenor {

namespace {

/// Runs Eigen's BiCGSTAB in the scalar type `S`; returns the solution in single precision.
template <typename S>
bool runBiCGStab(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                 Eigen::VectorXf const& x0, int maxIterations, float tolerance, int& iterations,
                 double& error) {
    using RowMatrix = Eigen::SparseMatrix<S, Eigen::RowMajor>;
    using Vector = Eigen::Matrix<S, Eigen::Dynamic, 1>;
    RowMatrix const rows = A.cast<S>();
    Eigen::BiCGSTAB<RowMatrix, Eigen::DiagonalPreconditioner<S>> solver;
    solver.setMaxIterations(maxIterations);
    solver.setTolerance(S(tolerance));
    solver.compute(rows);
    Vector const solution = solver.solveWithGuess(b.cast<S>(), x0.cast<S>());
    iterations = int(solver.iterations());
    error = double(solver.error());
    x = solution.template cast<float>();
    return solver.info() != Eigen::NumericalIssue && x.allFinite();
}

}  // namespace

bool BiCGStabEigenSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                       Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    if (m_double)
        return runBiCGStab<double>(A, b, x, x0, maxIterations(), tolerance(), m_iterations, m_error);
    return runBiCGStab<float>(A, b, x, x0, maxIterations(), tolerance(), m_iterations, m_error);
}

}  // namespace Kalvenor
