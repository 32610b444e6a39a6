#include "host/data/factory/AlgorithmFactory.h"

#include "host/core/util/StringUtils.h"

#include <algorithm>

namespace Kalvenor {

AlgorithmFactory::AlgorithmFactory(std::string const& name, bool visible) : m_name(name), m_visible(visible) {}

AlgorithmFactory::~AlgorithmFactory() = default;

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(std::string const& id, DataList const& data) const {
    for (auto const& descriptor : m_descriptors)
        if (descriptor.id == id) return descriptor.create ? descriptor.create(data) : nullptr;
    return nullptr;
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleDescriptors(DataList const& data) const {
    std::vector<Descriptor> compatible;
    for (auto const& descriptor : m_descriptors)
        if (descriptor.compatible && descriptor.compatible(data)) compatible.push_back(descriptor);
    return compatible;
}

AlgorithmFactory::Descriptor AlgorithmFactory::algorithmDescriptor(std::string const& id, bool ioAlgorithm) const {
    if (ioAlgorithm == (m_ioIds.count(id) > 0))
        for (auto const& descriptor : m_descriptors)
            if (descriptor.id == id) return descriptor;
    return {};
}

std::string AlgorithmFactory::algorithmId(std::type_index type) const {
    auto it = m_typeIds.find(type);
    return it == m_typeIds.end() ? std::string() : it->second;
}

std::string AlgorithmFactory::displayName(std::string const& menuPath) {
    auto pieces = String::split(menuPath, ";");
    return pieces.empty() ? menuPath : pieces.back();
}

bool AlgorithmFactory::hasDescriptor(std::string const& id) const {
    return std::any_of(m_descriptors.begin(), m_descriptors.end(),
                       [&](Descriptor const& descriptor) { return descriptor.id == id; });
}

void AlgorithmFactory::stampCreatedAlgorithm(Algorithm& algorithm, std::string const& id, std::string const& menuPath,
                                             DataList const& data,
                                             std::optional<Properties> const& defaultProperties) {
    algorithm.setFactoryInfo({id, displayName(menuPath), data});
    if (auto* ioAlgorithm = dynamic_cast<IoAlgorithm*>(&algorithm)) ioAlgorithm->configureFromGlobalSettings();
    if (defaultProperties) algorithm.configure(&*defaultProperties);
}

}  // namespace Kalvenor
