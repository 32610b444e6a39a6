#pragma once

#include <memory>

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/drawables/GlAnnotation.h"

namespace Kalvenor {

class PointCloud;

/// Draws a point set as squares of `pointSize()` pixels in `color()`: all of it in 3D views, and in
/// slice views the points within half a voxel of the shown plane. Points are placed by the set's
/// `matrixToWorld()` and then this object's `matrix()`.
///
/// The set is owned when `takeOwnership` is true; otherwise it must outlive this object or be
/// deleted through the data model, which this object notices (it then draws nothing).
class GlPointCloud : public GlAnnotation, public SignalReceiver {
public:
    explicit GlPointCloud(PointCloud* points = nullptr, bool takeOwnership = false);
    ~GlPointCloud() override;

    PointCloud* pointCloud() const { return m_points; }
    void setPointCloud(PointCloud* points, bool takeOwnership = false);

    float pointSize() const { return m_pointSize; }
    void setPointSize(float size) { m_pointSize = size; }

    /// The points drawn in the view (world coordinates): all of them, or those on a slice view's
    /// plane.
    std::vector<Eigen::Vector3d> visiblePoints(GlView const& view) const;

    void draw(GlView const& view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlPointCloud"; }

private:
    PointCloud* m_points = nullptr;
    std::unique_ptr<PointCloud> m_owned;
    float m_pointSize = 3.0f;
};

}  // namespace Kalvenor
