#pragma once

#include <Eigen/Core>
#include <memory>

namespace Kalvenor::Geometry {

/// A straight line in 3D, or a piece of one, that starts at `point()`. Lines are plain values; the
/// kinds are told apart with `dynamic_cast` (`Line`, `LineSegment`).
class LineBase {
public:
    virtual ~LineBase();

    /// The first point: a segment's start, a line's anchor point.
    Eigen::Vector3d const& point() const { return m_point; }

    /// A vector along the line (not necessarily of unit length); a segment's is its end minus its
    /// start, so it is the zero vector when the two coincide.
    virtual Eigen::Vector3d direction() const = 0;
    /// The distance from `point()` to the end, at most `bound`; a line without end answers `bound`.
    virtual double length(double bound) const = 0;

    virtual std::unique_ptr<LineBase> clone() const = 0;

protected:
    explicit LineBase(Eigen::Vector3d const& point) : m_point(point) {}
    LineBase(LineBase const&) = default;
    LineBase& operator=(LineBase const&) = default;

    Eigen::Vector3d m_point;
};

}  // namespace Kalvenor::Geometry
