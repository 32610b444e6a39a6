#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// ViennaCL's BiCGSTAB in single precision on the processor (its host backend, with OpenMP),
/// left-preconditioned by `AggregationMultigrid`. ViennaCL stops when the preconditioned residual
/// has fallen by the tolerance from the initial guess's; `error()` is the true relative residual
/// ||b - A x|| / ||b|| of the result.
class BiCGStabViennaCPUSolver : public IterativeLinearSolver {
public:
    BiCGStabViennaCPUSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "[Vienna] BiCGSTAB-CPU"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
