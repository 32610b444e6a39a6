/*
 * Connects the segmentation plug-in to the host through three exported C symbols and the SegPlugin
 * object. The exported create function returns a bare object; init() then supplies the factories
 * and shader repository, and setApplicationController() adds the renderer and view tools.
 */
#include "plugin/SegPlugin.h"

#include "contours/SplineViewTool.h"
#include "host/app/DataAnnotationFactory.h"
#include "host/app/PluginAutoRegistrationGuard.h"
#include "host/core/resource/Resource.h"
#include "host/gui/window/ApplicationController.h"
#include "host/gui/window/MainWindowBase.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/LabelMapOverlay.h"
#include "seg/tools/LassoViewTool.h"
#include "seg/tools/ThresholdViewTool.h"
#include "seg/tools/WatershedViewTool.h"

// Keeps a symbol visible to the loader even when the library is built with hidden visibility.
#define KALVENOR_EXPORT __attribute__((visibility("default")))

namespace Kalvenor {

namespace {

char const pluginId[] = "Kalvenor.Seg";

// Constructed while the library is being loaded. It receives the function id, not its result;
// pluginId is a constant array, so id() already works at that point.
PluginAutoRegistrationGuard g_kalvenorPluginLoaderGuard(&SegPlugin::id);

}  // namespace

SegPlugin::SegPlugin() = default;

// Defined here because the header only forward-declares Resource::Repository, and destroying the
// unique_ptr needs the complete type.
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
    // The constructor already registers the algorithms and components, before the host receives
    // the factory on the next line.
    std::unique_ptr<AlgorithmFactory> algorithmFactory = std::make_unique<SegAlgorithmFactory>();
    registerFactories(std::move(algorithmFactory), std::move(controllerFactory), nullptr);

    // The earlier repository leaves the registry (its destructor) before the new one is added.
    m_repository = std::make_unique<Repository_KalvenorSeg>();
    // The registry gets a plain pointer while m_repository keeps ownership, so the repository must
    // not be reset while still registered.
    Resource::addRepository(m_repository.get());
    return 0;
}

void SegPlugin::setApplicationController(ApplicationController& application) {
    application.setLabelMapRenderer(
        [](SharedImageSet& labelMap) { return std::make_unique<Seg::LabelMapOverlay>(labelMap); });
    // The application owns its tools, so it outlives the brush that asks it for the undo folder.
    application.addViewTool(
        std::make_unique<Seg::BrushTool>([&application] { return application.undoFolder(); }));
    application.addViewTool(std::make_unique<Seg::ThresholdViewTool>());
    application.addViewTool(std::make_unique<Seg::LassoViewTool>());
    application.addViewTool(std::make_unique<Seg::WatershedViewTool>());
    // The spline label painter paints along a spline annotation that the user draws with this tool.
    if (auto* window = dynamic_cast<MainWindowBase*>(&application))
        application.addViewTool(std::make_unique<SplineViewTool>(window->annotationModel()));
}

}  // namespace Kalvenor

extern "C" {

// The exported symbol is a pointer variable, so a symbol lookup yields its address and needs one
// dereference to reach the text.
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
