#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// Direct solve by a sparse Cholesky factorisation (simplicial LL^T with AMD ordering) in double
/// precision; the solution is rounded to single precision at the end. Needs a symmetric positive
/// definite matrix; reads its lower triangle.
class LLTEigenSolver : public LinearSolver {
public:
    LLTEigenSolver() = default;
    std::string name() const override { return "[Eigen] LLT"; }
    /// Without the pattern the factor counts as its diagonal only.
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;
    /// With the factor counted exactly (`CholeskyFill`).
    MemoryBudget::Need memoryNeed(Eigen::SparseMatrix<float> const& A) const override;

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
