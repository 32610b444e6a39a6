#pragma once

#include "host/ml/Operation.h"

namespace Kalvenor::ML {

/// Converts every frame to 32-bit float holding the original values (stored / scale - shift; the
/// result has shift 0 and scale 1), keeping sizes, channels, spacing and per-frame matrices.
class MakeFloatOperation : public Operation {
public:
    MakeFloatOperation();
    ~MakeFloatOperation() override;

protected:
    std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const override;
};

}  // namespace Kalvenor::ML
