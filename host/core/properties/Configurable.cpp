/*
 * Maintains the two-way link between an owner and its parameters: a table of plain pointers here,
 * `m_owner` in each parameter. Registering and unregistering update both ends, and settings pass
 * through a `Properties` block in table order. The table does not own the parameters.
 */
#include "host/core/properties/Configurable.h"

#include "host/core/properties/ParameterBase.h"
#include "host/core/properties/Properties.h"

#include <algorithm>

namespace Kalvenor {

Configurable::~Configurable() {
    // Parameters that outlive their owner must not call back into it.
    for (ParameterBase* parameter : m_parameters)
        if (parameter->m_owner == this) parameter->m_owner = nullptr;
}

void Configurable::configure(Properties const* properties) {
    if (!properties) return;
    // A change slot may unregister (and destroy) parameters: index again on every step.
    for (std::size_t i = 0; i < m_parameters.size(); ++i) m_parameters[i]->configure(properties);
}

void Configurable::configuration(Properties* properties) const {
    if (!properties) return;
    for (ParameterBase* parameter : m_parameters) parameter->configuration(properties);
}

// Round trip through a temporary block: value 7 with default 3 is written as both, restored to 3
// and read back. A value without a default returns unchanged.
void Configurable::configureDefaults() {
    Properties properties;
    configuration(&properties);
    properties.restoreDefaults();
    configure(&properties);
}

void Configurable::registerParameter(ParameterBase* parameter) {
    if (!parameter) return;
    if (std::find(m_parameters.begin(), m_parameters.end(), parameter) == m_parameters.end())
        m_parameters.push_back(parameter);
    // The old owner resets `m_owner` to null, so the new owner is recorded afterwards.
    if (parameter->m_owner && parameter->m_owner != this) parameter->m_owner->unregisterParameter(parameter);
    parameter->m_owner = this;
}

void Configurable::unregisterParameter(ParameterBase* parameter) {
    m_parameters.erase(std::remove(m_parameters.begin(), m_parameters.end(), parameter), m_parameters.end());
    if (parameter && parameter->m_owner == this) parameter->m_owner = nullptr;
}

}  // namespace Kalvenor
