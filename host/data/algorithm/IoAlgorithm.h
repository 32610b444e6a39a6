#pragma once

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

/// An algorithm that reads or writes files. Factories call `configureFromGlobalSettings()` right
/// after creating one, so that it starts from the application-wide file settings.
class IoAlgorithm : public Algorithm {
public:
    using Algorithm::Algorithm;
    ~IoAlgorithm() override;

    /// Takes over the application-wide settings that concern this algorithm; none by default.
    virtual void configureFromGlobalSettings();
};

}  // namespace Kalvenor
