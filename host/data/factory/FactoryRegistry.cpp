/*
 * Holds the algorithm factories in one ordered list under a mutex and answers lookups from the
 * front, so the earlier factory wins when two know the same id. Descriptors are handed out by
 * value, and their functions run after the lock is released, which lets them call the registry
 * again. Raw factory pointers given out stay owned by the registry until removeFactory or
 * removeOwner takes the factory out.
 */
#include "host/data/factory/FactoryRegistry.h"

#include <algorithm>

namespace Kalvenor {

FactoryRegistry& FactoryRegistry::get() {
    static FactoryRegistry registry;
    return registry;
}

std::unique_ptr<Algorithm> FactoryRegistry::instantiateAlgorithm(std::string const& id, DataList const& data) const {
    // Creation runs without the lock: an algorithm may instantiate others while it is created.
    auto descriptor = algorithmDescriptor(id, false);
    // An unknown id yields a default descriptor whose create is empty, hence the test before the
    // call.
    return descriptor.create ? descriptor.create(data) : nullptr;
}

AlgorithmFactory::Descriptor FactoryRegistry::algorithmDescriptor(std::string const& id, bool ioAlgorithm) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto const& entry : m_entries) {
        // This virtual call runs with the mutex held, so an override must not call back into the
        // registry.
        auto descriptor = entry.factory->algorithmDescriptor(id, ioAlgorithm);
        if (!descriptor.id.empty()) return descriptor;
    }
    return {};
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::compatibleDescriptors(DataList const& data) const {
    std::vector<AlgorithmFactory::Descriptor> result;
    // The call returns a copy and releases the lock before the first compatibility test runs.
    for (auto const& descriptor : algorithmDescriptors())
        if (descriptor.compatible && descriptor.compatible(data)) result.push_back(descriptor);
    return result;
}

std::vector<AlgorithmFactory::Descriptor> FactoryRegistry::algorithmDescriptors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<AlgorithmFactory::Descriptor> result;
    for (auto const& entry : m_entries) {
        auto const& descriptors = entry.factory->algorithmDescriptors();
        result.insert(result.end(), descriptors.begin(), descriptors.end());
    }
    return result;
}

AlgorithmFactory* FactoryRegistry::addFactory(std::unique_ptr<AlgorithmFactory> factory, std::string owner) {
    if (!factory) return nullptr;
    AlgorithmFactory* const added = factory.get();
    // Asked before the factory is moved into its entry, and before the lock, so an override may
    // use the registry.
    bool const toFront = factory->addAlgorithmFactoryToFront();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Front insertions end up in reverse order: adding A normally, then B and C to the front,
    // gives C, B, A.
    m_entries.insert(toFront ? m_entries.begin() : m_entries.end(),
                     Entry{std::move(factory), std::move(owner)});
    return added;
}

std::unique_ptr<AlgorithmFactory> FactoryRegistry::removeFactory(AlgorithmFactory const* factory) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](Entry const& entry) { return entry.factory.get() == factory; });
    if (it == m_entries.end()) return nullptr;
    // Moved out before the erase, which would otherwise destroy the factory.
    auto removed = std::move(it->factory);
    m_entries.erase(it);
    return removed;
}

void FactoryRegistry::removeOwner(std::string const& owner) {
    std::vector<Entry> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stable partition keeps the remaining factories in their lookup order.
        auto keep = std::stable_partition(m_entries.begin(), m_entries.end(),
                                          [&](Entry const& entry) { return entry.owner != owner; });
        std::move(keep, m_entries.end(), std::back_inserter(removed));
        m_entries.erase(keep, m_entries.end());
    }
    // The factories are destroyed here, outside the lock.
}

std::vector<AlgorithmFactory const*> FactoryRegistry::factories() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<AlgorithmFactory const*> result;
    for (auto const& entry : m_entries) result.push_back(entry.factory.get());
    return result;
}

}  // namespace Kalvenor
