#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// A circle (or ellipse) drawn as a closed line: centre + cos(t)·a + sin(t)·b over the two axis
/// vectors a and b. `setAxes` takes the vectors as given (their lengths are the semi-axes);
/// `setRadius` keeps their directions and gives both the length r. Its single point is the centre.
class GlCircle : public GlPointBasedAnnotation {
public:
    GlCircle();
    ~GlCircle() override;

    Eigen::Vector3d center() const;
    void setCenter(Eigen::Vector3d const& center);
    Eigen::Vector3d const& axisA() const { return m_axisA; }
    Eigen::Vector3d const& axisB() const { return m_axisB; }
    void setAxes(Eigen::Vector3d const& a, Eigen::Vector3d const& b);
    /// The length of the first axis.
    double radius() const { return m_axisA.norm(); }
    void setRadius(double radius);

    int maximumPoints() const override { return 1; }
    /// The first point becomes the centre; an empty list is ignored.
    void setPoints(std::vector<Eigen::Vector3d> const& points) override;

    /// The points of the drawn outline, in order.
    std::vector<Eigen::Vector3d> outline() const;

    void draw(GlView const& view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlCircle"; }

private:
    Eigen::Vector3d m_axisA = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_axisB = Eigen::Vector3d::UnitY();
};

}  // namespace Kalvenor
