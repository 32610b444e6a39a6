#pragma once

#include <cstdint>
#include <vector>

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Tells which image sets an algorithm changed in place: it records each set's frames and their
/// change counts when made, and `changedSets` lists the sets whose frames, or whose frames'
/// content, differ now. The sets must outlive it.
class InPlaceChanges {
public:
    explicit InPlaceChanges(std::vector<SharedImageSet*> sets);

    /// The recorded sets that changed since construction, in the given order.
    std::vector<SharedImageSet*> changedSets() const;

private:
    struct Record {
        SharedImageSet* set;
        std::vector<SharedImage const*> frames;
        std::vector<std::uint64_t> counts;
    };
    static Record record(SharedImageSet* set);

    std::vector<Record> m_records;
};

}  // namespace Kalvenor
