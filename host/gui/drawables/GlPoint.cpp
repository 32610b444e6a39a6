/*
 * Keeps a single point as a one-element list in the base class, so code that reads the list and
 * code that reads the point see the same value.
 */
#include "host/gui/drawables/GlPoint.h"

namespace Kalvenor {

GlPoint::GlPoint(Eigen::Vector3d const& point) {
    setPoint(point);
}

GlPoint::~GlPoint() = default;

Eigen::Vector3d GlPoint::point() const {
    return points().empty() ? Eigen::Vector3d::Zero() : points().front();
}

void GlPoint::setPoint(Eigen::Vector3d const& point) {
    // The qualified call reaches the base version; unqualified, it would dispatch to the override
    // below and recurse.
    GlPointBasedAnnotation::setPoints({point});
}

void GlPoint::setPoints(std::vector<Eigen::Vector3d> const& points) {
    if (!points.empty()) setPoint(points.front());
}

void GlPoint::draw(GlView const& view) {
    setView(&view);
    if (!visible()) return;
    drawMarkers(view, {point()}, color());
}

}  // namespace Kalvenor
