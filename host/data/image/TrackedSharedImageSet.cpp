/*
 * Overrides the creation hook so that cloning a tracked set yields a tracked set.
 */
#include "host/data/image/TrackedSharedImageSet.h"

namespace Kalvenor {

TrackedSharedImageSet::~TrackedSharedImageSet() = default;

std::unique_ptr<SharedImageSet> TrackedSharedImageSet::createEmpty() const {
    return std::make_unique<TrackedSharedImageSet>();
}

}  // namespace Kalvenor
