#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// One marked point, drawn in `color()` as a square (or a cross) of `pointSize()` pixels. A new
/// point sits at the origin.
class GlPoint : public GlPointBasedAnnotation {
public:
    explicit GlPoint(Eigen::Vector3d const& point = Eigen::Vector3d::Zero());
    ~GlPoint() override;

    Eigen::Vector3d point() const;
    void setPoint(Eigen::Vector3d const& point);
    /// The first point becomes the point; an empty list is ignored.
    void setPoints(std::vector<Eigen::Vector3d> const& points) override;
    int maximumPoints() const override { return 1; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlPoint"; }
};

}  // namespace Kalvenor
