/*
 * Checks a plug-in's identity, its creation through the exported entry point and what its init
 * leaves behind. The tests watch two outputs: the factories queued for the host, and the
 * repository list, which is shared by the whole process and read through the two counting helpers.
 * Counts are therefore taken by address, by name or against an earlier size, not as absolute
 * totals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "host/app/DataAnnotationFactory.h"
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "plugin/SegPlugin.h"

using namespace Kalvenor;

namespace {

int registeredCount(Resource::Repository const* repository) {
    auto all = Resource::repositories();
    return int(std::count(all.begin(), all.end(), repository));
}

// Matches by name, so it still works once a plug-in is destroyed and its repository pointer can no
// longer be used.
int repositoriesNamed(std::string const& name) {
    auto all = Resource::repositories();
    return int(std::count_if(all.begin(), all.end(), [&](auto const* r) { return r->name() == name; }));
}

}  // namespace

TEST(SegPlugin, Identity) {
    SegPlugin plugin;
    EXPECT_STREQ(SegPlugin::id(), "Kalvenor.Seg");
    // Compares the two addresses, where the check above compares the text.
    EXPECT_EQ(kalvenorPluginId(), SegPlugin::id()) << "the entry point returns the same pointer";
    EXPECT_EQ(plugin.description(), "Plugin for advanced Segmentation and Labeling");
    EXPECT_EQ(plugin.dependencies(), std::vector<std::string>{"Kalvenor.ML"});
    EXPECT_FALSE(plugin.author().empty());
    char const expected[] =
        "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|"
        "pluginversion=";
    // sizeof counts the terminating zero, strlen does not. A wrong length must stop the test here,
    // because the memcmp below reads sizeof expected bytes, terminator included.
    ASSERT_EQ(std::strlen(kalvenorPluginDescriptor), sizeof expected - 1);
    EXPECT_EQ(std::memcmp(kalvenorPluginDescriptor, expected, sizeof expected), 0);
}

TEST(SegPlugin, CreatedThroughTheEntryPointWithoutInitOwnsNothing) {
    int const before = int(Resource::repositories().size());
    std::unique_ptr<PluginBase> created(kalvenorCreatePlugin());
    auto* plugin = dynamic_cast<SegPlugin*>(created.get());
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->repository(), nullptr);
    EXPECT_TRUE(plugin->takeRegisteredFactories().empty());
    // Destroys the plug-in while the test still runs, so the count below also covers its
    // destructor; the raw pointer dangles from here on.
    created.reset();
    EXPECT_EQ(int(Resource::repositories().size()), before);
}

TEST(SegPlugin, InitHandsOverBothFactoriesAndPublishesTheRepository) {
    SegPlugin plugin;
    EXPECT_EQ(plugin.init(), 0);
    auto factories = plugin.takeRegisteredFactories();
    // One entry carries both factories; the assertion guards the indexing below.
    ASSERT_EQ(factories.size(), 1u);
    ASSERT_NE(factories[0].algorithms, nullptr);
    ASSERT_NE(factories[0].controllers, nullptr);
    EXPECT_EQ(factories[0].annotations, nullptr);
    EXPECT_EQ(factories[0].algorithms->name(), "Seg");
    EXPECT_EQ(factories[0].controllers->name(), "Seg");
    ASSERT_NE(plugin.repository(), nullptr);
    EXPECT_EQ(plugin.repository()->name(), "KalvenorSeg");
    EXPECT_EQ(registeredCount(plugin.repository()), 1);
}

TEST(SegPlugin, SecondInitReplacesTheRepository) {
    auto plugin = std::make_unique<SegPlugin>();
    plugin->init();
    // Starts after the first init, so only messages from the second are counted.
    Log::ScopedCapture capture;
    plugin->init();
    // The first repository is gone, so its address is not compared: a new one may reuse it.
    EXPECT_EQ(capture.count("already registered"), 0) << "the first repository left before the second came";
    auto const* second = plugin->repository();
    EXPECT_EQ(registeredCount(second), 1);
    EXPECT_EQ(repositoriesNamed("KalvenorSeg"), 1) << "the first repository left the registry";
    // Nothing was taken between the two inits, so their entries add up: 1 + 1 = 2.
    EXPECT_EQ(plugin->takeRegisteredFactories().size(), 2u) << "each init hands over a pair of factories";
    plugin.reset();
    EXPECT_EQ(repositoriesNamed("KalvenorSeg"), 0) << "the plug-in's destructor removes its repository";
}
