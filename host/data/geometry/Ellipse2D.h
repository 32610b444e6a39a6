#pragma once

#include <Eigen/Core>

namespace Kalvenor::Geometry {

/// An ellipse in the plane: a centre C, a major semi-axis vector A (from the centre to the end of
/// the major axis) and the length b of the minor semi-axis, which points along A turned by +90°.
///
/// The boundary is parametrised by the eccentric angle θ: `getPoint(θ)` = C + a·cos θ·e + b·sin θ·e′,
/// with a = |A|, e = A / a and e′ = e turned by +90°. Plain value; all operations are const.
class Ellipse2D {
public:
    Ellipse2D(Eigen::Vector2d const& center, Eigen::Vector2d const& majorSemiAxis,
              double minorSemiAxisLength);

    Eigen::Vector2d const& center() const { return m_center; }
    /// The vector from the centre to the end of the major axis.
    Eigen::Vector2d const& majorSemiAxis() const { return m_major; }
    /// The vector from the centre to the end of the minor axis (A turned by +90°, of length b).
    Eigen::Vector2d minorSemiAxis() const;
    double majorSemiAxisLength() const { return m_major.norm(); }
    double minorSemiAxisLength() const { return m_minorLength; }

    /// The boundary point at eccentric angle θ (radians).
    Eigen::Vector2d getPoint(double theta) const;

    /// The boundary point nearest to `point` (for the centre of a non-circular ellipse, an end of the
    /// minor axis; for the centre of a circle, the end of A). Found by a safeguarded Newton iteration
    /// on the monotone secular equation of the nearest-point problem, to full double precision;
    /// no sampling. A degenerate ellipse (an axis of length 0) answers the nearest point of its
    /// remaining axis segment.
    Eigen::Vector2d closestPointOnBoundary(Eigen::Vector2d const& point) const;

private:
    Eigen::Vector2d m_center;
    Eigen::Vector2d m_major;
    double m_minorLength;
};

}  // namespace Kalvenor::Geometry
