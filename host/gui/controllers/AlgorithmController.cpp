#include "host/gui/controllers/AlgorithmController.h"

#include <QPointer>

#include "host/data/algorithm/Algorithm.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/window/MainWindowBase.h"

namespace Kalvenor {

AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {
    if (!m_algorithm) return;
    // The lambdas dispatch virtually at emission time, when the panel is fully constructed.
    m_algorithm->parametersChanged.connect(this, [this] { onAlgorithmParametersChanged(); });
    m_algorithm->outputChanged.connect(this, [this] { onAlgorithmOutputChanged(); });
}

AlgorithmController::~AlgorithmController() = default;

void AlgorithmController::closeAlgorithm(bool immediately) {
    MainWindowBase* window = mainWindow();
    if (!window) return;
    if (immediately) {
        window->closeAlgorithm(this);
        return;
    }
    QPointer<MainWindowBase> const guardedWindow(window);
    std::weak_ptr<int> const alive = m_alive;
    QtHelpers::runOnMainThread(
        [guardedWindow, alive, this] {
            if (guardedWindow && !alive.expired()) guardedWindow->closeAlgorithm(this);
        },
        window);
}

}  // namespace Kalvenor
