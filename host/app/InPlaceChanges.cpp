#include "host/app/InPlaceChanges.h"

#include "host/core/properties/Properties.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

InPlaceChanges::InPlaceChanges(std::vector<SharedImageSet*> sets) {
    for (SharedImageSet* set : sets)
        if (set) m_records.push_back(record(set));
}

InPlaceChanges::~InPlaceChanges() = default;

InPlaceChanges::Record InPlaceChanges::record(SharedImageSet* set) {
    Record entry{set, {}, {}, {}, set->modality(), {}};
    for (int i = 0; i < set->size(); ++i) {
        std::shared_ptr<SharedImage> frame = set->getShared(i);
        entry.counts.push_back(frame ? frame->changeCount() : 0);
        entry.poses.push_back(set->matrix(i));
        entry.frames.push_back(std::move(frame));
    }
    Properties components("components");
    set->components().configuration(&components);
    entry.components = PropertiesIO::saveToString(components);
    return entry;
}

bool InPlaceChanges::Record::sameAs(Record const& other) const {
    return frames == other.frames && counts == other.counts && poses == other.poses &&
           modality == other.modality && components == other.components;
}

std::vector<SharedImageSet*> InPlaceChanges::changedSets() const {
    std::vector<SharedImageSet*> changed;
    for (Record const& before : m_records)
        if (!record(before.set).sameAs(before)) changed.push_back(before.set);
    return changed;
}

}  // namespace Kalvenor
