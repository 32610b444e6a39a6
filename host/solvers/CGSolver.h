#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// Flexible conjugate gradients preconditioned by `AggregationMultigrid`, vectors in single
/// precision, for symmetric positive definite matrices. Stops when ||A x - b|| / ||b|| falls below
/// the tolerance (checked on the true residual). Products, inner products and the multigrid run on
/// the OpenMP threads.
class CGSolver : public IterativeLinearSolver {
public:
    CGSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "[Eigen] CG"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
