/*
 * Detects in-place changes by comparing snapshots. The constructor records each set; changedSets
 * takes a fresh record of the same set and compares the two, while newMasks compares the live
 * frames with the recorded ones. Both only read the stored records, so they can be called
 * repeatedly and always measure against construction time.
 */
#include "host/app/InPlaceChanges.h"

#include <string>

#include "host/core/properties/Properties.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

InPlaceChanges::InPlaceChanges(std::vector<SharedImageSet*> sets) {
    // Null sets are skipped, so the methods below can dereference every recorded set.
    for (SharedImageSet* set : sets)
        if (set) m_records.push_back(record(set));
}

InPlaceChanges::~InPlaceChanges() = default;

InPlaceChanges::Record InPlaceChanges::record(SharedImageSet* set) {
    Record entry{set, {}, {}, {}, {}, set->modality(), {}};
    for (int i = 0; i < set->size(); ++i) {
        std::shared_ptr<SharedImage> frame = set->getShared(i);
        entry.counts.push_back(frame ? frame->changeCount() : 0);
        entry.masks.push_back(frame ? frame->mask() : nullptr);
        entry.poses.push_back(set->matrix(i));
        // Moved last, because the lines above still read the frame; a null frame keeps its slot so
        // that indices match across the vectors.
        entry.frames.push_back(std::move(frame));
    }
    Properties components("components");
    set->components().configuration(&components);
    entry.components = PropertiesIO::saveToString(components);
    return entry;
}

// Frames compare by pointer, pixels by change count. Masks are left out: newMasks reports them.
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

std::vector<std::unique_ptr<SharedImageSet>> InPlaceChanges::newMasks() const {
    std::vector<std::unique_ptr<SharedImageSet>> masks;
    for (Record const& before : m_records) {
        SharedImageSet const& set = *before.set;
        // Frames appended since the record have no earlier mask to compare with, and a shrunken
        // set ends the loop early.
        for (int i = 0; i < set.size() && i < int(before.frames.size()); ++i) {
            SharedImage const* frame = set.get(i);
            if (frame != before.frames[std::size_t(i)].get() || !frame->mask() ||
                frame->mask() == before.masks[std::size_t(i)])
                continue;
            std::unique_ptr<TypedImage<unsigned char>> marks = frame->mask()->createExplicitMask(*frame);
            if (!marks) continue;  // a mask that does not fit its frame has no image (logged)
            auto image = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(marks)));
            image->setMatrix(frame->matrix());
            image->setModality(Data::LABEL);
            // Frame 1 of a three-frame set "ct" gives "ct-mask1"; a single frame gives "ct-mask".
            image->setName(set.name() + "-mask" + (set.size() > 1 ? std::to_string(i) : std::string()));
            masks.push_back(std::move(image));
        }
    }
    return masks;
}

}  // namespace Kalvenor
