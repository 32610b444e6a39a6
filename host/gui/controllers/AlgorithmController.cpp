#include "host/gui/controllers/AlgorithmController.h"

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {
    if (!m_algorithm) return;
    // The lambdas dispatch virtually at emission time, when the panel is fully constructed.
    m_algorithm->parametersChanged.connect(this, [this] { onAlgorithmParametersChanged(); });
    m_algorithm->outputChanged.connect(this, [this] { onAlgorithmOutputChanged(); });
}

AlgorithmController::~AlgorithmController() = default;

}  // namespace Kalvenor
