#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

class Mask;
class SharedImage;
class SharedImageSet;

/// Tells which image sets an algorithm changed in place: it records what a writer would store of each
/// set when made (the frames and their change counts, the frames' poses, the modality and the saved
/// data components) and the frames' masks. `changedSets` lists the sets where any of the stored
/// things differs now: a new modality or label component is a change as much as new pixels.
/// `newMasks` gives the masks set on the recorded frames since. The recorded frames and masks are
/// kept alive, so a frame or mask replaced by a new one is always told apart from the old. The sets
/// must outlive it.
class InPlaceChanges {
public:
    explicit InPlaceChanges(std::vector<SharedImageSet*> sets);
    ~InPlaceChanges();

    /// The recorded sets that changed since construction, in the given order.
    std::vector<SharedImageSet*> changedSets() const;

    /// For every recorded frame that now carries another mask than before (not none), that mask's
    /// explicit form as a one-frame label set on the frame's grid and pose, named after its set:
    /// "<name>-mask", or "<name>-mask<i>" for frame i of a set of several frames.
    std::vector<std::unique_ptr<SharedImageSet>> newMasks() const;

private:
    struct Record {
        SharedImageSet* set;
        std::vector<std::shared_ptr<SharedImage>> frames;
        std::vector<std::uint64_t> counts;
        std::vector<std::shared_ptr<Mask>> masks;
        std::vector<Eigen::Matrix4d> poses;
        int modality = 0;
        /// The components as the writer saves them (their configurations as text).
        std::string components;

        /// Whether everything a writer stores of the set is the same in both records.
        bool sameAs(Record const& other) const;
    };
    static Record record(SharedImageSet* set);

    std::vector<Record> m_records;
};

}  // namespace Kalvenor
