/*
 * Keeps a mutex-protected list of the ids of all living guards. Constructing a guard adds its id
 * and destroying it takes one entry out, so the list follows the guards' lifetimes.
 */
#include "host/app/PluginAutoRegistrationGuard.h"

#include <algorithm>
#include <mutex>

namespace Kalvenor {

namespace {

struct GuardRegistry {
    std::mutex mutex;
    std::vector<std::string> ids;
};

// Never destroyed: guards of libraries unloaded during static destruction still find it.
GuardRegistry& guardRegistry() {
    static auto* registry = new GuardRegistry;
    return *registry;
}

}  // namespace

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction idFunction) {
    char const* id = idFunction ? idFunction() : nullptr;
    // A null function or null id registers as an empty string, since std::string must not be built
    // from null.
    m_id = id ? id : "";
    auto& registry = guardRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.ids.push_back(m_id);
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard() {
    auto& registry = guardRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = std::find(registry.ids.begin(), registry.ids.end(), m_id);
    // Erases a single entry: with two guards of the same id, the other one stays registered.
    if (it != registry.ids.end()) registry.ids.erase(it);
}

std::vector<std::string> PluginAutoRegistrationGuard::registeredIds() {
    auto& registry = guardRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.ids;
}

bool PluginAutoRegistrationGuard::isRegistered(std::string const& id) {
    // Works on a copy; registeredIds takes the non-recursive mutex itself, so it must not be held
    // here.
    auto ids = registeredIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace Kalvenor
