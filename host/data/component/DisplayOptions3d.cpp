#include "host/data/component/DisplayOptions3d.h"

#include "host/core/properties/Properties.h"

#include <algorithm>

namespace Kalvenor {

void DisplayOptions3d::setAlpha(double alpha) { m_alpha = std::clamp(alpha, 0.0, 1.0); }

void DisplayOptions3d::configure(Properties const* properties) {
    if (!properties) return;
    double alpha = m_alpha;
    if (properties->param("alpha", alpha)) setAlpha(alpha);
}

void DisplayOptions3d::configuration(Properties* properties) const {
    if (properties) properties->setParam("alpha", m_alpha);
}

}  // namespace Kalvenor
