/*
 * Computes where a framed rectangle meets other rectangles, lines and segments. The frame matrix
 * and the two half sizes are the only state, and each query reads the axes, centre and normal from
 * them anew, so a setter needs no follow-up call. Plane tests work with the unit normal, while
 * extent tests scale by the axis columns. The bounded plane-plane case clips the common line
 * against both rectangles, and the segment case first runs the line overload and then checks the
 * in-plane coordinates.
 */
#include "host/data/geometry/Slice.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>

namespace Kalvenor {

namespace {
// Below this, directions count as parallel (relative to unit vectors).
constexpr double kParallelTolerance = 1e-12;
}  // namespace

Slice::Slice() = default;

Slice::Slice(Eigen::Matrix4d const& matrix, double halfWidth, double halfHeight)
    : m_matrix(matrix), m_halfWidth(halfWidth), m_halfHeight(halfHeight) {}

void Slice::setHalfSize(double halfWidth, double halfHeight) {
    m_halfWidth = halfWidth;
    m_halfHeight = halfHeight;
}

Eigen::Vector3d Slice::center() const {
    return m_matrix.block<3, 1>(0, 3);
}
void Slice::setCenter(Eigen::Vector3d const& center) {
    m_matrix.block<3, 1>(0, 3) = center;
}
Eigen::Vector3d Slice::axisX() const {
    return m_matrix.block<3, 1>(0, 0);
}
Eigen::Vector3d Slice::axisY() const {
    return m_matrix.block<3, 1>(0, 1);
}

Eigen::Vector3d Slice::normal() const {
    Eigen::Vector3d const column = m_matrix.block<3, 1>(0, 2);
    double const length = column.norm();
    // The guard avoids dividing by zero; a zero normal then makes both plane tests return false as
    // if parallel.
    return length > 0.0 ? Eigen::Vector3d(column / length) : Eigen::Vector3d::Zero();
}

Eigen::Vector3d Slice::corner(int index) const {
    static constexpr double signX[4] = {-1.0, 1.0, 1.0, -1.0};
    static constexpr double signY[4] = {-1.0, -1.0, 1.0, 1.0};
    if (index < 0 || index > 3) return center();
    return center() + signX[index] * m_halfWidth * axisX() + signY[index] * m_halfHeight * axisY();
}

bool Slice::intersect(Slice const& other, Eigen::Vector3d& linePoint, Eigen::Vector3d& lineDirection,
                      bool bounded) const {
    Eigen::Vector3d const n1 = normal();
    Eigen::Vector3d const n2 = other.normal();
    Eigen::Vector3d const direction = n1.cross(n2);
    double const lengthSquared = direction.squaredNorm();
    // This is the squared sine of the angle between the normals, so 1e-12 cuts off at about 1e-6
    // radians.
    if (lengthSquared < kParallelTolerance) return false;
    // The point of the line closest to the origin solves n1.x = d1, n2.x = d2, direction.x = 0.
    double const d1 = n1.dot(center());
    double const d2 = n2.dot(other.center());
    // With normals x and y and d1 = 3, d2 = 4 the direction is z and the point is (3, 4, 0).
    Eigen::Vector3d const point = (d1 * n2.cross(direction) + d2 * direction.cross(n1)) / lengthSquared;
    Eigen::Vector3d const unitDirection = direction / std::sqrt(lengthSquared);
    if (bounded) {
        double a0 = 0.0, a1 = 0.0, b0 = 0.0, b1 = 0.0;
        // Both calls use the same point and unit direction, so their intervals can be compared
        // directly.
        if (!clipLine(point, unitDirection, a0, a1) || !other.clipLine(point, unitDirection, b0, b1))
            return false;
        double const t0 = std::max(a0, b0);
        double const t1 = std::min(a1, b1);
        // Equal ends still count as a hit. Intervals [-2, 3] and [1, 5] share [1, 3], so the point
        // lies at t = 2.
        if (t0 > t1) return false;
        linePoint = point + 0.5 * (t0 + t1) * unitDirection;
    } else {
        linePoint = point;
    }
    lineDirection = unitDirection;
    return true;
}

bool Slice::intersect(Eigen::Vector3d const& linePoint, Eigen::Vector3d const& lineDirection,
                      Eigen::Vector3d& point, double& parameter) const {
    Eigen::Vector3d const n = normal();
    double const denominator = n.dot(lineDirection);
    // A zero direction gives a zero denominator and ends here too, before the division.
    if (std::abs(denominator) < kParallelTolerance * std::max(1.0, lineDirection.norm())) return false;
    parameter = n.dot(center() - linePoint) / denominator;
    point = linePoint + parameter * lineDirection;
    return true;
}

std::optional<Eigen::Vector3d> Slice::intersect(Eigen::Vector3d const& p0, Eigen::Vector3d const& p1) const {
    Eigen::Vector3d point;
    double t = 0.0;
    // The direction is left unnormalised so that t runs from 0 at p0 to 1 at p1. A segment lying
    // in the plane counts as parallel and gives nothing.
    if (!intersect(p0, Eigen::Vector3d(p1 - p0), point, t) || t < 0.0 || t > 1.0) return std::nullopt;
    // In-plane coordinates in units of the axis columns, as the half sizes are given.
    Eigen::Matrix<double, 3, 2> axes;
    axes << axisX(), axisY();
    // An offset of 6 along an axis column of length 2 gives the coordinate 3, directly comparable
    // with the half size.
    Eigen::Vector2d const local = axes.colPivHouseholderQr().solve(Eigen::Vector3d(point - center()));
    constexpr double slack = 1e-9;
    if (std::abs(local.x()) > m_halfWidth + slack || std::abs(local.y()) > m_halfHeight + slack)
        return std::nullopt;
    return point;
}

int Slice::axisClosest() const {
    Eigen::Vector3d const n = m_matrix.block<3, 1>(0, 2).cwiseAbs();
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (n[i] > n[axis]) axis = i;
    return axis;
}

bool Slice::clipLine(Eigen::Vector3d const& linePoint, Eigen::Vector3d const& lineDirection, double& t0,
                     double& t1) const {
    t0 = -std::numeric_limits<double>::infinity();
    t1 = std::numeric_limits<double>::infinity();
    Eigen::Vector3d const axes[2] = {axisX(), axisY()};
    double const halves[2] = {m_halfWidth, m_halfHeight};
    for (int i = 0; i < 2; ++i) {
        double const length = axes[i].norm();
        if (length == 0.0) return false;
        Eigen::Vector3d const unit = axes[i] / length;
        double const extent = halves[i] * length;
        double const start = unit.dot(linePoint - center());
        double const rate = unit.dot(lineDirection);
        // A line running along this pair of edges is inside or outside for its whole length, so it
        // sets no bound and must not reach the division.
        if (std::abs(rate) < kParallelTolerance) {
            if (std::abs(start) > extent) return false;
            continue;
        }
        double a = (-extent - start) / rate;
        double b = (extent - start) / rate;
        // A negative rate reverses the ends: extent 5, start 1 and rate -1 give 6 and -4, swapped
        // to [-4, 6].
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

}  // namespace Kalvenor
