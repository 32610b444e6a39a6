// A small plug-in for the loader tests, built several times with different definitions
// (tests/host/app/CMakeLists.txt). Without KALVENOR_TEST_PLUGIN this file compiles to nothing, so
// the test executable that globs the folder does not get the entry points.
#ifdef KALVENOR_TEST_PLUGIN

#include "host/app/DataAnnotationFactory.h"
#include "host/app/KalvenorLibPlugin.h"
#include "host/core/resource/Resource.h"
#include "host/data/component/DataComponentBase.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"

#include <stdexcept>

// TEST_PLUGIN_ID: the plug-in id; names of everything it registers start with it.
// TEST_PLUGIN_DEPENDENCY: optional id of a plug-in it needs.
// TEST_PLUGIN_DESCRIPTOR: 0 valid, 1 wrong marker, 2 other host version.
// TEST_PLUGIN_INIT: 0 succeeds, 1 returns 1 after registering, 2 throws after registering.
// TEST_PLUGIN_NO_CREATE: leaves out kalvenorCreatePlugin.

namespace {

using namespace Kalvenor;

// Built when the library is loaded, before an entry point can be called. The macro has to expand
// to a string literal.
std::string const pluginId = TEST_PLUGIN_ID;

class EchoAlgorithm : public Algorithm {
public:
    // Accepts every data list. A null algorithm pointer turns the call into a mere query: it still
    // returns true but creates nothing.
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new EchoAlgorithm;
        return true;
    }
    void compute() override { setStatus(0); }
};

class TestComponent : public DataComponentBase {
public:
    // Must stay equal to the name under which init() registers the component.
    std::string id() const override { return pluginId + ".Component"; }
    // The component holds no state, so a fresh one is a full copy, and assign() has nothing to
    // take over.
    std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<TestComponent>(); }
    bool assign(DataComponentBase const&) override { return true; }
};

class TestControllerFactory : public AlgorithmControllerFactory {
public:
    TestControllerFactory() : AlgorithmControllerFactory(pluginId, false) {}
    AlgorithmController* create(Algorithm*) const override { return nullptr; }
};

class TestRepository : public Resource::Repository {
public:
    std::string name() const override { return pluginId; }
    // The resource name is the same in every build; only the repository name differs by plug-in
    // id.
    bool contains(std::string_view const& name) const override { return name == "test.txt"; }
    // Returns a copy that owns its four bytes: the string_view leaves out the terminating zero.
    // Any other name gives nullopt.
    std::optional<ByteBuffer> query(std::string_view const& name) const override {
        if (!contains(name)) return std::nullopt;
        return ByteBufferView(std::string_view("test")).copy();
    }
};

class TestPlugin : public KalvenorLibPlugin {
public:
    // The destructor body runs before the members are destroyed, so the repository is withdrawn
    // while it still exists. This also runs when init() failed or was never called.
    ~TestPlugin() override { Resource::removeRepository(&m_repository); }
    std::string author() const override { return "test"; }
    std::string description() const override { return "Plug-in for loader tests"; }
    std::vector<std::string> dependencies() const override {
#ifdef TEST_PLUGIN_DEPENDENCY
        return {TEST_PLUGIN_DEPENDENCY};
#else
        return {};
#endif
    }
    // Registers everything before it looks at TEST_PLUGIN_INIT, so both failing builds leave a
    // plug-in whose registrations are already in place.
    int init() override {
        auto algorithms = std::make_unique<AlgorithmFactory>(pluginId, true);
        algorithms->registerAlgorithm<EchoAlgorithm>("Echo", "Test;Echo");
        registerFactories(std::move(algorithms), std::make_unique<TestControllerFactory>(),
                          std::make_unique<DataAnnotationFactory>());
        DataComponentFactory::get().registerComponent(pluginId + ".Component",
                                                      [] { return std::make_unique<TestComponent>(); });
        // Hands over the address of a member, so the entry is valid only as long as this plug-in
        // object lives.
        Resource::addRepository(&m_repository);
        if (TEST_PLUGIN_INIT == 2) throw std::runtime_error("test failure");
        return TEST_PLUGIN_INIT == 1 ? 1 : 0;
    }

private:
    TestRepository m_repository;
};

}  // namespace

#define TEST_EXPORT __attribute__((visibility("default")))

extern "C" {

#if TEST_PLUGIN_DESCRIPTOR == 1
// Carries the host version of the valid descriptor, 4.4.6, so the V1 marker is what sets it apart.
TEST_EXPORT char const* kalvenorPluginDescriptor =
    "__KALVENOR_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=";
#elif TEST_PLUGIN_DESCRIPTOR == 2
// Here the marker is the valid one and the version differs, 4.4.5 against 4.4.6.
TEST_EXPORT char const* kalvenorPluginDescriptor =
    "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.5|buildflags=|pluginversion=";
#else
// Also chosen when TEST_PLUGIN_DESCRIPTOR is undefined, since the preprocessor then reads it as 0.
TEST_EXPORT char const* kalvenorPluginDescriptor =
    "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=|pluginversion=1";
#endif

// Returns the literal itself, so the id can be read without creating a plug-in.
TEST_EXPORT char const* kalvenorPluginId() { return TEST_PLUGIN_ID; }

#ifndef TEST_PLUGIN_NO_CREATE
TEST_EXPORT Kalvenor::PluginBase* kalvenorCreatePlugin() { return new TestPlugin; }
#endif
}

#endif  // KALVENOR_TEST_PLUGIN
