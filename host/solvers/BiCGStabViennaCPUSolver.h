#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// ViennaCL's BiCGSTAB in single precision on the processor (its host backend, with OpenMP). The
/// system is scaled symmetrically by its diagonal first (Jacobi scaling), which makes the relative
/// tolerance act on the scaled residual; ViennaCL stops when that residual has fallen by the
/// tolerance from the initial guess's residual.
class BiCGStabViennaCPUSolver : public IterativeLinearSolver {
public:
    BiCGStabViennaCPUSolver(int iterations, float tolerance) : IterativeLinearSolver(iterations, tolerance) {}
    std::string name() const override { return "[Vienna] BiCGSTAB-CPU"; }

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;
};

}  // namespace Kalvenor
