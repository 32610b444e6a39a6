/*
 * Solves A x = b iteratively, by flexible conjugate gradients or by BiCGSTAB, with an optional
 * multigrid preconditioner. Both methods answer b = 0 at once, then iterate on a residual that is
 * updated rather than recomputed. When that one passes the threshold, b - A x is formed anew
 * before the result is accepted; a failed check or a breakdown restarts the recurrence from the
 * current or best x, a bounded number of times. The recurrence scalars are kept in double
 * precision and rounded to the vector type S where they enter a vector update.
 */
#include "host/solvers/KrylovMethods.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "host/core/util/LargePages.h"
#include "host/solvers/AggregationMultigrid.h"

namespace Kalvenor::Krylov {

using SparseKernels::blockSum;
using SparseKernels::forEach;
using SparseKernels::RowsView;

namespace {

/// Restarts from the true residual after the recursive one claimed convergence.
constexpr int kMaxRestarts = 5;

/// z = B r, or z = r without a preconditioner.
template <typename S>
class Preconditioning {
public:
    // Keeps only the pointer, so the multigrid must outlive this object; null selects the plain
    // copy in `apply`.
    explicit Preconditioning(AggregationMultigrid const* multigrid) : m_multigrid(multigrid) {}

    void apply(Vector<S> const& r, Vector<S>& z) {
        if (m_multigrid)
            m_multigrid->apply(r.data(), z.data());
        else
            z = r;
    }

private:
    AggregationMultigrid const* m_multigrid;
};

// The Euclidean norm; the methods compare it with tolerance * ||b||, so they need no division per
// iteration.
template <typename S>
double norm(Vector<S> const& v) {
    return std::sqrt(SparseKernels::dot(v.data(), v.data(), long(v.size())));
}

/// b = 0: x = 0 solves the system exactly.
template <typename S>
bool solvedByZero(double rhsNorm, Vector<S>& x, Outcome& outcome) {
    // Without this exit the callers would divide by a zero norm. `outcome.error` keeps its initial
    // 0, which is exact for x = 0.
    if (rhsNorm != 0.0) return false;
    x.setZero();
    outcome.converged = true;
    return true;
}

}  // namespace

// Sums the squared row residuals in double even for float vectors, so the result does not inherit
// the rounding of the iteration. For b = (3, 4) and x = 0 the sum is 25 and the result 5 / 5 = 1:
// a zero guess scores 1 for any nonzero b.
template <typename S>
double relativeResidual(RowsView const& A, Vector<S> const& b, Vector<S> const& x) {
    long const n = A.size;
    double const squared = blockSum(n, [&](long row) {
        double sum = 0.0;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k)
            sum += double(A.values[k]) * double(x[A.columns[k]]);
        double const r = double(b[row]) - sum;
        return r * r;
    });
    double const rhs = norm(b);
    return rhs > 0.0 ? std::sqrt(squared) / rhs : std::sqrt(squared);
}

// The outer loop computes the true residual and decides whether to end; the inner loop does the
// iterations. Whatever ends the inner loop, control returns to the outer one, so `error` belongs
// to the x that is returned, also after a stop by the callback.
template <typename S>
Outcome conjugateGradient(RowsView const& A, Vector<S> const& b, Vector<S>& x,
                          AggregationMultigrid const* preconditioner, int maxIterations, double tolerance,
                          Continue const& keepGoing) {
    long const n = A.size;
    Outcome outcome;
    double const rhsNorm = norm(b);
    if (solvedByZero(rhsNorm, x, outcome)) return outcome;
    double const threshold = tolerance * rhsNorm;
    Preconditioning<S> B(preconditioner);
    Vector<S> r(n), z(n), p(n), q(n);
    onLargePages(r, z, p, q);
    int restarts = 0;
    while (true) {
        SparseKernels::residual(A, b.data(), x.data(), r.data());
        double residualNorm = norm(r);
        outcome.error = residualNorm / rhsNorm;
        // The restart limit is needed beside the iteration limit: a breakdown at the first step of
        // the inner loop leaves the iteration count as it was, and the loop would repeat forever.
        // The count rises on the first pass too, so with a limit of 5 the inner loop is entered at
        // most six times.
        if (residualNorm <= threshold || !std::isfinite(residualNorm) || outcome.stopped ||
            outcome.iterations >= maxIterations || restarts > kMaxRestarts)
            break;
        ++restarts;
        B.apply(r, z);
        p = z;
        double rz = SparseKernels::dot(r.data(), z.data(), n);
        while (outcome.iterations < maxIterations) {
            SparseKernels::multiply(A, p.data(), q.data());
            double const pq = SparseKernels::dot(p.data(), q.data(), n);
            // Both are positive for a positive definite A and preconditioner. The negated form
            // also catches NaN, which would slip through `pq <= 0.0`.
            if (!(pq > 0.0) || !(rz > 0.0)) break;
            // Rounded once, so that x, r and the beta below all use the same step.
            S const alpha = S(rz / pq);
            residualNorm = std::sqrt(blockSum(n, [&](long i) {
                x[i] += alpha * p[i];
                r[i] -= alpha * q[i];
                return double(r[i]) * double(r[i]);
            }));
            ++outcome.iterations;
            if (residualNorm <= threshold || !std::isfinite(residualNorm)) break;
            if (keepGoing && !keepGoing(outcome.iterations)) {
                outcome.stopped = true;
                break;
            }
            // Flexible (Polak-Ribiere) beta = z_new . (r_new - r_old) / (z_old . r_old), with
            // r_new - r_old = -alpha q: the preconditioner need not be a fixed linear operator.
            B.apply(r, z);
            double const rzNew = SparseKernels::dot(r.data(), z.data(), n);
            // Divides by the old z . r, so it has to come before `rz` is overwritten.
            double const beta = -double(alpha) * SparseKernels::dot(z.data(), q.data(), n) / rz;
            rz = rzNew;
            S const b2 = S(beta);
            forEach(n, [&](long i) { p[i] = z[i] + b2 * p[i]; });
        }
    }
    outcome.converged = outcome.error <= tolerance;
    return outcome;
}

// One pass makes two half steps: along y = B p with alpha, then along z = B s with omega. As the
// preconditioner acts on the right, r and s are residuals of the original system and can be
// compared with the threshold directly.
template <typename S>
Outcome biCGStab(RowsView const& A, Vector<S> const& b, Vector<S>& x,
                 AggregationMultigrid const* preconditioner, int maxIterations, double tolerance,
                 Continue const& keepGoing) {
    long const n = A.size;
    Outcome outcome;
    double const rhsNorm = norm(b);
    if (solvedByZero(rhsNorm, x, outcome)) return outcome;
    double const threshold = tolerance * rhsNorm;
    Preconditioning<S> B(preconditioner);
    Vector<S> r(n), rHat(n), p(n), v(n), s(n), t(n), y(n), z(n);
    onLargePages(r, rHat, p, v, s, t, y, z);
    double rho = 1.0, alpha = 1.0, omega = 1.0, residualNorm = 0.0;
    // Starts the recurrence afresh from the current x, with its true residual.
    auto restart = [&] {
        SparseKernels::residual(A, b.data(), x.data(), r.data());
        // The shadow residual stays fixed until the next restart. With p = v = 0 and the three
        // scalars at 1, the next direction is r itself: for rhoNew = 4, beta is (4 / 1) * (1 / 1)
        // = 4 and p = r + 4 * (0 - 0).
        rHat = r;
        p.setZero();
        v.setZero();
        rho = alpha = omega = 1.0;
        residualNorm = norm(r);
    };
    restart();
    // The iterate of the smallest residual so far: a near breakdown (tiny omega or r^ . v) can make
    // the recurrence run away, and the solve then goes on from there.
    Vector<S> best(n);
    onLargePages(best);
    best = x;
    double bestResidual = residualNorm;
    int restarts = 0;
    while (outcome.iterations < maxIterations && restarts <= kMaxRestarts) {
        if (residualNorm <= threshold) {
            // Converged on the recursive residual: check the true one.
            restart();
            if (residualNorm <= threshold) break;
            ++restarts;
            continue;
        }
        double const rhoNew = SparseKernels::dot(rHat.data(), r.data(), n);
        // Measured against ||r^||^2, so the test does not depend on the scale of the system. Just
        // after a restart r equals r^, and the two products agree.
        if (std::abs(rhoNew) <
            std::numeric_limits<double>::epsilon() * 1e-3 * SparseKernels::dot(rHat.data(), rHat.data(), n)) {
            // The shadow residual became orthogonal to the residual: start over from here.
            ++restarts;
            restart();
            continue;
        }
        // Uses rho, alpha and omega of the previous pass; omega is not zero here, because a pass
        // that ends with omega = 0 restarts.
        double const beta = (rhoNew / rho) * (alpha / omega);
        S const sb = S(beta), sw = S(omega);
        forEach(n, [&](long i) { p[i] = r[i] + sb * (p[i] - sw * v[i]); });
        B.apply(p, y);
        SparseKernels::multiply(A, y.data(), v.data());
        double const rHatV = SparseKernels::dot(rHat.data(), v.data(), n);
        if (rHatV == 0.0 || !std::isfinite(rHatV)) {
            ++restarts;
            restart();
            continue;
        }
        alpha = rhoNew / rHatV;
        S const sa = S(alpha);
        double const sNorm = std::sqrt(blockSum(n, [&](long i) {
            s[i] = r[i] - sa * v[i];
            return double(s[i]) * double(s[i]);
        }));
        ++outcome.iterations;
        // Asked before x changes in this pass, so a stop leaves x at the iterate of the last
        // completed step.
        if (keepGoing && !keepGoing(outcome.iterations)) {
            outcome.stopped = true;
            break;
        }
        // The first half step suffices, and a tiny s would make omega unreliable. r, rho and omega
        // are left stale, which does no harm: the next pass sees the small `residualNorm` and
        // restarts before reading them.
        if (sNorm <= threshold) {
            forEach(n, [&](long i) { x[i] += sa * y[i]; });
            residualNorm = sNorm;
            continue;
        }
        B.apply(s, z);
        SparseKernels::multiply(A, z.data(), t.data());
        double const tt = SparseKernels::dot(t.data(), t.data(), n);
        omega = tt > 0.0 ? SparseKernels::dot(t.data(), s.data(), n) / tt : 0.0;
        S const so = S(omega);
        residualNorm = std::sqrt(blockSum(n, [&](long i) {
            x[i] += sa * y[i] + so * z[i];
            r[i] = s[i] - so * t[i];
            return double(r[i]) * double(r[i]);
        }));
        rho = rhoNew;
        // A NaN fails this comparison and falls to the next branch. There, with a best residual of
        // 0.01, anything above 10 sends the solve back to `best`.
        if (residualNorm < bestResidual) {
            best = x;
            bestResidual = residualNorm;
        } else if (!std::isfinite(residualNorm) || residualNorm > 1e3 * bestResidual) {
            x = best;
            ++restarts;
            restart();
            continue;
        }
        if (omega == 0.0) {
            ++restarts;
            restart();
        }
    }
    if (!x.allFinite()) x = best;
    // Recomputed on every way out of the loop, since the last recursive residual may have drifted
    // or belong to an x that was just replaced.
    outcome.error = relativeResidual(A, b, x);
    outcome.converged = outcome.error <= tolerance;
    return outcome;
}

// The templates are defined in this source file, so callers can link only the scalar types
// instantiated here.
template Outcome conjugateGradient<float>(RowsView const&, Vector<float> const&, Vector<float>&,
                                          AggregationMultigrid const*, int, double, Continue const&);
template Outcome conjugateGradient<double>(RowsView const&, Vector<double> const&, Vector<double>&,
                                           AggregationMultigrid const*, int, double, Continue const&);
template Outcome biCGStab<float>(RowsView const&, Vector<float> const&, Vector<float>&,
                                 AggregationMultigrid const*, int, double, Continue const&);
template Outcome biCGStab<double>(RowsView const&, Vector<double> const&, Vector<double>&,
                                  AggregationMultigrid const*, int, double, Continue const&);
template double relativeResidual<float>(RowsView const&, Vector<float> const&, Vector<float> const&);
template double relativeResidual<double>(RowsView const&, Vector<double> const&, Vector<double> const&);

}  // namespace Kalvenor::Krylov
