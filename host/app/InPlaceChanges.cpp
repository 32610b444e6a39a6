#include "host/app/InPlaceChanges.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

InPlaceChanges::InPlaceChanges(std::vector<SharedImageSet*> sets) {
    for (SharedImageSet* set : sets)
        if (set) m_records.push_back(record(set));
}

InPlaceChanges::Record InPlaceChanges::record(SharedImageSet* set) {
    Record entry{set, {}, {}};
    for (int i = 0; i < set->size(); ++i) {
        SharedImage const* frame = set->get(i);
        entry.frames.push_back(frame);
        entry.counts.push_back(frame ? frame->changeCount() : 0);
    }
    return entry;
}

std::vector<SharedImageSet*> InPlaceChanges::changedSets() const {
    std::vector<SharedImageSet*> changed;
    for (Record const& before : m_records) {
        Record const now = record(before.set);
        if (now.frames != before.frames || now.counts != before.counts) changed.push_back(before.set);
    }
    return changed;
}

}  // namespace Kalvenor
