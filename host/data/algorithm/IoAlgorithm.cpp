/*
 * Supplies the destructor and an empty default for the settings hook.
 */
#include "host/data/algorithm/IoAlgorithm.h"

namespace Kalvenor {

IoAlgorithm::~IoAlgorithm() = default;

void IoAlgorithm::configureFromGlobalSettings() {}

}  // namespace Kalvenor
