#pragma once

#include "labeling/InteractiveSegmentationAlgorithm.h"

namespace Kalvenor {

/// The interactive segmentation workflow with the seeded watershed in place of the random walker:
/// the focused label frame's seeds are flooded over the windowed focused image frame
/// (`WatershedSegmentationAlgorithm` on a copy of the label set), and the run leaves the results a
/// random-walker run leaves: a probability set that is 1 where the flood gave the object label L and
/// 0 elsewhere, the 255 contour marker in the crop box of the label frame and, with
/// "Auto-Accept Segmentation", the burn-in.
///
/// Status of `compute`: 0 after a run; 2 when the label frame does not fit the image frame or there
/// is no memory for the record of what the contour covers (checked before the flood); the
/// watershed's failure status (1 when it gave none) when the flood failed; nothing changes on
/// failure.
class InteractiveSegmentationWatershedAlgorithm : public InteractiveSegmentationAlgorithm {
public:
    InteractiveSegmentationWatershedAlgorithm(SharedImageSet& image, SharedImageSet* labels,
                                              SharedImageSet* prior);
    ~InteractiveSegmentationWatershedAlgorithm() override;

    /// The test of `InteractiveSegmentationAlgorithm::createCompatible`.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;

protected:
    /// The engine keeps 254 and 255 for itself, so L + 1 must stay at most 253.
    int maxObjectLabel() const override { return 252; }
};

}  // namespace Kalvenor
