#include "host/imageproc/FrameSupport.h"

#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"

namespace Kalvenor::FrameSupport {

SharedImageSet* singleImageSet(DataList const& data) {
    if (data.size() != 1) return nullptr;
    auto* set = dynamic_cast<SharedImageSet*>(data[0]);
    return set && !set->empty() ? set : nullptr;
}

void replaceFramePixels(SharedImage& frame, std::unique_ptr<MemImage> result) {
    MemImage* current = frame.mem();
    if (current && current->swapContent(*result))
        frame.setDirtyMem();
    else
        frame.update(*result);
}

std::unique_ptr<SharedImageSet> emptyCopy(SharedImageSet const& source) {
    return source.clone(SharedImageSet::EmptyCopy);
}

void fail(Algorithm& algorithm, int status, char const* category, std::string const& text) {
    algorithm.setStatus(status);
    KALVENOR_LOG(Log::Error, category, text);
}

}  // namespace Kalvenor::FrameSupport
