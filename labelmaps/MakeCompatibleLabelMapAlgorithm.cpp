/*
 * Provides a label map to go with an image: a map passed in is handed to the compatibility helper
 * itself, and without one a new map is created and given out through takeOutput().
 */
#include "labelmaps/MakeCompatibleLabelMapAlgorithm.h"

#include "host/data/image/SharedImageSet.h"
#include "seg/tools/Utils.h"

namespace Kalvenor {

MakeCompatibleLabelMapAlgorithm::MakeCompatibleLabelMapAlgorithm(SharedImageSet& image,
                                                                 SharedImageSet* labelMap)
    : m_image(image), m_labelMap(labelMap) {}

MakeCompatibleLabelMapAlgorithm::~MakeCompatibleLabelMapAlgorithm() = default;

bool MakeCompatibleLabelMapAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (sets.empty() || sets.size() > 2) return false;
    // List order decides the roles: the first set is the image, the second its label map.
    SharedImageSet* labelMap = sets.size() == 2 ? sets[1] : nullptr;
    if (labelMap && Seg::isCompatibleLabelMap(*sets[0], *labelMap, true) != 0) return false;
    if (algorithm) *algorithm = new MakeCompatibleLabelMapAlgorithm(*sets[0], labelMap);
    return true;
}

void MakeCompatibleLabelMapAlgorithm::compute() {
    if (m_labelMap) {
        // The constructor accepts any pair, so the check is repeated here; a mismatch ends with
        // status 1 before the map is passed on.
        if (Seg::isCompatibleLabelMap(m_image, *m_labelMap, true) != 0) {
            setStatus(1);
            return;
        }
        Seg::ensureCompatibleLabelMap(m_image, *m_labelMap);
    } else {
        m_output = Seg::createCompatibleLabelMap(m_image);
    }
    setStatus(0);
}

OwningDataList MakeCompatibleLabelMapAlgorithm::takeOutput() {
    OwningDataList list;
    // Stays empty after a run on a given map, which produces no new set.
    if (m_output) list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
