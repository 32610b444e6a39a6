#include "host/gui/controllers/AlgorithmController.h"

#include <QPointer>

#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImageSet.h"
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

std::unique_ptr<SharedImageSet> AlgorithmController::labelMapToSave(SharedImageSet const& labelMap) {
    std::unique_ptr<SharedImageSet> copy = labelMap.clone();
    // A frame whose pixels could not be read is missing from the copy: such a file would lose work.
    if (copy->size() != labelMap.size()) return nullptr;
    return copy;
}

bool AlgorithmController::holdsMarksIn(SharedImageSet const&) const {
    return false;
}

void AlgorithmController::removeMarks(SharedImageSet const&, SharedImageSet&) const {}

}  // namespace Kalvenor
