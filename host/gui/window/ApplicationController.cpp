#include "host/gui/window/ApplicationController.h"

#include "host/gui/window/ViewTool.h"

namespace Kalvenor {

ApplicationController::~ApplicationController() = default;

void ApplicationController::setLabelMapRenderer(LabelMapRendererFactory) {}

void ApplicationController::addViewTool(std::unique_ptr<ViewTool>) {}

}  // namespace Kalvenor
