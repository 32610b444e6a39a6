#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// Stabilised bi-conjugate gradients (BiCGSTAB), right-preconditioned by `AggregationMultigrid`,
/// vectors in single precision and inner products accumulated in double precision. Products, inner
/// products and the multigrid run on the OpenMP threads. Stops when ||A x - b|| / ||b|| falls below
/// the tolerance (checked on the true residual); a breakdown of the recurrence restarts it from the
/// current solution.
class BiCGStabSolver : public IterativeLinearSolver {
public:
    BiCGStabSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "BiCGSTAB-Float"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
