/*
 * Keeps a mutex-guarded list of named creators, each tagged with an owner, and builds components
 * from it on request. Registrations that name no owner take the one a live OwnerScope has put in
 * m_currentOwner, a single value shared by all threads. The mutex is not recursive, so creators
 * run only after it is released and may call the factory themselves.
 */
#include "host/data/factory/DataComponentFactory.h"

#include "host/data/component/DataComponentBase.h"

#include <algorithm>

namespace Kalvenor {

DataComponentFactory& DataComponentFactory::get() {
    static DataComponentFactory factory;
    return factory;
}

void DataComponentFactory::registerComponent(std::string const& name, Creator creator) {
    std::string owner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        owner = m_currentOwner;
    }
    // The lock above has ended by now; the overload takes the same mutex and would deadlock
    // otherwise.
    registerComponent(name, std::move(creator), owner);
}

void DataComponentFactory::registerComponent(std::string const& name, Creator creator, std::string const& owner) {
    // Declared before the lock and so destroyed after the unlock: whatever a replaced creator
    // captured is released without the mutex held.
    Creator replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                           [&](Registration const& r) { return r.name == name; });
    if (it == m_registrations.end()) {
        m_registrations.push_back({name, std::move(creator), owner});
    } else {
        replaced = std::move(it->creator);
        it->creator = std::move(creator);
        // The entry changes owner too, so unregisterOwner for the earlier owner no longer drops
        // it.
        it->owner = owner;
    }
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(std::string const& name) const {
    Creator creator;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                               [&](Registration const& r) { return r.name == name; });
        if (it == m_registrations.end()) return nullptr;
        // The copy keeps the function object alive after the unlock, even if another thread erases
        // the entry.
        creator = it->creator;
    }
    return creator ? creator() : nullptr;
}

bool DataComponentFactory::isRegistered(std::string const& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](Registration const& r) { return r.name == name; });
}

std::string DataComponentFactory::owner(std::string const& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto const& r : m_registrations)
        if (r.name == name) return r.owner;
    return {};
}

void DataComponentFactory::unregisterOwner(std::string const& owner) {
    // Outlives the lock, so the dropped creators are destroyed after the unlock.
    std::vector<Registration> removed;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto keep = std::stable_partition(m_registrations.begin(), m_registrations.end(),
                                      [&](Registration const& r) { return r.owner != owner; });
    std::move(keep, m_registrations.end(), std::back_inserter(removed));
    m_registrations.erase(keep, m_registrations.end());
}

DataComponentFactory::OwnerScope::OwnerScope(std::string owner) {
    auto& factory = DataComponentFactory::get();
    std::lock_guard<std::mutex> lock(factory.m_mutex);
    m_previous = std::move(factory.m_currentOwner);
    factory.m_currentOwner = std::move(owner);
}

DataComponentFactory::OwnerScope::~OwnerScope() {
    auto& factory = DataComponentFactory::get();
    std::lock_guard<std::mutex> lock(factory.m_mutex);
    // Opening "a" and then "b" inside it restores "a" here first, so scopes must end in reverse
    // order of opening.
    factory.m_currentOwner = std::move(m_previous);
}

}  // namespace Kalvenor
