#pragma once

#include <Eigen/Core>
#include <optional>

namespace Kalvenor {

/// A rectangle in a plane of the world: the plane's frame is a 4 x 4 matrix whose columns are the
/// in-plane x axis, the in-plane y axis, the normal and the centre (all in world coordinates,
/// millimetres); the rectangle reaches `halfWidth` along x and `halfHeight` along y from the centre,
/// measured in units of the axis columns (unit columns give millimetres).
class Slice {
public:
    /// The plane z = 0 with no extent.
    Slice();
    Slice(Eigen::Matrix4d const& matrix, double halfWidth, double halfHeight);

    Eigen::Matrix4d const& matrix() const { return m_matrix; }
    void setMatrix(Eigen::Matrix4d const& matrix) { m_matrix = matrix; }

    double halfWidth() const { return m_halfWidth; }
    double halfHeight() const { return m_halfHeight; }
    void setHalfSize(double halfWidth, double halfHeight);

    /// The translation column.
    Eigen::Vector3d center() const;
    void setCenter(Eigen::Vector3d const& center);
    Eigen::Vector3d axisX() const;
    Eigen::Vector3d axisY() const;
    /// The third column, normalised (zero when the column is zero).
    Eigen::Vector3d normal() const;

    /// Corners in world coordinates, counter-clockwise seen against the normal: 0 (-x, -y),
    /// 1 (+x, -y), 2 (+x, +y), 3 (-x, +y); an index outside 0..3 gives the centre.
    Eigen::Vector3d corner(int index) const;

    /// The line where this plane meets `other`'s: a point on it and its unit direction. False for
    /// parallel planes. With `bounded` the line must also cross both rectangles, and the point is
    /// then the middle of the part that lies in both.
    bool intersect(Slice const& other, Eigen::Vector3d& linePoint, Eigen::Vector3d& lineDirection,
                   bool bounded) const;
    /// Where the line linePoint + t * lineDirection meets the (unbounded) plane: the point and t.
    /// False when the line is parallel to the plane.
    bool intersect(Eigen::Vector3d const& linePoint, Eigen::Vector3d const& lineDirection,
                   Eigen::Vector3d& point, double& parameter) const;
    /// Where the segment from p0 to p1 crosses the rectangle; nothing when it does not.
    std::optional<Eigen::Vector3d> intersect(Eigen::Vector3d const& p0, Eigen::Vector3d const& p1) const;

    /// The world axis (0 x, 1 y, 2 z) with the largest share of the normal; the lower index on ties.
    int axisClosest() const;

private:
    /// The parameter interval [t0, t1] of a line that lies inside the rectangle; false when empty.
    bool clipLine(Eigen::Vector3d const& linePoint, Eigen::Vector3d const& lineDirection, double& t0,
                  double& t1) const;

    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    double m_halfWidth = 0.0;
    double m_halfHeight = 0.0;
};

}  // namespace Kalvenor
