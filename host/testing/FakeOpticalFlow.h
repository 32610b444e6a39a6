#pragma once

#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/OpticalFlowAlgorithm.h"

namespace Kalvenor::Testing {

/// An optical flow that returns given displacement fields instead of computing any: `compute`
/// hands out a working copy of `fields` (frames shared, so large field sets cost nothing) with
/// status 0, or nothing with status 1 when no fields were given. It keeps the settings of the real
/// flow and records its runs in `calls`, which outlives the flows that callers make and delete.
class FakeOpticalFlow : public OpticalFlowAlgorithm {
public:
    struct Calls {
        int computeCount = 0;
        bool reversedAtCompute = false;  ///< "computeReversed" at the last `compute`
    };

    FakeOpticalFlow(SharedImageSet* sequence, std::shared_ptr<SharedImageSet const> fields,
                    std::shared_ptr<Calls> calls = std::make_shared<Calls>())
        : OpticalFlowAlgorithm(sequence), m_fields(std::move(fields)), m_calls(std::move(calls)) {}

    void compute() override {
        ++m_calls->computeCount;
        m_calls->reversedAtCompute = computeReversed.value();
        if (!m_fields) {
            setStatus(1);
            return;
        }
        setOutput(m_fields->clone(SharedImageSet::WorkingCopy));
        setStatus(0);
    }

private:
    std::shared_ptr<SharedImageSet const> m_fields;
    std::shared_ptr<Calls> m_calls;
};

}  // namespace Kalvenor::Testing
