#pragma once

#include <Eigen/Core>
#include <string>
#include <utility>
#include <vector>

#include "host/core/properties/Configurable.h"
#include "host/data/geometry/AlignedBox.h"

namespace Kalvenor {

class GlView;
class SharedImage;

/// Something a `GlView` draws. Views call `draw` at every repaint on the GUI thread with the GL
/// context current; objects create their GL resources lazily there, so they can be built and
/// configured without a context. An object decides itself whether it draws while invisible.
class GlObject : public Configurable {
public:
    GlObject() = default;
    ~GlObject() override;

    /// Reads "visible" and "alwaysVisible" when present, then the registered parameters.
    void configure(Properties const* properties) override;
    /// Writes "visible" and "alwaysVisible", then the registered parameters.
    void configuration(Properties* properties) const override;

    virtual void draw(GlView const& view) = 0;

    /// World-space bounds of what the object draws; empty by default.
    virtual Geometry::AlignedBox bounds() const;
    /// The sphere around `bounds()`: centre and radius (radius 0 for empty bounds).
    virtual std::pair<Eigen::Vector3d, double> boundsSpherical() const;

    /// Object-to-world placement; the identity by default.
    virtual void setMatrix(Eigen::Matrix4d const& matrix) { m_matrix = matrix; }
    virtual Eigen::Matrix4d matrix() const { return m_matrix; }

    virtual void setVisible(bool visible) { m_visible = visible; }
    virtual bool visible() const { return m_visible; }
    /// Whether the object stays shown where a view hides its other objects.
    virtual void setAlwaysVisible(bool alwaysVisible) { m_alwaysVisible = alwaysVisible; }
    virtual bool alwaysVisible() const { return m_alwaysVisible; }

    /// The class name for logs and configurations.
    virtual std::string typeName() const { return "GlObject"; }

    /// The image frames the object draws, besides the data the view shows; a view redraws when one
    /// of them changes (see `InteractiveView`). None by default.
    virtual std::vector<SharedImage const*> drawnFrames() const { return {}; }

private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    bool m_visible = true;
    bool m_alwaysVisible = false;
};

}  // namespace Kalvenor
