#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// An arrow from its first point to its second: the shaft and, at the second point, a head of two
/// barbs, a fifth of the arrow long, that open towards the viewer's screen plane. With fewer than
/// two points nothing is drawn. Placed by hand it takes two points.
class GlArrow : public GlPointBasedAnnotation {
public:
    GlArrow();
    ~GlArrow() override;

    int maximumPoints() const override { return 2; }

    /// The drawn line pieces in object coordinates (pairs of end points): the shaft, then the two
    /// barbs. `viewDirection` is the direction the camera looks along; the barbs lie in the plane of
    /// the shaft and the screen. Empty with fewer than two points.
    std::vector<Eigen::Vector3d> pieces(Eigen::Vector3d const& viewDirection) const;

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlArrow"; }
};

}  // namespace Kalvenor
