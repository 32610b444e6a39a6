/*
 * Loads plug-in libraries in two stages and unloads them in reverse. Opening maps a library,
 * checks its exported symbols and descriptor and creates the plug-in object; initialising runs
 * init() once the dependencies are loaded and hands what it registered to the host's registries
 * under the plug-in's id. That id is later the key for taking everything out again. Throughout,
 * objects whose code lives in a library must be destroyed before the library is closed, which
 * decides both the member order of the structs and the order of the teardown steps.
 */
#include "host/app/PluginLoader.h"

#include "host/app/DataAnnotationFactory.h"
#include "host/app/Framework.h"
#include "host/app/KalvenorLibPlugin.h"
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace Kalvenor {

namespace {

void logError(std::string const& text) { KALVENOR_LOG(Log::Error, PluginLoader::logCategory, text); }

/// A library opened with dlopen; closed when the owner goes away.
class LibraryHandle {
public:
    explicit LibraryHandle(void* handle = nullptr) : m_handle(handle) {}
    ~LibraryHandle() { close(); }
    // The source is left with null, so only one owner ever calls dlclose for this handle.
    LibraryHandle(LibraryHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    LibraryHandle& operator=(LibraryHandle&& other) noexcept {
        if (this != &other) {
            // The handle held so far is released first; the self-assignment check keeps that from
            // closing the handle being assigned.
            close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    void* symbol(char const* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    void close() {
        if (m_handle) dlclose(m_handle);
        // Cleared so that an explicit close followed by the destructor closes only once.
        m_handle = nullptr;
    }

private:
    void* m_handle;
};

// Repositories are told apart by pointer: whatever is registered now but not in the earlier list
// counts as added.
std::vector<Resource::Repository const*> newRepositories(std::vector<Resource::Repository const*> const& before) {
    std::vector<Resource::Repository const*> added;
    for (auto const* repository : Resource::repositories())
        if (std::find(before.begin(), before.end(), repository) == before.end()) added.push_back(repository);
    return added;
}

/// Takes repositories out of the registry that their plug-in left there.
void removeRemainingRepositories(std::vector<Resource::Repository const*> const& repositories) {
    // A copy to search while the registry shrinks. Repositories the plug-in has already removed
    // itself are not in it and are skipped.
    auto const current = Resource::repositories();
    for (auto const* repository : repositories)
        if (std::find(current.begin(), current.end(), repository) != current.end())
            Resource::removeRepository(repository);
}

}  // namespace

/// An opened and identified library whose plug-in object exists but is not initialised. The
/// plug-in object is destroyed before the library is closed (member order).
struct PluginLoader::Candidate {
    std::string path;
    LibraryHandle library;
    std::string id;
    std::unique_ptr<PluginBase> plugin;
    std::vector<std::string> dependencies;
};

/// An initialised plug-in with everything it registered.
struct PluginLoader::LoadedPlugin {
    std::string path;
    // Declared before the plug-in and the factories, since members are destroyed in reverse order
    // and those need the library's code.
    LibraryHandle library;
    std::string id;
    std::unique_ptr<PluginBase> plugin;
    std::vector<std::unique_ptr<AlgorithmControllerFactory>> controllerFactories;
    std::vector<std::unique_ptr<DataAnnotationFactory>> annotationFactories;
    std::vector<Resource::Repository const*> repositories;
};

// Splits the marker and its "key=value" fields at each '|'. After the marker,
// "|hostversion=2|buildflags=a=b" gives host version "2" and build flags "a=b", because only the
// first '=' separates. Unknown keys are ignored, a repeated key keeps its last value, and a field
// without '=' or with an empty key, such as the one after a trailing '|', rejects the whole text.
std::optional<PluginLoader::Descriptor> PluginLoader::parseDescriptor(std::string_view text) {
    size_t position = text.find('|');
    if (text.substr(0, position) != descriptorMarker) return std::nullopt;
    Descriptor descriptor;
    bool hasHostVersion = false;
    while (position != std::string_view::npos) {
        size_t const start = position + 1;
        position = text.find('|', start);
        // For "M|a=b|c=d" the first field starts at 2 and the next bar is at 5, so 3 characters
        // are taken; the last field runs to the end.
        std::string_view const field = text.substr(start, position == std::string_view::npos ? position : position - start);
        size_t const equals = field.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        std::string_view const key = field.substr(0, equals);
        std::string const value(field.substr(equals + 1));
        if (key == "hostversion") {
            descriptor.hostVersion = value;
            hasHostVersion = true;
        } else if (key == "buildflags") {
            descriptor.buildFlags = value;
        } else if (key == "pluginversion") {
            descriptor.pluginVersion = value;
        }
    }
    // The host version is the one required field, as open compares it with the host's own.
    if (!hasHostVersion) return std::nullopt;
    return descriptor;
}

std::string PluginLoader::executableFolder() {
    std::error_code error;
    auto const executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Falls back to the current directory when the link cannot be read.
    return error ? std::string(".") : executable.parent_path().string();
}

PluginLoader::PluginLoader() = default;

// Unloads explicitly, because destroying the vector alone would neither clear the registries nor
// guarantee the reverse order.
PluginLoader::~PluginLoader() { unloadAll(); }

bool PluginLoader::load(std::string const& libraryPath) { return load(std::vector<std::string>{libraryPath}) == 1; }

// Opens all libraries first, then initialises whichever has its dependencies loaded, so the paths
// may come in any order. Given B, which needs A, followed by A, the first round picks A and the
// second B. Returns how many were initialised.
int PluginLoader::load(std::vector<std::string> const& libraryPaths) {
    std::vector<std::unique_ptr<Candidate>> pending;
    for (auto const& path : libraryPaths)
        if (auto candidate = open(path)) pending.push_back(std::move(candidate));

    auto ready = [](Candidate const& candidate) {
        return std::all_of(candidate.dependencies.begin(), candidate.dependencies.end(),
                           [](std::string const& id) { return Framework::queryLoadedPlugin(id); });
    };
    int loaded = 0;
    for (;;) {
        // Searched anew from the front each round, since the plug-in just initialised may have
        // made an earlier one ready.
        auto next = std::find_if(pending.begin(), pending.end(), [&](auto const& c) { return ready(*c); });
        if (next == pending.end()) break;
        auto candidate = std::move(*next);
        // The moved-from entry is null and must go before the next search dereferences it.
        pending.erase(next);
        loaded += initialise(std::move(candidate)) ? 1 : 0;
    }
    // What is left waits for a plug-in that is not there; initialise reports which.
    for (auto& candidate : pending) initialise(std::move(candidate));
    return loaded;
}

std::unique_ptr<PluginLoader::Candidate> PluginLoader::open(std::string const& libraryPath) {
    // Clears any older error, so that the reason read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols from resolving those of libraries opened later.
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        char const* reason = dlerror();
        logError("Cannot load plug-in library " + libraryPath + ": " + (reason ? reason : "unknown error"));
        return nullptr;
    }
    auto candidate = std::make_unique<Candidate>();
    candidate->path = libraryPath;
    // From here on the candidate owns the handle, so every early return closes the library.
    candidate->library = LibraryHandle(handle);

    auto const* descriptorSymbol = static_cast<char const* const*>(candidate->library.symbol("kalvenorPluginDescriptor"));
    auto idFunction = reinterpret_cast<char const* (*)()>(candidate->library.symbol("kalvenorPluginId"));
    auto createFunction = reinterpret_cast<PluginBase* (*)()>(candidate->library.symbol("kalvenorCreatePlugin"));
    for (auto [present, name] : {std::pair<bool, char const*>{descriptorSymbol != nullptr, "kalvenorPluginDescriptor"},
                                 {idFunction != nullptr, "kalvenorPluginId"},
                                 {createFunction != nullptr, "kalvenorCreatePlugin"}}) {
        if (!present) {
            logError("Plug-in library " + libraryPath + " does not export the symbol " + name);
            return nullptr;
        }
    }

    // The exported symbol is a pointer variable, hence the extra dereference and its null check.
    // The descriptor is judged before any exported function is called.
    auto const descriptor = *descriptorSymbol ? parseDescriptor(*descriptorSymbol) : std::nullopt;
    if (!descriptor) {
        logError("Plug-in library " + libraryPath + " has no valid plug-in descriptor (it must start with " +
                 descriptorMarker + ")");
        return nullptr;
    }
    // The versions must match exactly as text; build flags and plug-in version are not compared.
    if (descriptor->hostVersion != hostVersion) {
        logError("Plug-in library " + libraryPath + " was built for host version " + descriptor->hostVersion +
                 ", this host is version " + hostVersion);
        return nullptr;
    }

    char const* id = idFunction();
    if (!id || !*id) {
        logError("Plug-in library " + libraryPath + " returns no plug-in id");
        return nullptr;
    }
    // Copied, so the id does not depend on the library's memory.
    candidate->id = id;
    try {
        candidate->plugin.reset(createFunction());
        // Asked for once and stored; load and initialise both work from this copy.
        if (candidate->plugin) candidate->dependencies = candidate->plugin->dependencies();
    } catch (std::exception const& e) {
        // Also covers dependencies() throwing after the object was created.
        candidate->plugin.reset();
        logError("Plug-in " + candidate->id + " could not be created: " + e.what());
        return nullptr;
    } catch (...) {
        candidate->plugin.reset();
        logError("Plug-in " + candidate->id + " could not be created");
        return nullptr;
    }
    if (!candidate->plugin) {
        logError("Plug-in " + candidate->id + " could not be created");
        return nullptr;
    }
    return candidate;
}

// Takes ownership of the candidate: on each failing path it is destroyed on return, plug-in first
// and library last.
bool PluginLoader::initialise(std::unique_ptr<Candidate> candidate) {
    std::string const& id = candidate->id;
    if (Framework::queryLoadedPlugin(id)) {
        logError("Plug-in " + id + " is already loaded; " + candidate->path + " is not initialised again");
        return false;
    }
    for (auto const& dependency : candidate->dependencies) {
        if (!Framework::queryLoadedPlugin(dependency)) {
            logError("Plug-in " + id + " depends on the plug-in " + dependency + ", which is not loaded");
            return false;
        }
    }

    // Snapshot from before init(), needed to work out which repositories the plug-in adds.
    auto const repositoriesBefore = Resource::repositories();
    int result = -1;
    std::string failure;
    {
        // The scope covers just init(), so that component registrations made there can be
        // withdrawn by this id.
        DataComponentFactory::OwnerScope owner(id);
        try {
            result = candidate->plugin->init();
            if (result != 0) failure = "init() returned " + std::to_string(result);
        } catch (std::exception const& e) {
            failure = std::string("init() threw: ") + e.what();
        } catch (...) {
            failure = "init() threw an unknown exception";
        }
    }
    auto const addedRepositories = newRepositories(repositoriesBefore);
    auto* libraryPlugin = dynamic_cast<KalvenorLibPlugin*>(candidate->plugin.get());
    // Taken even after a failed init(), so the failure branch can destroy them ahead of the
    // plug-in. A plug-in not derived from KalvenorLibPlugin has none.
    auto factories = libraryPlugin ? libraryPlugin->takeRegisteredFactories() : std::vector<KalvenorLibPlugin::Factories>{};

    if (!failure.empty()) {
        logError("Initialisation of plug-in " + id + " failed: " + failure);
        // Undo in the order of unloading; the library closes last, with the candidate.
        factories.clear();
        // Removes components registered before init() failed, while the library's code is still
        // mapped.
        DataComponentFactory::get().unregisterOwner(id);
        candidate->plugin.reset();
        removeRemainingRepositories(addedRepositories);
        return false;
    }

    auto loaded = std::make_unique<LoadedPlugin>();
    loaded->path = candidate->path;
    loaded->id = id;
    // The handle moves along with the plug-in, so the candidate closes nothing when it goes away.
    loaded->library = std::move(candidate->library);
    loaded->plugin = std::move(candidate->plugin);
    loaded->repositories = addedRepositories;
    for (auto& set : factories) {
        // Algorithm factories go to the global registry under the id; controller and annotation
        // factories stay with this loader's entry.
        FactoryRegistry::get().addFactory(std::move(set.algorithms), id);
        if (set.controllers) loaded->controllerFactories.push_back(std::move(set.controllers));
        if (set.annotations) loaded->annotationFactories.push_back(std::move(set.annotations));
    }
    // Announced only after its factories are in place; from now on plug-ins that depend on it
    // count as ready.
    Framework::addLoadedPlugin(id);
    KALVENOR_LOG(Log::Debug, logCategory, "Loaded plug-in " + id + " from " + loaded->path);
    m_loaded.push_back(std::move(loaded));
    return true;
}

// Withdraws the id and the factories first, then destroys the plug-in object, and closes the
// library last because all the earlier steps may run its code.
void PluginLoader::unload(LoadedPlugin& plugin) {
    Framework::removeLoadedPlugin(plugin.id);
    FactoryRegistry::get().removeOwner(plugin.id);
    plugin.controllerFactories.clear();
    plugin.annotationFactories.clear();
    DataComponentFactory::get().unregisterOwner(plugin.id);
    plugin.plugin.reset();
    // Comes after the plug-in's destructor, which may have removed its repositories itself.
    removeRemainingRepositories(plugin.repositories);
    plugin.library.close();
    KALVENOR_LOG(Log::Debug, logCategory, "Unloaded plug-in " + plugin.id);
}

void PluginLoader::unloadAll() {
    while (!m_loaded.empty()) {
        // Last loaded goes first. A dependency is always loaded before its dependents, so a
        // plug-in B that needs A is gone before A is unloaded.
        unload(*m_loaded.back());
        m_loaded.pop_back();
    }
}

std::vector<std::string> PluginLoader::loadedPlugins() const {
    std::vector<std::string> ids;
    for (auto const& plugin : m_loaded) ids.push_back(plugin->id);
    return ids;
}

// The loader keeps ownership; the pointer is valid until the plug-in is unloaded, and an unknown
// id gives null.
PluginBase* PluginLoader::plugin(std::string const& id) const {
    for (auto const& plugin : m_loaded)
        if (plugin->id == id) return plugin->plugin.get();
    return nullptr;
}

// Borrowed pointers in load order, then registration order; unloading a plug-in invalidates its
// own.
std::vector<AlgorithmControllerFactory const*> PluginLoader::controllerFactories() const {
    std::vector<AlgorithmControllerFactory const*> factories;
    for (auto const& plugin : m_loaded)
        for (auto const& factory : plugin->controllerFactories) factories.push_back(factory.get());
    return factories;
}

}  // namespace Kalvenor
