/*
 * Returns the stored points as the curve, repeating the first at the end when closed with more
 * than two.
 */
#include "host/gui/drawables/GlFreeform.h"

namespace Kalvenor {

GlFreeform::GlFreeform() {
    setClosed(true);
    setShowControlPoints(false);
}

GlFreeform::~GlFreeform() = default;

std::vector<Eigen::Vector3d> GlFreeform::curve() const {
    std::vector<Eigen::Vector3d> outline = points();
    if (closed() && outline.size() > 2) outline.push_back(outline.front());
    return outline;
}

}  // namespace Kalvenor
