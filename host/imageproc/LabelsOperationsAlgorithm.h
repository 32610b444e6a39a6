#pragma once

#include <memory>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Combines label maps of equal geometry into one. "Operation" 0, the only one, is the union by
/// maximum: every pixel takes the largest value the maps hold there, so labels that do not overlap
/// are all kept and an overlap goes to the larger label. Frames are combined index by index; the
/// result is a new set with the settings, components and poses of the first map and modality LABEL.
///
/// Status: 0 success, 3 no input, 2 an unknown operation or maps that differ in frame count, size,
/// channels or pixel type; on failure there is no output.
class LabelsOperationsAlgorithm : public Algorithm {
public:
    enum Operation : int { UnionByMaximum = 0 };

    explicit LabelsOperationsAlgorithm(std::vector<SharedImageSet*> labelMaps);
    ~LabelsOperationsAlgorithm() override;

    /// True for a list of one or more image sets, each with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void setOperation(int operation) { this->operation.setValue(operation); }

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> operation{"Operation", UnionByMaximum, this};

private:
    bool checkInputs();

    std::vector<SharedImageSet*> m_labelMaps;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
