#pragma once

#include <string>
#include <vector>

namespace Kalvenor {

/// Process-wide facts about the running host that plug-ins may ask for.
class Framework {
public:
    /// Id of the host's built-in machine-learning plug-in, which is always loaded.
    static constexpr char const* builtInMachineLearningPlugin = "Kalvenor.ML";

    /// Whether a plug-in with this id is loaded (and initialised).
    static bool queryLoadedPlugin(std::string const& name);

    /// Ids of every loaded plug-in, built-in ones first, then in load order.
    static std::vector<std::string> loadedPlugins();

    /// Kept up to date by the plug-in loader.
    static void addLoadedPlugin(std::string const& id);
    static void removeLoadedPlugin(std::string const& id);
};

}  // namespace Kalvenor
