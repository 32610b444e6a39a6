/*
 * Defines the interface's destructor once, outside the header implementers include.
 */
#include "host/gui/annotations/AnnotationOutputInterface.h"

namespace Kalvenor {

AnnotationOutputInterface::~AnnotationOutputInterface() = default;

}  // namespace Kalvenor
