/*
 * Draws the line first and the markers second, each in its own colour, from the same list held by
 * the base class.
 */
#include "host/gui/drawables/GlPolyLine.h"

namespace Kalvenor {

GlPolyLine::GlPolyLine() = default;

GlPolyLine::GlPolyLine(std::vector<Eigen::Vector3d> const& points) {
    setPoints(points);
}

GlPolyLine::~GlPolyLine() = default;

void GlPolyLine::draw(GlView const& view) {
    setView(&view);
    if (!visible()) return;
    drawPolyline(view, points(), false, color());
    drawMarkers(view, points(), pointColor());
}

}  // namespace Kalvenor
