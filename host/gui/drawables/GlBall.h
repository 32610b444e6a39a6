#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// A ball of `radius()` (world units, 2 by default) at each of its points, drawn in `color()` as a
/// filled disc facing the viewer, so it looks the same from every direction.
class GlBall : public GlPointBasedAnnotation {
public:
    GlBall();
    ~GlBall() override;

    double radius() const { return m_radius; }
    void setRadius(double radius) { m_radius = radius; }

    void draw(GlView const& view) override;
    /// The boxes of the balls in world coordinates.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlBall"; }

private:
    double m_radius = 2.0;
};

}  // namespace Kalvenor
