#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

namespace ML {

/// The localise-and-segment algorithm of the stand-in plug-in ("ML.LocalizeSegment"): a coarse
/// model ("lowResNetPath") runs over the focused frame to find the organ's region, and a fine model
/// ("highResNetPath") runs on that region alone. Both paths are model configuration files read as
/// `MachineLearningModel` reads "configPath" (relative paths start at `modelRoot()` and may not
/// leave it).
///
/// The region is the box of the voxels the coarse model gives a probability of at least 0.5,
/// trimmed along each axis to the quantiles "percentile" and 1 - "percentile" of their positions
/// (so that stray voxels do not stretch it), then grown by a tenth of its size plus one voxel on
/// every side and held to the frame. The output is one single-precision frame on the input
/// frame's grid: the fine model's probability inside the region, 0 outside it, and 0 everywhere
/// when the coarse model finds nothing.
///
/// Status: 0 success; 2 "percentile" outside [0, 0.5] or a path leading out of the model root
/// (level-4 line naming the setting), an unusable input frame or a resampling of a model that
/// refused its grid (as `MachineLearningModel`); 3 a configuration that cannot be read or computed
/// here (as `MachineLearningModel`); 1 a failed crop or resampling.
class LocalizeSegment : public Algorithm {
public:
    explicit LocalizeSegment(SharedImageSet* image);
    ~LocalizeSegment() override;

    /// One image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<std::string> lowResNetPath{"lowResNetPath", std::string(), this};
    Parameter<std::string> highResNetPath{"highResNetPath", std::string(), this};
    /// Fraction of the coarse region's voxels left outside the box at each end of each axis.
    Parameter<double> percentile{"percentile", 0.05, this};

private:
    std::unique_ptr<SharedImageSet> localizeAndSegment();

    SharedImageSet* m_image;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace ML
}  // namespace Kalvenor
