#pragma once

#include <Eigen/Core>
#include <array>
#include <utility>
#include <vector>

#include "host/data/geometry/Ellipse2D.h"

namespace Kalvenor {

class SharedImage;

namespace Seg {

/// A local coordinate frame fitted to the pixels of one label of a 2D label image, with the lower
/// and upper bound that the fitted points reach on each of its three local axes. Shapes live in the
/// world x-y plane: fits read the world x and y of the label's pixels.
///
/// A fit happens once, in the constructor; callers must check `isOk()`, since a failed fit (logged
/// as a warning) leaves bounds and frame without meaning. Shapes are plain copyable values, always
/// held by value; they are never deleted through this base.
class ReferenceShape {
public:
    /// World point to local coordinates.
    virtual Eigen::Vector3d worldToLocal(Eigen::Vector3d point) const = 0;
    /// Local coordinates to world point.
    virtual Eigen::Vector3d localToWorld(Eigen::Vector3d point) const = 0;
    virtual bool is2D() const { return true; }

    bool isOk() const { return m_ok; }
    /// Bounds of local axis 0, 1 or 2 (not checked).
    double lowerBound(int axis) const { return m_lower[std::size_t(axis)]; }
    double upperBound(int axis) const { return m_upper[std::size_t(axis)]; }
    std::pair<double, double> range(int axis) const { return {lowerBound(axis), upperBound(axis)}; }

    /// Narrows the axis' range by `margin` at both ends (in the axis' units); a margin of half the
    /// range or more collapses it to its midpoint, a negative one widens it.
    void addMargin(double margin, int axis);
    /// Sets the bounds to those of the points (world x, y; z taken as 0) mapped into the frame.
    /// An empty list, or points without extent along axis 0, make the shape not ok.
    void computeBounds(std::vector<Eigen::Vector2d> const& points);

protected:
    ReferenceShape() = default;
    ReferenceShape(ReferenceShape const&) = default;
    ReferenceShape& operator=(ReferenceShape const&) = default;
    ~ReferenceShape() = default;

    void setOk(bool ok) { m_ok = ok; }
    /// The start of every fit: ok again, unless there are no points (warned in `category`).
    bool beginFit(std::vector<Eigen::Vector2d> const& points, char const* category);

private:
    std::array<double, 3> m_lower{};
    std::array<double, 3> m_upper{};
    bool m_ok = true;
};

/// A frame given by an affine world-to-local matrix and its inverse, kept in step.
class LinearReferenceShape : public ReferenceShape {
public:
    LinearReferenceShape();

    Eigen::Vector3d worldToLocal(Eigen::Vector3d point) const override;
    Eigen::Vector3d localToWorld(Eigen::Vector3d point) const override;

    /// Stores the matrix and its inverse (a singular matrix is not detected).
    void setWorldToLocalMatrix(Eigen::Matrix4d const& matrix);
    void setLocalToWorldMatrix(Eigen::Matrix4d const& matrix);
    Eigen::Matrix4d const& worldToLocalMatrix() const { return m_worldToLocal; }
    Eigen::Matrix4d const& localToWorldMatrix() const { return m_localToWorld; }

    /// A point on the fitted line, the local origin.
    Eigen::Vector3d const& origin() const { return m_origin; }

protected:
    void setOrigin(Eigen::Vector3d const& origin) { m_origin = origin; }

private:
    Eigen::Vector3d m_origin = Eigen::Vector3d::Zero();
    Eigen::Matrix4d m_worldToLocal = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_localToWorld = Eigen::Matrix4d::Identity();
};

/// A straight line fitted to the points. Local axis 0 runs along the line from its origin, axis 1
/// is the signed distance from the line, axis 2 the world z.
class Line2DReferenceShape : public LinearReferenceShape {
public:
    /// Fits the pixels of `label` in the first slice of the image.
    Line2DReferenceShape(SharedImage const* image, unsigned char label);
    explicit Line2DReferenceShape(std::vector<Eigen::Vector2d> const& points);

    /// The line fit (total least squares), then the bounds of the points.
    void createFromPoints(std::vector<Eigen::Vector2d> const& points);
};

/// An ellipse fitted to the points. Local axis 0 is the eccentric angle θ (−π to π) of the nearest
/// boundary point, axis 1 the signed distance from the ellipse along its outward normal (world
/// units, negative inside), axis 2 always 0.
class EllipseReferenceShape : public ReferenceShape {
public:
    EllipseReferenceShape(SharedImage const* image, unsigned char label);
    explicit EllipseReferenceShape(std::vector<Eigen::Vector2d> const& points);

    /// World z is ignored.
    Eigen::Vector3d worldToLocal(Eigen::Vector3d point) const override;
    /// The result's z is 0.
    Eigen::Vector3d localToWorld(Eigen::Vector3d point) const override;

    /// The ellipse fit, then the bounds of the points; a failed fit keeps the previous ellipse.
    void createFromPoints(std::vector<Eigen::Vector2d> const& points);

    /// The fitted ellipse (a small default one until a fit succeeds).
    Geometry::Ellipse2D const& ellipse() const { return m_ellipse; }

private:
    Geometry::Ellipse2D m_ellipse;
};

}  // namespace Seg
}  // namespace Kalvenor
