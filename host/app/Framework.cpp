/*
 * Keeps one process-wide list of loaded plug-in ids behind a mutex. The loader's additions and
 * removals and the plug-ins' queries all go through that list, and each call takes the lock once.
 */
#include "host/app/Framework.h"

#include <algorithm>
#include <mutex>

namespace Kalvenor {

namespace {

struct LoadedPlugins {
    std::mutex mutex;
    std::vector<std::string> ids{Framework::builtInMachineLearningPlugin};
};

// Built on first use, so calls during static initialisation already find the built-in id in it.
LoadedPlugins& loadedPluginList() {
    static LoadedPlugins list;
    return list;
}

}  // namespace

bool Framework::queryLoadedPlugin(std::string const& name) {
    auto& list = loadedPluginList();
    std::lock_guard<std::mutex> lock(list.mutex);
    return std::find(list.ids.begin(), list.ids.end(), name) != list.ids.end();
}

std::vector<std::string> Framework::loadedPlugins() {
    auto& list = loadedPluginList();
    std::lock_guard<std::mutex> lock(list.mutex);
    // Copied under the lock, so callers can iterate while others add or remove.
    return list.ids;
}

void Framework::addLoadedPlugin(std::string const& id) {
    auto& list = loadedPluginList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (std::find(list.ids.begin(), list.ids.end(), id) == list.ids.end()) list.ids.push_back(id);
}

void Framework::removeLoadedPlugin(std::string const& id) {
    // The built-in plug-in stays listed whatever the caller asks.
    if (id == builtInMachineLearningPlugin) return;
    auto& list = loadedPluginList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.ids.erase(std::remove(list.ids.begin(), list.ids.end(), id), list.ids.end());
}

}  // namespace Kalvenor
