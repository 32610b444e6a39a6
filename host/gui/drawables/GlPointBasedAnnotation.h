#pragma once

#include <vector>

#include "host/gui/drawables/GlAnnotation.h"

namespace Kalvenor {

/// An annotation defined by world points (object coordinates under `matrix()`). The setters only
/// store their value; none asks for a repaint or emits anything.
class GlPointBasedAnnotation : public GlAnnotation {
public:
    GlPointBasedAnnotation();
    ~GlPointBasedAnnotation() override;

    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    virtual void setPoints(std::vector<Eigen::Vector3d> const& points) { m_points = points; }

    /// How many points the shape takes; 0 for any number. Placing points by hand stops there.
    virtual int maximumPoints() const { return 0; }

    bool editable() const { return m_editable; }
    virtual void setEditable(bool editable) { m_editable = editable; }

    void setLineWidth(float width) override { GlAnnotation::setLineWidth(width); }
    Eigen::Vector3d const& pointColor() const { return m_pointColor; }
    virtual void setPointColor(Eigen::Vector3d const& color) { m_pointColor = color; }
    Eigen::Vector3d const& rotationPoint() const { return m_rotationPoint; }
    virtual void setRotationPoint(Eigen::Vector3d& point) { m_rotationPoint = point; }
    float pointSize() const { return m_pointSize; }
    virtual void setPointSize(float size) { m_pointSize = size; }
    Eigen::Vector2d const& labelPixelOffset() const { return m_labelPixelOffset; }
    virtual void setLabelPixelOffset(Eigen::Vector2d const& offset) { m_labelPixelOffset = offset; }
    bool showPointsAsCrosses() const { return m_showPointsAsCrosses; }
    virtual void setShowPointsAsCrosses(bool crosses) { m_showPointsAsCrosses = crosses; }

    /// The box of the points in world coordinates.
    Geometry::AlignedBox bounds() const override;

protected:
    /// Marks points (under `matrix()`) with squares of `pointSize()` pixels, or crosses of that
    /// size with `showPointsAsCrosses()`; nothing for a size of 0 or less.
    void drawMarkers(GlView const& view, std::vector<Eigen::Vector3d> const& points,
                     Eigen::Vector3d const& color);

private:
    std::vector<Eigen::Vector3d> m_points;
    bool m_editable = true;
    Eigen::Vector3d m_pointColor = Eigen::Vector3d(1.0, 0.0, 0.0);
    Eigen::Vector3d m_rotationPoint = Eigen::Vector3d::Zero();
    float m_pointSize = 5.0f;
    Eigen::Vector2d m_labelPixelOffset = Eigen::Vector2d::Zero();
    bool m_showPointsAsCrosses = false;
};

}  // namespace Kalvenor
