#pragma once

#include <memory>
#include <vector>

#include "host/gui/views/GlView.h"

namespace Kalvenor {

/// A view of a curved surface through the data, unrolled flat (a panorama): a polyline in the
/// world swept along an "up" direction. Panorama coordinates are millimetres: u the arc length
/// along the polyline from its first point, v the height along the up direction (−h to h). The
/// camera looks at the panorama plane, so its view state maps viewport pixels to panorama
/// coordinates (with z = 0), not to world points; `panoramaCoordToWorldCoords` takes that step.
/// The whole panorama is fitted into the viewport.
class GlCurvedView : public GlView {
public:
    GlCurvedView();
    ~GlCurvedView() override;

    /// The polyline (world points), the sweep direction (normalised here) and the half height h.
    void setCurve(std::vector<Eigen::Vector3d> points, Eigen::Vector3d const& up, double halfHeight);
    std::vector<Eigen::Vector3d> const& curve() const { return m_points; }
    /// The polyline's length in millimetres.
    double length() const { return m_arcLengths.empty() ? 0.0 : m_arcLengths.back(); }
    double halfHeight() const { return m_halfHeight; }

    /// The panorama coordinates (u, v) of a position in viewport pixels.
    Eigen::Vector2d viewportToPanoramaCoord(Eigen::Vector2d const& viewportPosition) const;
    /// The world point at panorama coordinates; u is clamped to the polyline. The first point
    /// (plus v · up) for a polyline of one point, the origin for none.
    Eigen::Vector3d panoramaCoordToWorldCoords(Eigen::Vector2d const& panorama) const;

    /// The surface as a triangle strip: per polyline point its bottom and top edge, in panorama
    /// coordinates (z = 0) and in world coordinates.
    void surface(std::vector<Eigen::Vector3d>& panoramaPositions,
                 std::vector<Eigen::Vector3d>& worldPositions) const;

    Eigen::Matrix4d projectionMatrix() const override;
    Eigen::Matrix4d viewMatrix() const override;

    /// Shows the image sets among the data on the surface.
    void setVisibleData(DataList const& data) override;

protected:
    void drawContent() override;

private:
    /// Millimetres per device pixel of the fitted panorama; 0 without a viewport or a curve.
    double pixelSize() const;

    std::vector<Eigen::Vector3d> m_points;
    std::vector<double> m_arcLengths;
    Eigen::Vector3d m_up = Eigen::Vector3d::UnitZ();
    double m_halfHeight = 0.0;
    std::vector<std::unique_ptr<GlObject>> m_renderers;
};

}  // namespace Kalvenor
