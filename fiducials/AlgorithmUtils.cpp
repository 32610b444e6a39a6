/*
 * Walks an algorithm's output sets after the run and swaps lent images for clones in place; the
 * lending pointers have a deleter that does nothing, so a frame left in would dangle once the
 * caller frees its image.
 */
#include "fiducials/AlgorithmUtils.h"

#include <algorithm>
#include <utility>

namespace Kalvenor::AlgorithmUtils::detail {

void detachBorrowedFrames(OwningDataList& outputs,
                          std::vector<std::shared_ptr<SharedImage>> const& borrowed) {
    DataList const items = outputs.dataListView();
    for (int i = 0; i < items.size(); ++i) {
        auto* set = dynamic_cast<SharedImageSet*>(items[i]);
        if (!set) continue;
        for (int frame = 0; frame < set->size(); ++frame) {
            SharedImage* image = set->get(frame);
            // Matched by address, not content: an output frame with equal voxels but its own
            // object stays as it is.
            bool const isBorrowed = std::any_of(borrowed.begin(), borrowed.end(),
                                                [&](auto const& lent) { return lent.get() == image; });
            if (!isBorrowed) continue;
            std::shared_ptr<SharedImage> copy = image->clone();
            if (copy) {
                set->replace(frame, std::move(copy));
                continue;
            }
            // Without a copy the set would hand out the caller's image; it is emptied instead.
            KALVENOR_LOG(Log::Error, "AlgorithmUtils",
                         "An output held an input image that could not be copied; its frames were dropped");
            set->clear();
            // Clearing removed the remaining frames too, so the search moves on to the next
            // output; the emptied set stays in the list.
            break;
        }
    }
}

}  // namespace Kalvenor::AlgorithmUtils::detail
