#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// Flexible conjugate gradients preconditioned by `AggregationMultigrid`, vectors in double
/// precision (the solution is rounded to single precision at the end), for symmetric positive
/// definite matrices. It converges where BiCGSTAB's recurrence breaks down or single precision
/// cannot reach the tolerance, which makes it the fallback of the random walker's solves. Stops
/// when ||A x - b|| / ||b|| falls below the tolerance (checked on the true residual).
class MultigridCGSolver : public IterativeLinearSolver {
public:
    MultigridCGSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "[Multigrid] CG-Double"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
