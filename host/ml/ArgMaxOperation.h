#pragma once

#include <optional>
#include <vector>

#include "host/ml/AdvancedParameter.h"
#include "host/ml/Operation.h"

namespace Kalvenor::ML {

/// Turns per-class scores into a label map: every voxel of the result (unsigned 8-bit, one channel,
/// modality LABEL) holds the index of the input channel with the largest value (the first one on a
/// tie; NaN never wins). With "labelValues" the index i is written as labelValues[i] instead (the
/// list then needs one value in 0..255 per channel); with "threshold" a voxel whose largest value
/// is below it gets 0. Sizes, spacing and per-frame matrices are kept.
///
/// Refused (null, logged): more than 256 channels without a label list, or a label list that does
/// not fit the channels.
class ArgMaxOperation : public Operation {
public:
    ArgMaxOperation(std::vector<int> labelValues, std::optional<double> threshold);
    ~ArgMaxOperation() override;

    AdvancedParameter<std::vector<int>, Operation> labelValues;
    AdvancedParameter<std::optional<double>, Operation> threshold;

protected:
    std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const override;
};

}  // namespace Kalvenor::ML
