#include "host/app/window/SavedLabelMaps.h"

#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

SharedImageSet const* SavedLabelMaps::labelMapOf(Data const* data) {
    auto const* set = dynamic_cast<SharedImageSet const*>(data);
    return set && set->modality() == Data::LABEL ? set : nullptr;
}

void SavedLabelMaps::markSaved(SharedImageSet const& labelMap, std::string path) {
    State state;
    for (int i = 0; i < labelMap.size(); ++i) {
        std::shared_ptr<SharedImage> const frame = labelMap.getShared(i);
        state.frames.emplace_back(frame, frame ? frame->changeCount() : 0);
    }
    state.path = std::move(path);
    m_states[&labelMap] = std::move(state);
}

void SavedLabelMaps::forget(Data const* labelMap) {
    m_states.erase(labelMap);
}

bool SavedLabelMaps::changed(SharedImageSet const& labelMap) const {
    auto const found = m_states.find(&labelMap);
    if (found == m_states.end()) return true;
    State const& saved = found->second;
    if (int(saved.frames.size()) != labelMap.size()) return true;
    for (int i = 0; i < labelMap.size(); ++i) {
        std::shared_ptr<SharedImage> const frame = labelMap.getShared(i);
        auto const& [savedFrame, savedCount] = saved.frames[std::size_t(i)];
        if (!frame || savedFrame.lock() != frame || frame->changeCount() != savedCount) return true;
    }
    return false;
}

std::string SavedLabelMaps::path(Data const* labelMap) const {
    auto const found = m_states.find(labelMap);
    return found == m_states.end() ? std::string() : found->second.path;
}

}  // namespace Kalvenor
