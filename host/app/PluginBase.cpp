/*
 * Defines the virtual destructor that lets the loader delete plug-ins.
 */
#include "host/app/PluginBase.h"

namespace Kalvenor {

PluginBase::~PluginBase() = default;

}  // namespace Kalvenor
