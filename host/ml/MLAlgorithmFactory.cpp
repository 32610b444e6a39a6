/*
 * Makes the machine-learning algorithms available to the host: the constructor registers each type
 * under its name, and `registerWithHost` hands one factory to the registry.
 */
#include "host/ml/MLAlgorithmFactory.h"

#include <memory>
#include <mutex>

#include "host/data/factory/FactoryRegistry.h"
#include "host/ml/LocalizeSegment.h"
#include "host/ml/MachineLearningModel.h"

namespace Kalvenor::ML {

MLAlgorithmFactory::MLAlgorithmFactory() : AlgorithmFactory("ML", true) {
    registerAlgorithm<MachineLearningModel>("MachineLearningModel",
                                            "Machine Learning;Machine Learning Model");
    registerAlgorithm<LocalizeSegment>("LocalizeSegment", "Machine Learning;Localize and Segment");
}

MLAlgorithmFactory::~MLAlgorithmFactory() = default;

void MLAlgorithmFactory::registerWithHost() {
    static std::once_flag registered;
    // Concurrent callers wait here until the factory is added; if adding it throws, the next call
    // tries again.
    std::call_once(registered, [] {
        FactoryRegistry::get().addFactory(std::make_unique<MLAlgorithmFactory>(), "Kalvenor.ML");
    });
}

}  // namespace Kalvenor::ML
