#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Kalvenor {

class Mask;
class SharedImage;
class SharedImageSet;

/// Tells which image sets an algorithm changed in place: it records each set's frames, their change
/// counts and their masks when made; `changedSets` lists the sets whose frames, or whose frames'
/// content, differ now, and `newMasks` the masks set on the recorded frames since. The sets must
/// outlive it.
class InPlaceChanges {
public:
    explicit InPlaceChanges(std::vector<SharedImageSet*> sets);

    /// The recorded sets that changed since construction, in the given order.
    std::vector<SharedImageSet*> changedSets() const;

    /// For every recorded frame that now carries another mask than before (not none), that mask's
    /// explicit form as a one-frame label set on the frame's grid and pose, named after its set:
    /// "<name>-mask", or "<name>-mask<i>" for frame i of a set of several frames.
    std::vector<std::unique_ptr<SharedImageSet>> newMasks() const;

private:
    struct Record {
        SharedImageSet* set;
        std::vector<SharedImage const*> frames;
        std::vector<std::uint64_t> counts;
        std::vector<std::shared_ptr<Mask>> masks;  ///< kept alive, so a new mask is never mistaken for it
    };
    static Record record(SharedImageSet* set);

    std::vector<Record> m_records;
};

}  // namespace Kalvenor
