#pragma once

#include "host/data/factory/AlgorithmFactory.h"

namespace Kalvenor::ML {

/// The algorithm factory "ML" of the host's built-in machine-learning plug-in ("Kalvenor.ML"):
/// registers "ML.MachineLearningModel" and "ML.LocalizeSegment". The executables add it to the registry at
/// start.
class MLAlgorithmFactory : public AlgorithmFactory {
public:
    MLAlgorithmFactory();
    ~MLAlgorithmFactory() override;

    /// Adds the factory to the host's registry under the owner "Kalvenor.ML", once per process;
    /// later calls do nothing.
    static void registerWithHost();
};

}  // namespace Kalvenor::ML
