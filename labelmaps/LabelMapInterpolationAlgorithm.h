#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Fills the unlabelled frames between labelled frames of a label map, label by label, with the
/// morphological interpolation: a sequence of 2D frames along its frames, a single volume along
/// each of its three axes (the three results joined by taking the larger label). Each round fills up
/// to "numInterpolationsPerStep" frames of every gap and leaves the shorter gaps for the next round.
/// The input is never changed; the result is a new label map handed out as "Interpolation".
///
/// `compute` returns when the result is complete; the gaps are filled on the OpenMP threads (each
/// interpolation's toolkit filters stay on its thread). Only the axes that have gaps are filled: an
/// axis without gaps gives back the input, which the other axes' results hold already.
/// Status: 1 from the start of `compute` until success, 0 after it.
class LabelMapInterpolationAlgorithm : public Algorithm {
public:
    explicit LabelMapInterpolationAlgorithm(SharedImageSet* labelMap);
    ~LabelMapInterpolationAlgorithm() override;

    /// One unsigned 8-bit, single-channel label map: one volume, or a sequence of 2D frames.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> numInterpolationsPerStep{"numInterpolationsPerStep", 1, this};
    Parameter<int> morphoKernelSize{"morphoKernelSize", 3, this};

private:
    using Gap = std::pair<int, int>;
    class Frames;

    /// Fills the gaps of one stack round by round; false when an interpolation failed or the run was
    /// cancelled.
    bool fillStack(Frames& frames, std::vector<Gap> gaps, Progress::Task const& task);
    /// The same in rounds: every gap of a round, then the next round's gaps.
    bool fillInRounds(Frames& frames, std::vector<Gap> gaps, Progress::Task const& task);
    struct TreeState;
    /// Fills `gap` and then, as tasks of their own, its sub-gaps and theirs.
    void fillTree(Frames& frames, Gap gap, TreeState& state);
    /// Fills one gap; adds its sub-gaps to `next`. False when an interpolation failed.
    bool fillGap(Frames& frames, Gap gap, std::vector<Gap>& next);
    /// The volume path of `compute`: the stacks of the three axes are the slices of volume copies.
    bool computeVolume(Progress::Task& task);
    bool computeSequence(Progress::Task& task);

    SharedImageSet* m_labelMap = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
