#pragma once

#include "host/gui/drawables/GlSpline.h"

namespace Kalvenor {

/// A closed loop through its points, drawn as the closed spline's outline. `internalPoints()` is
/// that outline as a dense point list (ten points per span, evenly spaced along the curve, the
/// start not repeated at the end): the loop's own shape, which rasterisers and exporters use in
/// place of the few points the user placed.
class GlLoop : public GlSpline {
public:
    explicit GlLoop(std::vector<Eigen::Vector3d> const& points = {});
    ~GlLoop() override;

    /// The outline's points; the points themselves when there are fewer than three.
    std::vector<Eigen::Vector3d> internalPoints() const;

    std::vector<Eigen::Vector3d> curve() const override;
    std::string typeName() const override { return "GlLoop"; }
};

}  // namespace Kalvenor
