#include "host/exprgl/ConstantGl.h"

#include <cfloat>
#include <cmath>

namespace Kalvenor::ImageMath::internal {

float roundedToFloat(double value, ConstantGl::Rounding rounding) {
    // Half a unit in the last place above FLT_MAX: from there on the nearest float is infinity.
    constexpr double overflowThreshold = 0x1.ffffffp127;
    double const magnitude = std::fabs(value);
    float nearest;
    if (magnitude >= overflowThreshold)
        nearest = std::signbit(value) ? -HUGE_VALF : HUGE_VALF;
    else if (magnitude > double(FLT_MAX))
        nearest = std::signbit(value) ? -FLT_MAX : FLT_MAX;
    else
        nearest = static_cast<float>(value);
    if (rounding == ConstantGl::Rounding::Downward && double(nearest) > value)
        return std::nextafter(nearest, -HUGE_VALF);
    if (rounding == ConstantGl::Rounding::Upward && double(nearest) < value)
        return std::nextafter(nearest, HUGE_VALF);
    return nearest;
}

}  // namespace Kalvenor::ImageMath::internal
