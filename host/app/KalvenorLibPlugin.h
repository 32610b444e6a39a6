#pragma once

#include "host/app/PluginBase.h"

#include <memory>
#include <vector>

namespace Kalvenor {

class AlgorithmControllerFactory;
class AlgorithmFactory;
class ApplicationController;
class DataAnnotationFactory;

/// Base of plug-ins built on the host library: `init()` hands the plug-in's factories to the host
/// with `registerFactories`.
class KalvenorLibPlugin : public PluginBase {
public:
    /// The factories of one `registerFactories` call; any of them may be null.
    struct Factories {
        std::unique_ptr<AlgorithmFactory> algorithms;
        std::unique_ptr<AlgorithmControllerFactory> controllers;
        std::unique_ptr<DataAnnotationFactory> annotations;
    };

    KalvenorLibPlugin();
    ~KalvenorLibPlugin() override;

    /// Gives the plug-in access to the running application; nothing by default.
    virtual void setApplicationController(ApplicationController&) {}

    /// Hands factories to the host, which owns them from now on. They wait here until the plug-in
    /// loader takes them over after a successful `init()`; after a failed one they are dropped
    /// with everything else the plug-in registered.
    void registerFactories(std::unique_ptr<AlgorithmFactory> algorithmFactory,
                           std::unique_ptr<AlgorithmControllerFactory> controllerFactory,
                           std::unique_ptr<DataAnnotationFactory> annotationFactory);

    /// The factories handed over since the last call, in order (used by the loader).
    std::vector<Factories> takeRegisteredFactories();

private:
    std::vector<Factories> m_registered;
};

}  // namespace Kalvenor
