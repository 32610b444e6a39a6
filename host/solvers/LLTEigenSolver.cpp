/*
 * Solves the system by factorising a double-precision copy of the matrix, and estimates its memory
 * through `CholeskyFill`.
 */
#include "host/solvers/LLTEigenSolver.h"

#include <Eigen/SparseCholesky>

#include "host/solvers/CholeskyFill.h"

namespace Kalvenor {

bool LLTEigenSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                  Eigen::VectorXf& x, Eigen::VectorXf const&) {
    Eigen::SparseMatrix<double> const wide = A.cast<double>();
    Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> factorisation(wide);
    // Returns before x is written, so a failed factorisation leaves x as it was.
    if (factorisation.info() != Eigen::Success) return false;
    Eigen::VectorXd const rhs = b.cast<double>();
    Eigen::VectorXd const solution = factorisation.solve(rhs);
    double const norm = rhs.norm();
    // Measured on the double solution, before the rounding to float below.
    m_error = norm > 0 ? (wide * solution - rhs).norm() / norm : 0.0;
    x = solution.cast<float>();
    // A finite double beyond the float range, such as 1e39, becomes infinite in the cast and fails
    // here.
    return x.allFinite();
}

// Passing `unknowns` as the factor's entries makes this a lower estimate.
MemoryBudget::Need LLTEigenSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return CholeskyFill::solveNeed(unknowns, entries, unknowns, sizeof(double), true);
}

MemoryBudget::Need LLTEigenSolver::memoryNeed(Eigen::SparseMatrix<float> const& A) const {
    return CholeskyFill::solveNeed(std::int64_t(A.rows()), std::int64_t(A.nonZeros()),
                                   CholeskyFill::factorEntries(A), sizeof(double), true);
}

}  // namespace Kalvenor
