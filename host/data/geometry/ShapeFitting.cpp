#include "host/data/geometry/ShapeFitting.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/QR>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Kalvenor::Geometry {

namespace {

bool allFinite(std::vector<Eigen::Vector2d> const& points) {
    for (Eigen::Vector2d const& point : points)
        if (!point.allFinite()) return false;
    return true;
}

Eigen::Vector2d meanOf(std::vector<Eigen::Vector2d> const& points) {
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    for (Eigen::Vector2d const& point : points) sum += point;
    return sum / double(points.size());
}

/// Turns a vector so that it points towards +x, or towards +y when it is upright.
Eigen::Vector2d orientTowardsPositiveX(Eigen::Vector2d const& v) {
    if (v.x() < 0.0 || (v.x() == 0.0 && v.y() < 0.0)) return -v;
    return v;
}

/// Centre and semi-axes of the conic A x² + B xy + C y² + D x + E y + F = 0; nothing unless it is a
/// real, non-degenerate ellipse.
std::optional<Ellipse2D> ellipseOfConic(Eigen::Matrix<double, 6, 1> const& conic) {
    double const A = conic[0], B = conic[1], C = conic[2], D = conic[3], E = conic[4], F = conic[5];
    double const determinant = 4.0 * A * C - B * B;
    if (!(determinant > 0.0)) return std::nullopt;
    Eigen::Vector2d const center((B * E - 2.0 * C * D) / determinant, (B * D - 2.0 * A * E) / determinant);
    double const valueAtCenter = F + 0.5 * (D * center.x() + E * center.y());
    Eigen::Matrix2d quadratic;
    quadratic << A, 0.5 * B, 0.5 * B, C;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(quadratic);
    Eigen::Vector2d const lambda = solver.eigenvalues();
    double const squared0 = -valueAtCenter / lambda[0];
    double const squared1 = -valueAtCenter / lambda[1];
    if (!(squared0 > 0.0) || !(squared1 > 0.0) || !std::isfinite(squared0) || !std::isfinite(squared1))
        return std::nullopt;
    double const length0 = std::sqrt(squared0);
    double const length1 = std::sqrt(squared1);
    int const major = length0 >= length1 ? 0 : 1;
    Eigen::Vector2d const direction = orientTowardsPositiveX(solver.eigenvectors().col(major).normalized());
    return Ellipse2D(center, direction * std::max(length0, length1), std::min(length0, length1));
}

template <int N>
using PointN = Eigen::Matrix<double, N, 1>;

/// Parameters of a circle or sphere: the centre's N coordinates, then the radius.
template <int N>
using SphereParameters = Eigen::Matrix<double, N + 1, 1>;

template <int N>
bool allFiniteN(std::vector<PointN<N>> const& points) {
    for (PointN<N> const& point : points)
        if (!point.allFinite()) return false;
    return true;
}

/// Sum of the squared geometric distances |p - c| - r.
template <int N>
double geometricCost(std::vector<PointN<N>> const& points, SphereParameters<N> const& parameters) {
    PointN<N> const center = parameters.template head<N>();
    double const radius = parameters[N];
    double sum = 0.0;
    for (PointN<N> const& point : points) {
        double const residual = (point - center).norm() - radius;
        sum += residual * residual;
    }
    return sum;
}

/// The algebraic (Kasa) fit: |p|² = 2 c·p + k with r² = k + |c|², solved by least squares on
/// points moved to their mean; nothing when the points do not determine it.
template <int N>
std::optional<SphereParameters<N>> algebraicSphere(std::vector<PointN<N>> const& points) {
    if (points.size() < std::size_t(N + 1)) return std::nullopt;
    PointN<N> mean = PointN<N>::Zero();
    for (PointN<N> const& point : points) mean += point;
    mean /= double(points.size());
    Eigen::MatrixXd system(points.size(), N + 1);
    Eigen::VectorXd rhs(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        PointN<N> const q = points[i] - mean;
        system.row(Eigen::Index(i)) << 2.0 * q.transpose(), 1.0;
        rhs[Eigen::Index(i)] = q.squaredNorm();
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(system);
    qr.setThreshold(1e-12);
    if (qr.rank() < N + 1) return std::nullopt;
    Eigen::Matrix<double, N + 1, 1> const solution = qr.solve(rhs);
    PointN<N> const center = solution.template head<N>();
    double const squaredRadius = solution[N] + center.squaredNorm();
    if (!(squaredRadius > 0.0) || !solution.allFinite()) return std::nullopt;
    SphereParameters<N> result;
    result << center + mean, std::sqrt(squaredRadius);
    return result;
}

/// Levenberg-Marquardt on the geometric distances over the quantities that are not held, from
/// `parameters`; returns the sum of squared distances reached (not finite when the iteration left
/// the finite numbers).
template <int N>
double refineSphere(std::vector<PointN<N>> const& points, SphereParameters<N>& parameters,
                    std::array<bool, N + 1> const& held) {
    constexpr int kParameters = N + 1;
    using Matrix = Eigen::Matrix<double, kParameters, kParameters>;
    using Vector = SphereParameters<N>;
    bool const anyFree = std::find(held.begin(), held.end(), false) != held.end();

    double cost = geometricCost<N>(points, parameters);
    constexpr int kMaxIterations = 500;
    double damping = -1.0;
    double dampingGrowth = 2.0;
    bool converged = !anyFree;
    for (int iteration = 0; iteration < kMaxIterations && !converged; ++iteration) {
        // Normal equations JᵀJ δ = -Jᵀr. A point at the centre has no direction and adds nothing to
        // the centre's derivatives; a held quantity gets the row and column of the identity and no
        // gradient, so its step is 0.
        Matrix normal = Matrix::Zero();
        Vector gradient = Vector::Zero();
        PointN<N> const c = parameters.template head<N>();
        for (PointN<N> const& point : points) {
            PointN<N> const offset = point - c;
            double const distance = offset.norm();
            Vector derivative;
            derivative.template head<N>() =
                distance > 0.0 ? PointN<N>(-offset / distance) : PointN<N>::Zero();
            derivative[N] = -1.0;
            for (int k = 0; k < kParameters; ++k)
                if (held[std::size_t(k)]) derivative[k] = 0.0;
            normal.noalias() += derivative * derivative.transpose();
            gradient.noalias() += derivative * (distance - parameters[N]);
        }
        if (gradient.template lpNorm<Eigen::Infinity>() <= 1e-15 * (1.0 + cost)) break;
        if (damping < 0.0) damping = 1e-3 * std::max(normal.diagonal().maxCoeff(), 1e-12);
        for (int k = 0; k < kParameters; ++k)
            if (held[std::size_t(k)]) normal(k, k) = 1.0;

        bool stepTaken = false;
        while (!stepTaken && damping < 1e30) {
            Matrix damped = normal;
            damped.diagonal().array() += damping;
            Vector const step = damped.ldlt().solve(-gradient);
            Vector const trial = parameters + step;
            double const trialCost = geometricCost<N>(points, trial);
            bool const acceptable = step.allFinite() && std::isfinite(trialCost) &&
                                    (held[N] || trial[N] >= 0.0) && trialCost < cost;
            if (!acceptable) {
                damping *= dampingGrowth;
                dampingGrowth *= 2.0;
                continue;
            }
            converged =
                step.norm() <= 1e-12 * (1.0 + parameters.norm()) || cost - trialCost <= 1e-15 * (1.0 + cost);
            parameters = trial;
            cost = trialCost;
            damping = std::max(damping / 3.0, 1e-15);
            dampingGrowth = 2.0;
            stepTaken = true;
        }
        if (!stepTaken) break;  // no step lowers the cost: a minimum up to rounding
    }
    return parameters.allFinite() ? cost : std::numeric_limits<double>::infinity();
}

template <int N>
int fitSphereN(std::vector<PointN<N>> const& points, PointN<N>& center, double& radius, bool const* fix,
               double* error, bool fromStartOnly) {
    using Vector = SphereParameters<N>;
    if (points.empty()) return 1;
    if (!allFiniteN<N>(points) || !center.allFinite() || !std::isfinite(radius)) return 2;
    std::array<bool, N + 1> held{};
    if (fix) std::copy(fix, fix + N + 1, held.begin());
    Vector best;
    best << center, radius;
    double bestCost = refineSphere<N>(points, best, held);
    // From a start far from the points (world coordinates, a start at the origin) the distances
    // alone barely tell where the centre is; the algebraic fit lands next to it.
    if (!fromStartOnly)
        if (std::optional<Vector> const algebraic = algebraicSphere<N>(points)) {
            Vector other;
            other << center, radius;
            for (int k = 0; k <= N; ++k)
                if (!held[std::size_t(k)]) other[k] = (*algebraic)[k];
            double const otherCost = refineSphere<N>(points, other, held);
            if (otherCost < bestCost || !std::isfinite(bestCost)) {
                best = other;
                bestCost = otherCost;
            }
        }
    if (!std::isfinite(bestCost)) return 3;
    center = best.template head<N>();
    radius = best[N];
    if (error) *error = std::sqrt(bestCost / double(points.size()));
    return 0;
}

}  // namespace

int fitLine(std::vector<Eigen::Vector2d> const& points, Eigen::Vector3d* line, double* residual) {
    if (points.empty() || !line) return 1;
    if (!allFinite(points)) return 2;
    Eigen::Vector2d const mean = meanOf(points);
    Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
    for (Eigen::Vector2d const& point : points) {
        Eigen::Vector2d const offset = point - mean;
        scatter += offset * offset.transpose();
    }
    // The line runs along the eigenvector of the larger eigenvalue; its normal is the other one.
    // Without scatter (one point) the normal is taken as +y.
    Eigen::Vector2d normal = Eigen::Vector2d::UnitY();
    double smallest = 0.0;
    if (!scatter.isZero(0.0)) {
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
        normal = solver.eigenvectors().col(0).normalized();
        smallest = std::max(0.0, solver.eigenvalues()[0]);
    }
    // Direction (b, -a) towards +x: b > 0, or b = 0 and a < 0.
    if (normal.y() < 0.0 || (normal.y() == 0.0 && normal.x() > 0.0)) normal = -normal;
    *line = Eigen::Vector3d(normal.x(), normal.y(), -normal.dot(mean));
    if (residual) *residual = std::sqrt(smallest / double(points.size()));
    return 0;
}

std::optional<Ellipse2D> fitEllipse(std::vector<Eigen::Vector2d> const& points) {
    if (points.size() < 5 || !allFinite(points)) return std::nullopt;
    // Centre and scale the points so that the scatter matrices are well conditioned.
    Eigen::Vector2d const mean = meanOf(points);
    double spread = 0.0;
    for (Eigen::Vector2d const& point : points) spread += (point - mean).squaredNorm();
    double const scale = std::sqrt(spread / (2.0 * double(points.size())));
    if (!(scale > 0.0)) return std::nullopt;

    // Scatter of the quadratic part (x², xy, y²) and the linear part (x, y, 1).
    Eigen::Matrix3d s1 = Eigen::Matrix3d::Zero(), s2 = Eigen::Matrix3d::Zero(), s3 = Eigen::Matrix3d::Zero();
    for (Eigen::Vector2d const& point : points) {
        Eigen::Vector2d const q = (point - mean) / scale;
        Eigen::Vector3d const quadratic(q.x() * q.x(), q.x() * q.y(), q.y() * q.y());
        Eigen::Vector3d const linear(q.x(), q.y(), 1.0);
        s1 += quadratic * quadratic.transpose();
        s2 += quadratic * linear.transpose();
        s3 += linear * linear.transpose();
    }
    // Points on one line leave the linear scatter singular.
    Eigen::FullPivLU<Eigen::Matrix3d> linearSolver(s3);
    linearSolver.setThreshold(1e-12);
    if (!linearSolver.isInvertible()) return std::nullopt;
    Eigen::Matrix3d const t = -linearSolver.solve(s2.transpose());
    Eigen::Matrix3d const reduced = s1 + s2 * t;
    // Multiply by the inverse of the constraint matrix of 4AC - B².
    Eigen::Matrix3d constrained;
    constrained.row(0) = 0.5 * reduced.row(2);
    constrained.row(1) = -reduced.row(1);
    constrained.row(2) = 0.5 * reduced.row(0);

    Eigen::EigenSolver<Eigen::Matrix3d> eigen(constrained);
    if (eigen.info() != Eigen::Success) return std::nullopt;
    std::optional<Eigen::Vector3d> quadraticPart;
    double best = 0.0;
    for (int i = 0; i < 3; ++i) {
        Eigen::Vector3d const v = eigen.eigenvectors().col(i).real();
        double const condition = 4.0 * v[0] * v[2] - v[1] * v[1];
        if (condition > best) {
            best = condition;
            quadraticPart = v;
        }
    }
    if (!quadraticPart) return std::nullopt;
    Eigen::Matrix<double, 6, 1> conic;
    conic << *quadraticPart, t * *quadraticPart;

    std::optional<Ellipse2D> const normalised = ellipseOfConic(conic);
    if (!normalised) return std::nullopt;
    return Ellipse2D(mean + scale * normalised->center(), scale * normalised->majorSemiAxis(),
                     scale * normalised->minorSemiAxisLength());
}

int fitCircle(std::vector<Eigen::Vector2d> const& points, Eigen::Vector2d& center, double& radius, bool* fix,
              double* error, bool fromStartOnly) {
    return fitSphereN<2>(points, center, radius, fix, error, fromStartOnly);
}

int fitSphere(std::vector<Eigen::Vector3d> const& points, Eigen::Vector3d& center, double& radius, bool* fix,
              double* error) {
    return fitSphereN<3>(points, center, radius, fix, error, false);
}

}  // namespace Kalvenor::Geometry
