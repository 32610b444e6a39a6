#pragma once

#include "host/ml/AdvancedParameter.h"
#include "host/ml/Operation.h"

namespace Kalvenor::ML {

/// Brings the values of a set to zero mean and unit standard deviation (z-score): every value v
/// becomes (v - mean) / (deviation + epsilon), mean and population standard deviation taken over
/// all frames, voxels and channels of the set together, or per channel over all frames with
/// "perChannel". Where deviation + epsilon is 0 (a constant set with epsilon 0) the values are only
/// centred. Non-finite values (NaN, infinities) take no part in the mean and the deviation and
/// become 0, the mean of the others. The result holds 32-bit floats (original values before normalising) with
/// shift 0 and scale 1; sizes, spacing and per-frame matrices are kept.
class NormalizeNormalOperation : public Operation {
public:
    NormalizeNormalOperation(bool perChannel, float epsilon);
    ~NormalizeNormalOperation() override;

    AdvancedParameter<bool, Operation> perChannel;
    AdvancedParameter<float, Operation> epsilon;

protected:
    std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const override;
};

}  // namespace Kalvenor::ML
