#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// Straight segments from each point to the next (an open polyline), with the points marked in
/// `pointColor()`.
class GlPolyLine : public GlPointBasedAnnotation {
public:
    GlPolyLine();
    explicit GlPolyLine(std::vector<Eigen::Vector3d> const& points);
    ~GlPolyLine() override;

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlPolyLine"; }
};

}  // namespace Kalvenor
