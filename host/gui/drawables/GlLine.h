#pragma once

#include "host/gui/drawables/GlPointBasedAnnotation.h"

namespace Kalvenor {

/// A straight line segment between its first two points.
class GlLine : public GlPointBasedAnnotation {
public:
    GlLine();
    GlLine(Eigen::Vector3d const& start, Eigen::Vector3d const& end);
    ~GlLine() override;

    int maximumPoints() const override { return 2; }
    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlLine"; }
};

}  // namespace Kalvenor
