/*
 * Defines the virtual destructor out of line, giving common ABIs one home for the vtable.
 */
#include "host/core/signals/SignalBase.h"

namespace Kalvenor {

SignalBase::~SignalBase() = default;

}  // namespace Kalvenor
