#include "host/data/geometry/Ellipse2D.h"

#include <algorithm>
#include <cmath>

namespace Kalvenor::Geometry {

namespace {

/// The nearest point (x0, x1) of the axis-aligned ellipse with semi-axes e0 >= e1 >= 0 to the point
/// (y0, y1) of the first quadrant; the answer lies in the first quadrant too.
///
/// With the Lagrange condition the nearest point is x0 = r0·y0 / (σ + r0 - 1), x1 = y1 / σ for the
/// root σ > 0 of G(σ) = (r0·z0 / (σ + r0 - 1))² + (z1 / σ)² - 1, where r0 = (e0 / e1)² and
/// z = y / e. G is convex and decreasing for σ > 0, so Newton's method started left of the root
/// climbs to it monotonically and never overshoots; it stops when rounding ends the progress.
void nearestInFirstQuadrant(double e0, double e1, double y0, double y1, double& x0, double& x1) {
    if (e1 <= 0.0) {
        // A segment along axis 0.
        x0 = std::min(y0, e0);
        x1 = 0.0;
        return;
    }
    // r0 - 1, written so that nearly circular ellipses keep their digits.
    double const excess = (e0 - e1) * (e0 + e1) / (e1 * e1);
    double const r0 = 1.0 + excess;
    if (y1 > 0.0) {
        if (y0 <= 0.0) {
            x0 = 0.0;
            x1 = e1;
            return;
        }
        double const z0 = y0 / e0;
        double const z1 = y1 / e1;
        double const g = z0 * z0 + z1 * z1 - 1.0;
        if (g == 0.0) {
            x0 = y0;
            x1 = y1;
            return;
        }
        double const a = r0 * z0;
        // Each of these lies left of the root: there one of the two terms alone is at least 1.
        double sigma = std::max(z1, a - excess);
        if (g > 0.0) sigma = std::max(sigma, 1.0);
        for (int iteration = 0; iteration < 200; ++iteration) {
            double const p = a / (sigma + excess);
            double const q = z1 / sigma;
            double const value = p * p + q * q - 1.0;
            if (value <= 0.0) break;
            double const slope = -2.0 * (p * p / (sigma + excess) + q * q / sigma);
            double const next = sigma - value / slope;
            if (!(next > sigma)) break;
            sigma = next;
        }
        x0 = r0 * y0 / (sigma + excess);
        x1 = y1 / sigma;
        return;
    }
    // On the major axis: inside the evolute's reach the nearest point leaves the axis.
    double const numerator = e0 * y0;
    double const denominator = (e0 - e1) * (e0 + e1);
    if (numerator < denominator) {
        double const ratio = numerator / denominator;
        x0 = e0 * ratio;
        x1 = e1 * std::sqrt(std::max(0.0, 1.0 - ratio * ratio));
    } else {
        x0 = e0;
        x1 = 0.0;
    }
}

}  // namespace

Ellipse2D::Ellipse2D(Eigen::Vector2d const& center, Eigen::Vector2d const& majorSemiAxis,
                     double minorSemiAxisLength)
    : m_center(center), m_major(majorSemiAxis), m_minorLength(minorSemiAxisLength) {}

Eigen::Vector2d Ellipse2D::minorSemiAxis() const {
    double const a = m_major.norm();
    Eigen::Vector2d const e = a > 0.0 ? Eigen::Vector2d(m_major / a) : Eigen::Vector2d::UnitX();
    return m_minorLength * Eigen::Vector2d(-e.y(), e.x());
}

Eigen::Vector2d Ellipse2D::getPoint(double theta) const {
    return m_center + std::cos(theta) * m_major + std::sin(theta) * minorSemiAxis();
}

Eigen::Vector2d Ellipse2D::closestPointOnBoundary(Eigen::Vector2d const& point) const {
    double const a = m_major.norm();
    double const b = std::abs(m_minorLength);
    Eigen::Vector2d const e = a > 0.0 ? Eigen::Vector2d(m_major / a) : Eigen::Vector2d::UnitX();
    Eigen::Vector2d const ePerp(-e.y(), e.x());
    Eigen::Vector2d const offset = point - m_center;
    double const u = offset.dot(e);
    double const v = offset.dot(ePerp);
    // Solve with the longer axis first and mirror the point into the first quadrant.
    bool const swapped = b > a;
    double x0 = 0.0, x1 = 0.0;
    nearestInFirstQuadrant(swapped ? b : a, swapped ? a : b, std::abs(swapped ? v : u),
                           std::abs(swapped ? u : v), x0, x1);
    double const qu = std::copysign(swapped ? x1 : x0, u);
    double const qv = std::copysign(swapped ? x0 : x1, v);
    return m_center + qu * e + qv * ePerp;
}

}  // namespace Kalvenor::Geometry
