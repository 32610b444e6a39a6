#include "host/data/geometry/ShapeFitting.h"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>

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

}  // namespace Kalvenor::Geometry
