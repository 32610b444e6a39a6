/*
 * Records a weak pointer and a change count per frame, then compares them by position with a set
 * given later, so reordering frames also counts as a change.
 */
#include "host/data/image/SetChangeMark.h"

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

SetChangeMark::SetChangeMark(SharedImageSet const& set) : m_set(true) {
    for (int i = 0; i < set.size(); ++i) {
        std::shared_ptr<SharedImage> const frame = set.getShared(i);
        m_frames.emplace_back(frame, frame ? frame->changeCount() : 0);
    }
}

bool SetChangeMark::changed(SharedImageSet const& set) const {
    if (!m_set || int(m_frames.size()) != set.size()) return true;
    for (int i = 0; i < set.size(); ++i) {
        std::shared_ptr<SharedImage> const frame = set.getShared(i);
        auto const& [markedFrame, markedCount] = m_frames[std::size_t(i)];
        // A null frame counts as changed even if it was null when marked.
        if (!frame || markedFrame.lock() != frame || frame->changeCount() != markedCount) return true;
    }
    return false;
}

}  // namespace Kalvenor
