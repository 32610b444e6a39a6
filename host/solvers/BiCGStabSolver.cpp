#include "host/solvers/BiCGStabSolver.h"

#include <cmath>
#include <limits>

namespace Kalvenor {

namespace {

using RowMatrix = Eigen::SparseMatrix<float, Eigen::RowMajor>;

/// y = A x, rows spread over the OpenMP threads.
void multiply(RowMatrix const& A, Eigen::VectorXf const& x, Eigen::VectorXf& y) {
    long const n = long(A.rows());
    int const* outer = A.outerIndexPtr();
    int const* inner = A.innerIndexPtr();
    float const* values = A.valuePtr();
#pragma omp parallel for schedule(static) if (n > 20000)
    for (long row = 0; row < n; ++row) {
        double sum = 0.0;
        for (int k = outer[row]; k < outer[row + 1]; ++k) sum += double(values[k]) * double(x[inner[k]]);
        y[row] = float(sum);
    }
}

/// The inner product, accumulated in double precision.
double dot(Eigen::VectorXf const& a, Eigen::VectorXf const& b) {
    long const n = long(a.size());
    double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum) if (n > 20000)
    for (long i = 0; i < n; ++i) sum += double(a[i]) * double(b[i]);
    return sum;
}

}  // namespace

bool BiCGStabSolver::solveChecked(Eigen::SparseMatrix<float> const& A, Eigen::VectorXf const& b,
                                  Eigen::VectorXf& x, Eigen::VectorXf const& x0) {
    RowMatrix const rows = A;
    long const n = long(rows.rows());
    // Jacobi preconditioner; rows without a diagonal entry are left unscaled.
    Eigen::VectorXf inverseDiagonal = Eigen::VectorXf::Ones(n);
    for (long row = 0; row < n; ++row) {
        float const d = rows.coeff(row, row);
        if (d != 0.0f && std::isfinite(d)) inverseDiagonal[row] = 1.0f / d;
    }

    double const rhsNorm = std::sqrt(dot(b, b));
    x = x0;
    if (rhsNorm == 0.0) {
        x.setZero();
        return true;
    }
    double const threshold = double(tolerance()) * rhsNorm;

    Eigen::VectorXf r(n), rHat(n), p(n), v(n), s(n), t(n), y(n), z(n);
    double rho = 1.0, alpha = 1.0, omega = 1.0, residual = 0.0;
    // Starts the recurrence afresh from the current solution, with its true residual.
    auto restart = [&] {
        multiply(rows, x, r);
        r = b - r;
        rHat = r;
        p.setZero();
        v.setZero();
        rho = alpha = omega = 1.0;
        residual = std::sqrt(dot(r, r));
    };
    restart();
    // The iterate of the smallest residual so far: in single precision a near breakdown (tiny omega
    // or r^ . v) can make the recurrence diverge or overflow, and the solve then goes on from there.
    Eigen::VectorXf best = x;
    double bestResidual = residual;
    int iteration = 0;
    int restarts = 0;
    while (residual > threshold && iteration < maxIterations()) {
        double const rhoNew = dot(rHat, r);
        if (std::abs(rhoNew) < std::numeric_limits<double>::epsilon() * 1e-3 * dot(rHat, rHat)) {
            // The shadow residual became orthogonal to the residual: start over from here.
            if (++restarts > 10) break;
            restart();
            continue;
        }
        double const beta = (rhoNew / rho) * (alpha / omega);
        p = r + float(beta) * (p - float(omega) * v);
        y = inverseDiagonal.cwiseProduct(p);
        multiply(rows, y, v);
        double const rHatV = dot(rHat, v);
        if (rHatV == 0.0) break;
        alpha = rhoNew / rHatV;
        s = r - float(alpha) * v;
        ++iteration;
        if (std::sqrt(dot(s, s)) <= threshold) {
            x += float(alpha) * y;
            multiply(rows, x, r);
            r = b - r;
            residual = std::sqrt(dot(r, r));
            break;
        }
        z = inverseDiagonal.cwiseProduct(s);
        multiply(rows, z, t);
        double const tt = dot(t, t);
        omega = tt > 0.0 ? dot(t, s) / tt : 0.0;
        x += float(alpha) * y + float(omega) * z;
        r = s - float(omega) * t;
        residual = std::sqrt(dot(r, r));
        rho = rhoNew;
        if (residual < bestResidual) {
            best = x;
            bestResidual = residual;
        } else if (!std::isfinite(residual) || residual > 1e3 * bestResidual) {
            x = best;
            if (++restarts > 10) break;
            restart();
            continue;
        }
        if (omega == 0.0) break;
    }
    if (!std::isfinite(residual) || residual > 1e3 * bestResidual) {
        x = best;
        residual = bestResidual;
    }
    m_iterations = iteration;
    m_error = residual / rhsNorm;
    return x.allFinite();
}

}  // namespace Kalvenor
