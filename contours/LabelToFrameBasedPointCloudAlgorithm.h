#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class FrameBasedPointCloud;
class SharedImageSet;
class TrackedSharedImageSet;

/// The outlines of a labelled 2D sequence as a point cloud kept frame by frame
/// ("Seg.LabelToFrameBasedPointCloud").
///
/// Every frame of the label map is traced at iso value 0.5, so the outline surrounds the union of
/// all its labels; every n-th point of each outline ("Resampling strength" n) is kept, in the
/// frame's centred image coordinates (millimetres, z = 0), with the frame's index. The point cloud
/// refers to the tracked image set, whose frame poses place the points in the world.
///
/// Status: 3 without one of the two sets; 2 when they differ in frame count or a label frame is not
/// a single-channel unsigned 8-bit image; 1 for "Resampling strength" below 1; 1000 for a cancelled
/// run; 0 on success (also for a sequence without labels, which gives an empty cloud). A failed run
/// keeps the cloud of an earlier run that was not taken.
class LabelToFrameBasedPointCloudAlgorithm : public Algorithm {
public:
    /// Neither set is owned; both must outlive `compute()`.
    LabelToFrameBasedPointCloudAlgorithm(SharedImageSet* labelMap, TrackedSharedImageSet* trackedImages);
    ~LabelToFrameBasedPointCloudAlgorithm() override;

    /// Exactly two items, both image sets of kind 3 (2D sequences), among them a LABEL image and a
    /// tracked image set (the last of each in list order; one set may be both).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The point cloud of the last successful run; the algorithm holds none afterwards.
    OwningDataList takeOutput() override;

    /// The cloud not yet taken, or null.
    FrameBasedPointCloud const* pointCloud() const { return m_output.get(); }

    Parameter<std::string> name{"Name", "Points", this};
    Parameter<int> resamplingStrength{"Resampling strength", 20, this};

private:
    SharedImageSet* m_labelMap;
    TrackedSharedImageSet* m_trackedImages;
    std::unique_ptr<FrameBasedPointCloud> m_output;
};

}  // namespace Kalvenor
