#pragma once

#include <memory>

#include "host/data/factory/FactoryRegistry.h"
#include "host/ml/MLAlgorithmFactory.h"

namespace Kalvenor {

/// The model plug-in's factory, registered for one test and removed however the test ends (a
/// failed assertion included), so that later tests see the registry as they expect it.
struct RegisteredModelFactory {
    AlgorithmFactory* factory = FactoryRegistry::get().addFactory(std::make_unique<ML::MLAlgorithmFactory>());
    ~RegisteredModelFactory() { FactoryRegistry::get().removeFactory(factory); }
};

}  // namespace Kalvenor
