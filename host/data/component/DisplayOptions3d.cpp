/*
 * Holds the opacity and intensity window for 3D views, starting the window from the same
 * calculation as the 2D options. Changes are stored without any signal.
 */
#include "host/data/component/DisplayOptions3d.h"

#include <algorithm>
#include <tuple>

#include "host/core/properties/Properties.h"
#include "host/data/component/DisplayOptions2d.h"

namespace Kalvenor {

DisplayOptions3d::DisplayOptions3d(Data const* data) {
    std::tie(m_window, m_level) = DisplayOptions2d::initialWindowLevel(data);
}

void DisplayOptions3d::setWindowLevel(double window, double level) {
    m_window = window;
    m_level = level;
}

void DisplayOptions3d::setAlpha(double alpha) {
    // An alpha of 1.5 is stored as 1, and -0.2 as 0.
    m_alpha = std::clamp(alpha, 0.0, 1.0);
}

void DisplayOptions3d::configure(Properties const* properties) {
    if (!properties) return;
    // Read into a local so that a saved alpha also passes through the clamp; window and level have
    // no limits and go straight into the members.
    double alpha = m_alpha;
    if (properties->param("alpha", alpha)) setAlpha(alpha);
    properties->param("window", m_window);
    properties->param("level", m_level);
}

void DisplayOptions3d::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("alpha", m_alpha);
    properties->setParam("window", m_window);
    properties->setParam("level", m_level);
}

}  // namespace Kalvenor
