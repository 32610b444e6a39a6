/*
 * Reads and writes the linear mappings as one property block each, in list order. Reading fills a
 * separate list and moves it in at the end, so properties without a usable block leave the
 * component with no mappings.
 */
#include "host/data/component/RealWorldMappingDataComponent.h"

#include <cmath>

#include "host/core/properties/Properties.h"

namespace Kalvenor {

void RealWorldMappingDataComponent::configure(Properties const* properties) {
    if (!properties) return;
    std::vector<Mapping> mappings;
    for (Properties const* block : properties->subProperties()) {
        if (block->name() != "mapping") continue;
        Mapping mapping;
        block->param("name", mapping.name);
        block->param("unit", mapping.unit);
        // Both numbers must be present: the defaults of slope 1 and intercept 0 do not stand in
        // for a missing key.
        if (!block->param("slope", mapping.slope) || !block->param("intercept", mapping.intercept)) continue;
        if (!std::isfinite(mapping.slope) || !std::isfinite(mapping.intercept)) continue;
        mappings.push_back(std::move(mapping));
    }
    m_mappings = std::move(mappings);
}

void RealWorldMappingDataComponent::configuration(Properties* properties) const {
    if (!properties) return;
    for (Mapping const& mapping : m_mappings) {
        Properties* block = properties->addSubProperties("mapping");
        block->setParam("name", mapping.name);
        block->setParam("unit", mapping.unit);
        block->setParam("slope", mapping.slope);
        block->setParam("intercept", mapping.intercept);
    }
}

}  // namespace Kalvenor
