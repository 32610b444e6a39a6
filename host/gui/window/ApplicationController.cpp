#include "host/gui/window/ApplicationController.h"

namespace Kalvenor {

ApplicationController::~ApplicationController() = default;

}  // namespace Kalvenor
