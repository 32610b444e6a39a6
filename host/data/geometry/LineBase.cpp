/*
 * Defines the virtual destructor, so that lines can be deleted through a LineBase pointer.
 */
#include "host/data/geometry/LineBase.h"

namespace Kalvenor::Geometry {

LineBase::~LineBase() = default;

}  // namespace Kalvenor::Geometry
