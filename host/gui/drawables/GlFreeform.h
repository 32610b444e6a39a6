#pragma once

#include "host/gui/drawables/GlSpline.h"

namespace Kalvenor {

/// A freehand outline: the points a drag collected, joined by straight lines (they are dense
/// already, so no smoothing is drawn) and by default closed, without control-point marks. Its
/// `spline()` runs through the same points for the code that cuts along the outline.
class GlFreeform : public GlSpline {
public:
    GlFreeform();
    ~GlFreeform() override;

    std::vector<Eigen::Vector3d> curve() const override;
    std::string typeName() const override { return "GlFreeform"; }
};

}  // namespace Kalvenor
