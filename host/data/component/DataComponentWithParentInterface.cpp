/*
 * Gives the interface its virtual destructor, defined out of line here.
 */
#include "host/data/component/DataComponentWithParentInterface.h"

namespace Kalvenor {

DataComponentWithParentInterface::~DataComponentWithParentInterface() = default;

}  // namespace Kalvenor
