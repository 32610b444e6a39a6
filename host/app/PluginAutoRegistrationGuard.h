#pragma once

#include <string>
#include <vector>

namespace Kalvenor {

/// Lives as a static object in a plug-in library: it announces the plug-in's id to the host while
/// the library is mapped, so the loader can tell whether a library is still resident after it
/// was closed.
class PluginAutoRegistrationGuard {
public:
    using IdFunction = char const* (*)();

    explicit PluginAutoRegistrationGuard(IdFunction idFunction);
    ~PluginAutoRegistrationGuard();
    PluginAutoRegistrationGuard(PluginAutoRegistrationGuard const&) = delete;
    PluginAutoRegistrationGuard& operator=(PluginAutoRegistrationGuard const&) = delete;

    /// Ids of the plug-ins whose guard currently exists, in construction order (an id appears
    /// once per guard).
    static std::vector<std::string> registeredIds();
    static bool isRegistered(std::string const& id);

private:
    std::string m_id;
};

}  // namespace Kalvenor
