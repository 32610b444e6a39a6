#pragma once

#include "host/data/factory/AlgorithmFactory.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kalvenor {

/// The host's registry of algorithm factories: the host's own and those of loaded plug-ins.
/// Lookups ask the factories in the order they were added.
class FactoryRegistry {
public:
    static FactoryRegistry& get();

    /// Creates the algorithm registered under `id` on the data list; null when no factory knows
    /// the id or its class declines the data. The caller owns the result.
    std::unique_ptr<Algorithm> instantiateAlgorithm(std::string const& id, DataList const& data) const;
    /// The first descriptor registered under `id` (see `AlgorithmFactory::algorithmDescriptor`);
    /// empty id and name when none is.
    AlgorithmFactory::Descriptor algorithmDescriptor(std::string const& id, bool ioAlgorithm = false) const;
    /// The descriptors of every factory whose class accepts the data list.
    std::vector<AlgorithmFactory::Descriptor> compatibleDescriptors(DataList const& data) const;
    /// Every descriptor of every factory.
    std::vector<AlgorithmFactory::Descriptor> algorithmDescriptors() const;

    /// Takes ownership of a factory; `owner` names the plug-in it came from (empty: the host). The
    /// factory goes after the registered ones, or before them when its
    /// `addAlgorithmFactoryToFront()` says so. Returns the factory, or null for a null argument.
    AlgorithmFactory* addFactory(std::unique_ptr<AlgorithmFactory> factory, std::string owner = {});
    /// Hands a factory back to the caller; null when it is not registered.
    std::unique_ptr<AlgorithmFactory> removeFactory(AlgorithmFactory const* factory);
    /// Destroys every factory of this owner (before its plug-in's code is unloaded).
    void removeOwner(std::string const& owner);
    /// The registered factories in order.
    std::vector<AlgorithmFactory const*> factories() const;

private:
    FactoryRegistry() = default;

    struct Entry {
        std::unique_ptr<AlgorithmFactory> factory;
        std::string owner;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace Kalvenor
