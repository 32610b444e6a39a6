#include "host/gui/window/ViewTool.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

ViewTool::~ViewTool() = default;

std::unique_ptr<SharedImageSet> ViewTool::copyToSave(SharedImageSet const&) const {
    return nullptr;
}

}  // namespace Kalvenor
