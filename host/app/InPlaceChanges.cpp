#include "host/app/InPlaceChanges.h"

#include <string>

#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

InPlaceChanges::InPlaceChanges(std::vector<SharedImageSet*> sets) {
    for (SharedImageSet* set : sets)
        if (set) m_records.push_back(record(set));
}

InPlaceChanges::Record InPlaceChanges::record(SharedImageSet* set) {
    Record entry{set, {}, {}, {}};
    for (int i = 0; i < set->size(); ++i) {
        SharedImage const* frame = set->get(i);
        entry.frames.push_back(frame);
        entry.counts.push_back(frame ? frame->changeCount() : 0);
        entry.masks.push_back(frame ? frame->mask() : nullptr);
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

std::vector<std::unique_ptr<SharedImageSet>> InPlaceChanges::newMasks() const {
    std::vector<std::unique_ptr<SharedImageSet>> masks;
    for (Record const& before : m_records) {
        SharedImageSet const& set = *before.set;
        for (int i = 0; i < set.size() && i < int(before.frames.size()); ++i) {
            SharedImage const* frame = set.get(i);
            if (frame != before.frames[std::size_t(i)] || !frame->mask() ||
                frame->mask() == before.masks[std::size_t(i)])
                continue;
            std::unique_ptr<TypedImage<unsigned char>> marks = frame->mask()->createExplicitMask(*frame);
            if (!marks) continue;  // a mask that does not fit its frame has no image (logged)
            auto image = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(marks)));
            image->setMatrix(frame->matrix());
            image->setModality(Data::LABEL);
            image->setName(set.name() + "-mask" + (set.size() > 1 ? std::to_string(i) : std::string()));
            masks.push_back(std::move(image));
        }
    }
    return masks;
}

}  // namespace Kalvenor
