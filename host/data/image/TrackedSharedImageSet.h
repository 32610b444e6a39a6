#pragma once

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

/// An image set recorded with a tracked probe: a sequence of frames, each placed in the world by its own
/// matrix. Always of kind 3 (2D image sequence), whatever its frames are.
class TrackedSharedImageSet : public SharedImageSet {
public:
    using SharedImageSet::SharedImageSet;
    ~TrackedSharedImageSet() override;

    int kind() const override { return ImageSequence2D; }

protected:
    std::unique_ptr<SharedImageSet> createEmpty() const override;
};

}  // namespace Kalvenor
