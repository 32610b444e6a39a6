/*
 * Takes a starting intensity window from an image's value range and announces later changes. Both
 * configure and copy assignment go through setWindowLevel, so each emits changedSignal at most
 * once, and only when a value differs.
 */
#include "host/data/component/DisplayOptions2d.h"

#include <tuple>

#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

DisplayOptions2d::DisplayOptions2d(Data const* data) {
    std::tie(m_window, m_level) = initialWindowLevel(data);
}

std::pair<double, double> DisplayOptions2d::initialWindowLevel(Data const* data) {
    auto const* set = dynamic_cast<SharedImageSet const*>(data);
    MemImage const* frame = set ? set->mem(-1) : nullptr;
    if (!frame || frame->elementCount() == 0) return {1.0, 0.5};
    auto const [low, high] = frame->originalValueRange();
    // A range of 100 to 300 gives window 200 and level 200; a constant 50 gives window 1, not 0,
    // and level 50.
    return {high > low ? high - low : 1.0, 0.5 * (high + low)};
}

// changedSignal is left out of the copy, so the source's listeners are not carried over.
DisplayOptions2d::DisplayOptions2d(DisplayOptions2d const& other)
    : DataComponent<DisplayOptions2d>(other), m_window(other.m_window), m_level(other.m_level) {}

DisplayOptions2d& DisplayOptions2d::operator=(DisplayOptions2d const& other) {
    setWindowLevel(other.m_window, other.m_level);
    return *this;
}

DisplayOptions2d::~DisplayOptions2d() = default;

void DisplayOptions2d::setWindowLevel(double window, double level) {
    if (window == m_window && level == m_level) return;
    m_window = window;
    m_level = level;
    changedSignal.emitSignal(this);
}

void DisplayOptions2d::configure(Properties const* properties) {
    if (!properties) return;
    // Both keys are read into locals first, so that one call applies them together with a single
    // emission.
    double window = m_window, level = m_level;
    properties->param("window", window);
    properties->param("level", level);
    setWindowLevel(window, level);
}

void DisplayOptions2d::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("window", m_window);
    properties->setParam("level", m_level);
}

}  // namespace Kalvenor
