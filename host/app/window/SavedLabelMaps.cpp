/*
 * Remembers label maps by address, each with a change mark and a file path; an entry stays until
 * forget erases it, even when the object is gone.
 */
#include "host/app/window/SavedLabelMaps.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

SharedImageSet const* SavedLabelMaps::labelMapOf(Data const* data) {
    auto const* set = dynamic_cast<SharedImageSet const*>(data);
    return set && set->modality() == Data::LABEL ? set : nullptr;
}

void SavedLabelMaps::markSaved(SharedImageSet const& labelMap, std::string path) {
    m_states[&labelMap] = State{SetChangeMark(labelMap), std::move(path)};
}

void SavedLabelMaps::forget(Data const* labelMap) {
    m_states.erase(labelMap);
}

bool SavedLabelMaps::changed(SharedImageSet const& labelMap) const {
    auto const found = m_states.find(&labelMap);
    // A label map without an entry counts as changed, and its mark is read only when one was
    // found.
    return found == m_states.end() || found->second.mark.changed(labelMap);
}

std::string SavedLabelMaps::path(Data const* labelMap) const {
    auto const found = m_states.find(labelMap);
    return found == m_states.end() ? std::string() : found->second.path;
}

}  // namespace Kalvenor
