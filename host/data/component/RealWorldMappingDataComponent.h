#pragma once

#include <string>
#include <vector>

#include "host/data/component/DataComponent.h"

namespace Kalvenor {

/// Linear mappings from an image's original values to physical quantities (for example
/// attenuation to Hounsfield units, or counts to activity), as scanners record them beside the
/// pixels. An image may carry several; the first one is the one tools offer.
class RealWorldMappingDataComponent : public DataComponent<RealWorldMappingDataComponent> {
public:
    /// real-world value = slope * original value + intercept, in `unit`.
    struct Mapping {
        std::string name;
        std::string unit;
        double slope = 1.0;
        double intercept = 0.0;

        double apply(double originalValue) const { return slope * originalValue + intercept; }
    };

    std::string id() const override { return "RealWorldMappingDataComponent"; }

    std::vector<Mapping> const& getMappings() const { return m_mappings; }
    void setMappings(std::vector<Mapping> mappings) { m_mappings = std::move(mappings); }
    void addMapping(Mapping mapping) { m_mappings.push_back(std::move(mapping)); }

    /// One block "mapping" per mapping, in order, with the keys "name", "unit", "slope" and
    /// "intercept"; reading replaces the list (a block without a finite slope and intercept is
    /// skipped).
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    std::vector<Mapping> m_mappings;
};

}  // namespace Kalvenor
