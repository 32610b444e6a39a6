/*
 * Solves the system by a sparse Cholesky factorisation in single precision throughout, directly on
 * the given matrix.
 */
#include "host/solvers/LLTFloatSolver.h"

#include <Eigen/SparseCholesky>

#include "host/solvers/CholeskyFill.h"

namespace Kalvenor {

bool LLTFloatSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                  Eigen::VectorXf& x, Eigen::VectorXf const&) {
    Eigen::SimplicialLLT<Eigen::SparseMatrix<float>> factorisation(A);
    if (factorisation.info() != Eigen::Success) return false;
    x = factorisation.solve(b);
    float const norm = b.norm();
    // Residual and norm are accumulated in float, so the error itself carries single-precision
    // rounding; b = 0 reports 0 instead of dividing by zero.
    m_error = norm > 0 ? double((A * x - b).norm() / norm) : 0.0;
    return x.allFinite();
}

MemoryBudget::Need LLTFloatSolver::memoryNeed(std::int64_t unknowns, std::int64_t entries) const {
    return CholeskyFill::solveNeed(unknowns, entries, unknowns, sizeof(float), false);
}

// Runs the ordering and walks the elimination tree, so it costs far more than the form that takes
// sizes.
MemoryBudget::Need LLTFloatSolver::memoryNeed(Eigen::SparseMatrix<float> const& A) const {
    return CholeskyFill::solveNeed(std::int64_t(A.rows()), std::int64_t(A.nonZeros()),
                                   CholeskyFill::factorEntries(A), sizeof(float), false);
}

}  // namespace Kalvenor
