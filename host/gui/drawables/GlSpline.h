#pragma once

#include "host/data/geometry/Spline.h"
#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// A smooth curve through its points (the host `Spline`), open or closed, drawn in `color()` with
/// the control points marked in `pointColor()`. Its points are world points (under `matrix()`).
///
/// `spline()` is the curve the annotation draws; it stays at the same address for the
/// annotation's lifetime and follows `setPoints` and `setClosed`, so that algorithms may keep a
/// pointer to it while the annotation lives.
class GlSpline : public GlPointBasedAnnotation {
public:
    GlSpline();
    explicit GlSpline(std::vector<Eigen::Vector3d> const& points, bool closed = false);
    ~GlSpline() override;

    void setPoints(std::vector<Eigen::Vector3d> const& points) override;

    bool closed() const { return m_spline.isClosed(); }
    void setClosed(bool closed);

    Spline const& spline() const { return m_spline; }

    /// Whether the control points are marked (when the point size is above 0); on by default.
    bool showControlPoints() const { return m_showControlPoints; }
    void setShowControlPoints(bool show) { m_showControlPoints = show; }

    /// The curve as drawn: a polyline along the spline (the point itself for a single point).
    virtual std::vector<Eigen::Vector3d> curve() const;

    void draw(GlView const& view) override;
    /// The box of the drawn curve in world coordinates.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlSpline"; }

private:
    Spline m_spline;
    bool m_showControlPoints = true;
};

}  // namespace Kalvenor
