#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// BiCGSTAB right-preconditioned by `AggregationMultigrid`, with the vectors in double precision
/// (`doublePrecision` true; the solution is rounded back at the end) or in single precision. The
/// matrix is read in single precision either way. Stops when ||A x - b|| / ||b|| falls below the
/// tolerance (checked on the true residual).
class BiCGStabEigenSolver : public IterativeLinearSolver {
public:
    BiCGStabEigenSolver(bool doublePrecision, int iterations, float tolerance)
        : IterativeLinearSolver(iterations, tolerance), m_double(doublePrecision) {}
    std::string name() const override { return m_double ? "[Eigen] BiCGSTAB" : "[Eigen] BiCGSTAB-Float"; }
    using LinearSolver::memoryNeed;
    MemoryBudget::Need memoryNeed(std::int64_t unknowns, std::int64_t entries) const override;
    bool doublePrecision() const { return m_double; }

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;

private:
    bool m_double;
};

}  // namespace Kalvenor
