#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

namespace ML {

/// The machine-learning model algorithm of the stand-in plug-in ("ML.MachineLearningModel"): runs
/// the model described by the configuration file "configPath" (relative paths start at
/// `modelRoot()`) on the focused frame of its image set. Its output is one image set holding one
/// single-precision frame, channel 0 the probability in [0, 1], on the input frame's grid (size,
/// spacing and pose).
///
/// Only `engine: builtin-intensity` is computed here: p = clamp((v - lo) / (hi - lo), 0, 1) of the
/// original intensities v over `window: [lo, hi]`, after the optional Gaussian `smoothing` (sigma
/// in millimetres) and on the optional isotropic grid `resampleTo` (resampled back afterwards).
///
/// Relative paths that lead out of the model root (through "..", or a link inside it) are refused
/// unread with status 2 and a level-4 line naming the setting.
///
/// Status: 0 success; 3 with a level-4 log line naming kind and file for a configuration file
/// that is missing, not a readable regular file, too large or malformed, and for every other
/// engine; 2 for an input frame without memory image or with several channels, and for a
/// resampling that refused its grid (too little memory for it, logged by the resampling); 1 for a
/// failed resampling. Nothing is produced on failure.
class MachineLearningModel : public Algorithm {
public:
    explicit MachineLearningModel(SharedImageSet* image);
    ~MachineLearningModel() override;

    /// One image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    /// The probability set of the model configured in the file `path` for `frame` (its memory
    /// image, on its grid and pose), or null after a level-4 line naming the setting `key` where the
    /// path is at fault; `status` then holds the failure's status (as `compute`'s).
    static std::unique_ptr<SharedImageSet> predict(std::string const& key, std::string const& path,
                                                   std::shared_ptr<SharedImage> const& frame, int& status);

    Parameter<std::string> configPath{"configPath", std::string(), this};

private:
    SharedImageSet* m_image;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace ML
}  // namespace Kalvenor
