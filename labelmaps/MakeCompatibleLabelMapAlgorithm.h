#pragma once

#include <memory>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Brings a label map into line with its image: adapts a given label map in place (frame count,
/// modality LABEL, per-frame spacing and matrix, orientation and image information), or creates a
/// new all-zero label map for the image, handed out by `takeOutput`.
///
/// Status: 0 success; 1 when the given label map's frames cannot fit the image (nothing changes).
class MakeCompatibleLabelMapAlgorithm : public Algorithm {
public:
    MakeCompatibleLabelMapAlgorithm(SharedImageSet& image, SharedImageSet* labelMap);
    ~MakeCompatibleLabelMapAlgorithm() override;

    /// One image set, or an image set and a label map whose frames fit it (relaxed test); other
    /// items of the list are ignored.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet& m_image;
    SharedImageSet* m_labelMap;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
