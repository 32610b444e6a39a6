#include "plugin/SegPlugin.h"

#include "host/app/DataAnnotationFactory.h"
#include "host/app/PluginAutoRegistrationGuard.h"
#include "host/core/resource/Resource.h"
#include "host/gui/window/ApplicationController.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/LabelMapOverlay.h"

#define KALVENOR_EXPORT __attribute__((visibility("default")))

namespace Kalvenor {

namespace {

char const pluginId[] = "Kalvenor.Seg";

PluginAutoRegistrationGuard g_kalvenorPluginLoaderGuard(&SegPlugin::id);

}  // namespace

SegPlugin::SegPlugin() = default;

SegPlugin::~SegPlugin() = default;

char const* SegPlugin::id() {
    return pluginId;
}

std::string SegPlugin::author() const {
    return "Kalvenor Seg developers";
}

std::string SegPlugin::description() const {
    return "Plugin for advanced Segmentation and Labeling";
}

std::vector<std::string> SegPlugin::dependencies() const {
    return {"Kalvenor.ML"};
}

int SegPlugin::init() {
    std::unique_ptr<AlgorithmControllerFactory> controllerFactory =
        std::make_unique<SegAlgorithmControllerFactory>();
    std::unique_ptr<AlgorithmFactory> algorithmFactory = std::make_unique<SegAlgorithmFactory>();
    registerFactories(std::move(algorithmFactory), std::move(controllerFactory), nullptr);

    // The earlier repository leaves the registry (its destructor) before the new one is added.
    m_repository = std::make_unique<Repository_KalvenorSeg>();
    Resource::addRepository(m_repository.get());
    return 0;
}

void SegPlugin::setApplicationController(ApplicationController& application) {
    application.setLabelMapRenderer(
        [](SharedImageSet& labelMap) { return std::make_unique<Seg::LabelMapOverlay>(labelMap); });
    application.addViewTool(std::make_unique<Seg::BrushTool>());
}

}  // namespace Kalvenor

extern "C" {

KALVENOR_EXPORT char const* kalvenorPluginDescriptor =
    "__KALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.6|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|"
    "pluginversion=";

KALVENOR_EXPORT char const* kalvenorPluginId() {
    return Kalvenor::SegPlugin::id();
}

KALVENOR_EXPORT Kalvenor::PluginBase* kalvenorCreatePlugin() {
    return new Kalvenor::SegPlugin;
}
}
