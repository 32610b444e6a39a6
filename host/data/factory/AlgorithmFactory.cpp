/*
 * Finds registered descriptors by id or by a compatibility test and creates algorithms from them.
 * Plain and IO algorithms are kept in two lists; instantiation and selection search one of them,
 * while hasDescriptor searches both. Selections and single lookups hand out copies of descriptors,
 * so callers hold no pointers into the lists. stampCreatedAlgorithm completes a newly made
 * algorithm by recording its origin and then applying its settings.
 */
#include "host/data/factory/AlgorithmFactory.h"

#include "host/core/util/StringUtils.h"

#include <algorithm>

namespace Kalvenor {

AlgorithmFactory::AlgorithmFactory(std::string const& name, bool visible) : m_name(name), m_visible(visible) {}

AlgorithmFactory::~AlgorithmFactory() = default;

namespace {

// Returns the first match, so an earlier entry hides a later one with the same id. The pointer
// leads into the vector and must not be kept across changes to it.
AlgorithmFactory::Descriptor const* findDescriptor(
    std::vector<AlgorithmFactory::Descriptor> const& descriptors, std::string const& id) {
    for (auto const& descriptor : descriptors)
        if (descriptor.id == id) return &descriptor;
    return nullptr;
}

template <typename Test>
std::vector<AlgorithmFactory::Descriptor> selectDescriptors(
    std::vector<AlgorithmFactory::Descriptor> const& descriptors, Test const& test) {
    std::vector<AlgorithmFactory::Descriptor> selected;
    for (auto const& descriptor : descriptors)
        if (test(descriptor)) selected.push_back(descriptor);
    return selected;
}

}  // namespace

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(std::string const& id,
                                                                  DataList const& data) const {
    auto const* descriptor = findDescriptor(m_descriptors, id);
    // An unknown id and a descriptor without a create function both give null.
    return descriptor && descriptor->create ? descriptor->create(data) : nullptr;
}

std::unique_ptr<IoAlgorithm> AlgorithmFactory::instantiateIoAlgorithm(std::string const& id,
                                                                      DataList const& data) const {
    auto const* descriptor = findDescriptor(m_ioDescriptors, id);
    if (!descriptor || !descriptor->create) return nullptr;
    // Only classes derived from IoAlgorithm are registered here.
    return std::unique_ptr<IoAlgorithm>(static_cast<IoAlgorithm*>(descriptor->create(data).release()));
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleDescriptors(DataList const& data) const {
    // A descriptor without a compatibility function is never selected. The result keeps the order
    // of the list.
    return selectDescriptors(m_descriptors,
                             [&](Descriptor const& d) { return d.compatible && d.compatible(data); });
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleIoDescriptors(
    DataList const& data) const {
    return selectDescriptors(m_ioDescriptors,
                             [&](Descriptor const& d) { return d.compatible && d.compatible(data); });
}

std::vector<AlgorithmFactory::Descriptor> AlgorithmFactory::compatibleIoDescriptors(
    Filesystem::Path const& path) const {
    // Only the file test counts here; a descriptor that has just the data test is left out.
    return selectDescriptors(m_ioDescriptors,
                             [&](Descriptor const& d) { return d.compatibleFile && d.compatibleFile(path); });
}

AlgorithmFactory::Descriptor AlgorithmFactory::algorithmDescriptor(std::string const& id, bool ioAlgorithm) const {
    auto const* descriptor = findDescriptor(ioAlgorithm ? m_ioDescriptors : m_descriptors, id);
    // An unknown id gives a default-constructed descriptor, so use hasDescriptor to tell whether
    // an id is registered.
    return descriptor ? *descriptor : Descriptor{};
}

std::string AlgorithmFactory::algorithmId(std::type_index type) const {
    auto it = m_typeIds.find(type);
    return it == m_typeIds.end() ? std::string() : it->second;
}

std::string AlgorithmFactory::displayName(std::string const& menuPath) {
    auto pieces = String::split(menuPath, ";");
    // The last piece of the menu path is the name: "Filter;Smoothing;Gaussian" gives "Gaussian".
    return pieces.empty() ? menuPath : pieces.back();
}

bool AlgorithmFactory::hasDescriptor(std::string const& id) const {
    return findDescriptor(m_descriptors, id) || findDescriptor(m_ioDescriptors, id);
}

void AlgorithmFactory::stampCreatedAlgorithm(Algorithm& algorithm, std::string const& id, std::string const& menuPath,
                                             DataList const& data,
                                             std::optional<Properties> const& defaultProperties) {
    algorithm.setFactoryInfo({id, displayName(menuPath), data});
    // Global settings come before the default properties, so the defaults have the last word where
    // both set the same parameter.
    if (auto* ioAlgorithm = dynamic_cast<IoAlgorithm*>(&algorithm)) ioAlgorithm->configureFromGlobalSettings();
    if (defaultProperties) algorithm.configure(&*defaultProperties);
}

}  // namespace Kalvenor
