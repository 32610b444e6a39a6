#include "host/gui/window/ViewTool.h"

namespace Kalvenor {

ViewTool::~ViewTool() = default;

}  // namespace Kalvenor
