/*
 * Supplies the shared defaults of drawable objects: storing and restoring the visibility flags,
 * and bounds that are empty unless a subclass overrides them.
 */
#include "host/gui/views/GlObject.h"

#include "host/core/properties/Properties.h"

namespace Kalvenor {

GlObject::~GlObject() = default;

void GlObject::configure(Properties const* properties) {
    if (!properties) return;
    bool flag = false;
    // A missing key leaves the current flag alone, and the virtual setter lets a subclass react.
    if (properties->param("visible", flag)) setVisible(flag);
    if (properties->param("alwaysVisible", flag)) setAlwaysVisible(flag);
    Configurable::configure(properties);
}

void GlObject::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("visible", visible());
    properties->setParam("alwaysVisible", alwaysVisible());
    Configurable::configuration(properties);
}

Geometry::AlignedBox GlObject::bounds() const {
    return {};
}

std::pair<Eigen::Vector3d, double> GlObject::boundsSpherical() const {
    Geometry::AlignedBox const box = bounds();
    // Half the box diagonal: a 2 x 3 x 6 box has radius 3.5.
    return {box.center(), 0.5 * box.extent().norm()};
}

}  // namespace Kalvenor
