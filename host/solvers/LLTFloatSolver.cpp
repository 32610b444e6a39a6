#include "host/solvers/LLTFloatSolver.h"

#include <Eigen/SparseCholesky>

namespace Kalvenor {

bool LLTFloatSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                  Eigen::VectorXf& x, Eigen::VectorXf const&) {
    Eigen::SimplicialLLT<Eigen::SparseMatrix<float>> factorisation(A);
    if (factorisation.info() != Eigen::Success) return false;
    x = factorisation.solve(b);
    float const norm = b.norm();
    m_error = norm > 0 ? double((A * x - b).norm() / norm) : 0.0;
    return x.allFinite();
}

}  // namespace Kalvenor
