#pragma once

#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Replaces stored values in every frame of an image set, in place, in one pass: a value equal to
/// `oldValues[k]` becomes `newValues[k]` (the first matching k when an old value repeats), other
/// values stay, so {1, 0} -> {0, 253} swaps regions without the second rule seeing the first one's
/// results. With a mask set only pixels where the mask frame (frame i, or the mask's focused frame
/// when the sets differ in length) is non-zero in channel 0 change. Every channel is treated alike.
///
/// Status: 0 success, 3 no input, 2 lists of different lengths, a new value the pixel type cannot
/// hold or a mask of another size (nothing changes then).
class ReplaceValuesAlgorithm : public Algorithm {
public:
    ReplaceValuesAlgorithm(SharedImageSet* set, SharedImageSet const* mask);
    ~ReplaceValuesAlgorithm() override;

    /// True for a list of one image set, or two (set, mask).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void setReplaceValues(std::vector<unsigned short> const& oldValues,
                          std::vector<unsigned short> const& newValues);
    /// The work always runs on the processor; the flag is kept for callers that set it.
    void setForceCPU(bool force) { m_forceCpu = force; }
    bool forceCPU() const { return m_forceCpu; }

    void compute() override;

private:
    bool checkSettings();

    SharedImageSet* m_set = nullptr;
    SharedImageSet const* m_mask = nullptr;
    std::vector<unsigned short> m_oldValues;
    std::vector<unsigned short> m_newValues;
    bool m_forceCpu = false;
};

}  // namespace Kalvenor
