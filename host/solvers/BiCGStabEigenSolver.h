#pragma once

#include "host/solvers/LinearSolver.h"

namespace Kalvenor {

/// Eigen's BiCGSTAB with a diagonal (Jacobi) preconditioner, in double precision (`doublePrecision`
/// true; the matrix and vectors are widened, the solution rounded back) or in single precision.
/// Stops when ||A x - b|| / ||b|| falls below the tolerance.
class BiCGStabEigenSolver : public IterativeLinearSolver {
public:
    BiCGStabEigenSolver(bool doublePrecision, int iterations, float tolerance)
        : IterativeLinearSolver(iterations, tolerance), m_double(doublePrecision) {}
    std::string name() const override { return m_double ? "[Eigen] BiCGSTAB" : "[Eigen] BiCGSTAB-Float"; }
    bool doublePrecision() const { return m_double; }

protected:
    bool solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b, Eigen::VectorXf& x,
                      Eigen::VectorXf const& x0) override;

private:
    bool m_double;
};

}  // namespace Kalvenor
