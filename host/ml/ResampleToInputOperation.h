#pragma once

#include "host/ml/Operation.h"

namespace Kalvenor::ML {

/// Resamples a set onto the grid of the image set named by its `ReferenceImageDataComponent`: the
/// result has the reference's frame sizes, spacing and per-frame matrices (frame i of the reference
/// when both sets have as many frames, else its focused frame), the input's type and channels, and
/// takes at each voxel the input's value at the same world position (linear interpolation; nearest
/// for label maps; 0 more than half a voxel outside the input). The result no longer holds the
/// reference component. Refused (null, logged): a set without reference, or a failed resampling.
class ResampleToInputOperation : public Operation {
public:
    ResampleToInputOperation();
    ~ResampleToInputOperation() override;

protected:
    std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const override;
};

}  // namespace Kalvenor::ML
