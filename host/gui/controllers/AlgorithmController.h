#pragma once

#include "host/core/signals/SignalReceiver.h"
#include "host/gui/controllers/Controller.h"

namespace Kalvenor {

class Algorithm;

/// A panel that drives one algorithm. It keeps the algorithm without owning it; the host destroys
/// the panel before the algorithm. The algorithm's `parametersChanged` and `outputChanged` signals
/// reach `onAlgorithmParametersChanged` and `onAlgorithmOutputChanged`.
class AlgorithmController : public Controller, public SignalReceiver {
public:
    explicit AlgorithmController(Algorithm* algorithm);
    ~AlgorithmController() override;

    Algorithm* algorithm() const { return m_algorithm; }

    /// Called by the host once the panel is placed (views exist); nothing by default.
    virtual void init() {}
    virtual void onAlgorithmParametersChanged() {}
    virtual void onAlgorithmOutputChanged() {}

private:
    Algorithm* m_algorithm;
};

}  // namespace Kalvenor
