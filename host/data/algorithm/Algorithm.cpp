/*
 * Supplies the base behaviour of algorithms: no outputs, and a reset to defaults announced only
 * once it is done.
 */
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

Algorithm::Algorithm() = default;

Algorithm::Algorithm(DataList input) : m_input(std::move(input)) {}

Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput() { return {}; }

void Algorithm::loadDefaults() {
    configureDefaults();
    parametersChanged.emitSignal();
}

}  // namespace Kalvenor
