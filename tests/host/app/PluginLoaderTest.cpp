/*
 * Loads real plug-in libraries that lie beside the test executable and checks what they leave in
 * the process-wide registries for algorithms, components, repositories and loaded plug-ins. The
 * helpers condense these registries into one value per plug-in id, which the tests compare with
 * `all` after a load and with `none` after an unload or a failure. The registries outlive a single
 * loader and are shared by the tests, and some tests count their entries, so a plug-in that stayed
 * registered would disturb later tests. Unloading happens through unloadAll() or when the loader
 * is destroyed.
 */
#include "host/app/Framework.h"
#include "host/app/PluginAutoRegistrationGuard.h"
#include "host/app/PluginBase.h"
#include "host/app/PluginLoader.h"
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/factory/FactoryRegistry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace Kalvenor;

namespace {

// Takes the bare library name: "KalvenorSeg" becomes "libKalvenorSeg.so" in the folder of the
// executable.
std::string library(std::string const& name) { return PluginLoader::executableFolder() + "/lib" + name + ".so"; }

bool hasRepository(std::string const& name) {
    auto all = Resource::repositories();
    return std::any_of(all.begin(), all.end(), [&](auto const* r) { return r->name() == name; });
}

/// What a plug-in named `id` registered, as the tests see it.
struct Registrations {
    // registrationsOf fills these by position, and as all four are bool, a changed order would
    // compile and mix them up silently.
    bool algorithm, component, repository, loaded;
    bool operator==(Registrations const& o) const {
        return algorithm == o.algorithm && component == o.component && repository == o.repository && loaded == o.loaded;
    }
};

// Rests on a naming rule of the test plug-ins: id "Test.Good" registers the algorithm
// "Test.Good.Echo", the component "Test.Good.Component" and a repository called "Test.Good". An
// algorithm that is not registered shows by the empty id of its descriptor.
Registrations registrationsOf(std::string const& id) {
    return {!FactoryRegistry::get().algorithmDescriptor(id + ".Echo").id.empty(),
            DataComponentFactory::get().isRegistered(id + ".Component"), hasRepository(id),
            Framework::queryLoadedPlugin(id)};
}

Registrations const none{false, false, false, false};
Registrations const all{true, true, true, true};

}  // namespace

TEST(PluginLoader, ParsesDescriptors) {
    // The value of buildflags contains a colon, which does not split it, and pluginversion ends in
    // nothing after its "=", which is valid and gives an empty string.
    auto descriptor = PluginLoader::parseDescriptor(
        "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=");
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->hostVersion, "4.4.6");
    EXPECT_EQ(descriptor->buildFlags, "GLIBCXX_DEBUG:_GLIBCXX_DEBUG");
    EXPECT_EQ(descriptor->pluginVersion, "");
    // Refused are an empty text, the marker without fields, another marker version, text in front
    // of the marker, a field without "=" and a field with an empty key.
    for (char const* bad : {"", "__KALVENOR_PLUGIN_V2_MAGIC_STRING__", "__KALVENOR_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.6",
                            "x__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6",
                            "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion", "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|=4.4.6"})
        EXPECT_FALSE(PluginLoader::parseDescriptor(bad).has_value()) << bad;
}

TEST(PluginLoader, TheMachineLearningPluginIsBuiltIn) {
    // No loader exists here: the plug-in counts as loaded from the start, which lets the
    // segmentation plug-in name it as a dependency.
    EXPECT_TRUE(Framework::queryLoadedPlugin("Kalvenor.ML"));
    EXPECT_FALSE(Framework::queryLoadedPlugin("Test.NotThere"));
}

TEST(PluginLoader, LoadsAPluginWithEverythingItRegistersAndDropsItAtUnload) {
    {
        // The inner scope ends the loader's life without a call of unloadAll(), so the check after
        // it shows that destruction alone unloads.
        PluginLoader loader;
        ASSERT_TRUE(loader.load(library("KalvenorTestPluginGood")));
        EXPECT_EQ(loader.loadedPlugins(), std::vector<std::string>{"Test.Good"});
        ASSERT_NE(loader.plugin("Test.Good"), nullptr);
        EXPECT_EQ(loader.plugin("Test.Good")->description(), "Plug-in for loader tests");
        EXPECT_TRUE(registrationsOf("Test.Good") == all);
        EXPECT_EQ(DataComponentFactory::get().owner("Test.Good.Component"), "Test.Good");
        EXPECT_EQ(loader.controllerFactories().size(), 1u);
        // Declared after the loader and so destroyed before it, which matters because the object's
        // code lives in the library that the loader unloads.
        auto algorithm = FactoryRegistry::get().instantiateAlgorithm("Test.Good.Echo", DataList());
        ASSERT_NE(algorithm, nullptr);
        EXPECT_EQ(algorithm->factoryInfo().name, "Echo");
    }
    EXPECT_TRUE(registrationsOf("Test.Good") == none);
}

TEST(PluginLoader, RefusesASecondInitialisationOfAPlugin) {
    PluginLoader loader;
    ASSERT_TRUE(loader.load(library("KalvenorTestPluginGood")));
    // Capturing starts after the first load, so the count covers the messages of the second one
    // alone.
    Log::ScopedCapture capture;
    EXPECT_FALSE(loader.load(library("KalvenorTestPluginGood")));
    EXPECT_EQ(capture.count("Plug-in Test.Good is already loaded", Log::Error), 1);
    EXPECT_EQ(loader.loadedPlugins().size(), 1u);
    // The refused load must not take down the registrations of the plug-in that is already
    // running.
    EXPECT_TRUE(registrationsOf("Test.Good") == all);
    EXPECT_EQ(FactoryRegistry::get().algorithmDescriptors().size(), 1u) << "the first registration stays single";
}

TEST(PluginLoader, InitialisesDependenciesFirstAndUnloadsInReverse) {
    PluginLoader loader;
    // The dependent library is passed first on purpose: the loader has to reorder the two, and the
    // result 2 is the number of plug-ins loaded.
    EXPECT_EQ(loader.load({library("KalvenorTestPluginDependent"), library("KalvenorTestPluginGood")}), 2);
    EXPECT_EQ(loader.loadedPlugins(), (std::vector<std::string>{"Test.Good", "Test.Dependent"}));
    loader.unloadAll();
    EXPECT_TRUE(loader.loadedPlugins().empty());
    EXPECT_TRUE(registrationsOf("Test.Good") == none);
    EXPECT_TRUE(registrationsOf("Test.Dependent") == none);
}

// One library that must not load: its bare name, the plug-in id whose registrations are looked
// for, and a part of the expected error text.
struct LoaderFailure {
    char const* library;
    char const* id;
    char const* message;
};

class PluginLoaderFailure : public ::testing::TestWithParam<LoaderFailure> {};

TEST_P(PluginLoaderFailure, IsLoggedAndLeavesNothingRegistered) {
    auto const& failure = GetParam();
    PluginLoader loader;
    Log::ScopedCapture capture;
    EXPECT_FALSE(loader.load(library(failure.library)));
    EXPECT_TRUE(loader.loadedPlugins().empty());
    auto errors = capture.entries();
    // Messages of other levels may accompany a failure, so only the errors are kept, and exactly
    // one must remain.
    errors.erase(std::remove_if(errors.begin(), errors.end(), [](auto const& e) { return e.level != Log::Error; }),
                 errors.end());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].category, "App.PluginLoader");
    // A substring search, so that a case can give just the telling part of a longer message.
    EXPECT_NE(errors[0].text.find(failure.message), std::string::npos) << errors[0].text;
    // Matters most for the cases that fail in init(), where the plug-in has already begun to run.
    EXPECT_TRUE(registrationsOf(failure.id) == none);
    EXPECT_TRUE(FactoryRegistry::get().factories().empty());
}

// The cases range from a library that cannot be opened to an init() that returns a non-zero value
// or throws; the exception must not leave load(), and its text becomes part of the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginLoaderFailure,
    ::testing::Values(
        LoaderFailure{"KalvenorTestPluginNotBuilt", "Test.NotBuilt", "Cannot load plug-in library"},
        LoaderFailure{"KalvenorTestPluginNoCreate", "Test.NoCreate", "does not export the symbol kalvenorCreatePlugin"},
        LoaderFailure{"KalvenorTestPluginBadMarker", "Test.BadMarker", "has no valid plug-in descriptor"},
        LoaderFailure{"KalvenorTestPluginOtherHost", "Test.OtherHost",
                      "was built for host version 4.4.5, this host is version 4.4.6"},
        LoaderFailure{"KalvenorTestPluginMissingDependency", "Test.MissingDependency",
                      "Plug-in Test.MissingDependency depends on the plug-in Test.NotThere, which is not loaded"},
        LoaderFailure{"KalvenorTestPluginFailingInit", "Test.FailingInit",
                      "Initialisation of plug-in Test.FailingInit failed: init() returned 1"},
        LoaderFailure{"KalvenorTestPluginThrowingInit", "Test.ThrowingInit",
                      "Initialisation of plug-in Test.ThrowingInit failed: init() threw: test failure"}),
    [](::testing::TestParamInfo<LoaderFailure> const& info) {
        // Name each case after its library, so that test names stay stable between runs.
        return std::string(info.param.library).substr(std::string("KalvenorTestPlugin").size());
    });

TEST(PluginLoader, LoadsTheSegmentationPlugin) {
    std::string const path = library("KalvenorSeg");
    PluginLoader loader;
    // Loading this one library is enough, because its only dependency, Kalvenor.ML, is built in.
    ASSERT_TRUE(loader.load(path));
    auto* plugin = loader.plugin("Kalvenor.Seg");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->description(), "Plugin for advanced Segmentation and Labeling");
    EXPECT_EQ(plugin->dependencies(), std::vector<std::string>{"Kalvenor.ML"});
    EXPECT_TRUE(hasRepository("KalvenorSeg"));
    EXPECT_EQ(loader.controllerFactories().size(), 1u);
    ASSERT_EQ(FactoryRegistry::get().factories().size(), 1u);
    EXPECT_EQ(FactoryRegistry::get().factories()[0]->name(), "Seg");

    // The library is resident while loaded: read its exported symbols directly.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already resident, and
    // null otherwise. The handle still counts as a reference to the library.
    ASSERT_NE(handle, nullptr);
    auto pluginIdFunction = reinterpret_cast<char const* (*)()>(dlsym(handle, "kalvenorPluginId"));
    // The mangled form of Kalvenor::SegPlugin::id(); a changed namespace, class name or parameter
    // list would make this lookup return null.
    auto classIdFunction = reinterpret_cast<char const* (*)()>(dlsym(handle, "_ZN8Kalvenor9SegPlugin2idEv"));
    // The exported symbol is a pointer variable, and dlsym returns the address of that variable,
    // hence the two levels here and the dereference in the comparison.
    auto const* descriptor = static_cast<char const* const*>(dlsym(handle, "kalvenorPluginDescriptor"));
    ASSERT_TRUE(pluginIdFunction && classIdFunction && descriptor);
    // Compares addresses, not text, so two equal literals in different places would not pass; the
    // text is checked next.
    EXPECT_EQ(pluginIdFunction(), classIdFunction()) << "one and the same pointer";
    EXPECT_STREQ(pluginIdFunction(), "Kalvenor.Seg");
    char const expected[] =
        "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";
    // The size of the array includes its terminating zero, so a descriptor with anything after
    // "pluginversion=" fails too.
    EXPECT_EQ(std::memcmp(*descriptor, expected, sizeof expected), 0) << "byte-exact up to the terminating zero";
    EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Kalvenor.Seg"));
    // Gives back the reference taken by dlopen above; otherwise the library would stay mapped
    // after unloadAll().
    dlclose(handle);

    loader.unloadAll();
    EXPECT_FALSE(hasRepository("KalvenorSeg"));
    EXPECT_TRUE(FactoryRegistry::get().factories().empty());
    EXPECT_FALSE(Framework::queryLoadedPlugin("Kalvenor.Seg"));
}
