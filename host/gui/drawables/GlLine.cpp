/*
 * Draws the segment between the first two points; when hidden or short of points it only records
 * the view.
 */
#include "host/gui/drawables/GlLine.h"

namespace Kalvenor {

GlLine::GlLine() = default;

GlLine::GlLine(Eigen::Vector3d const& start, Eigen::Vector3d const& end) {
    setPoints({start, end});
}

GlLine::~GlLine() = default;

void GlLine::draw(GlView const& view) {
    if (!visible() || points().size() < 2) {
        setView(&view);
        return;
    }
    drawPolyline(view, {points()[0], points()[1]}, false, color());
}

}  // namespace Kalvenor
