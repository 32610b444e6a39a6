#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kalvenor {

class AlgorithmControllerFactory;
class PluginBase;

/// Loads plug-in libraries, initialises them after the plug-ins they depend on, publishes their
/// factories, and unloads them in reverse order.
///
/// A library must export `kalvenorPluginDescriptor` (a pointer to the descriptor text),
/// `kalvenorPluginId()` and `kalvenorCreatePlugin()`. The descriptor starts with the marker
/// "__KALVENOR_PLUGIN_V2_MAGIC_STRING__" and must name this host's version
/// ("hostversion=4.4.6"); "buildflags" and "pluginversion" are read and not checked.
///
/// Everything a plug-in registers while it initialises (algorithm, controller and annotation
/// factories, data-component creators, resource repositories) is recorded with the plug-in as
/// owner and dropped before its library is closed. A plug-in that fails to load leaves nothing
/// registered. Failures are logged at level 4 in "App.PluginLoader".
class PluginLoader {
public:
    static constexpr char const* descriptorMarker = "__KALVENOR_PLUGIN_V2_MAGIC_STRING__";
    static constexpr char const* hostVersion = "4.4.6";
    static constexpr char const* logCategory = "App.PluginLoader";

    /// The fields of a descriptor text.
    struct Descriptor {
        std::string hostVersion;
        std::string buildFlags;
        std::string pluginVersion;
    };
    /// Parses a descriptor; empty when the marker is missing or a field is malformed.
    static std::optional<Descriptor> parseDescriptor(std::string_view text);
    /// The folder of the running executable, beside which the build puts the plug-in libraries.
    static std::string executableFolder();

    PluginLoader();
    /// Unloads every plug-in it loaded.
    ~PluginLoader();
    PluginLoader(PluginLoader const&) = delete;
    PluginLoader& operator=(PluginLoader const&) = delete;

    /// Loads one library; true when its plug-in is loaded and initialised.
    bool load(std::string const& libraryPath);
    /// Loads several libraries, initialising each one after the plug-ins it depends on. Returns
    /// the number of plug-ins loaded.
    int load(std::vector<std::string> const& libraryPaths);

    /// Unloads the plug-ins in reverse load order.
    void unloadAll();

    /// Ids of the plug-ins this loader loaded, in load order.
    std::vector<std::string> loadedPlugins() const;
    /// The plug-in object of a loaded plug-in, or null.
    PluginBase* plugin(std::string const& id) const;
    /// The controller factories of the loaded plug-ins, in load order.
    std::vector<AlgorithmControllerFactory const*> controllerFactories() const;

private:
    struct Candidate;
    struct LoadedPlugin;

    std::unique_ptr<Candidate> open(std::string const& libraryPath);
    bool initialise(std::unique_ptr<Candidate> candidate);
    void unload(LoadedPlugin& plugin);

    std::vector<std::unique_ptr<LoadedPlugin>> m_loaded;
};

}  // namespace Kalvenor
