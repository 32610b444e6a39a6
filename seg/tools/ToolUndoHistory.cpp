#include "seg/tools/ToolUndoHistory.h"

#include <atomic>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "seg/tools/UndoRecorder.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.ToolUndoHistory";
/// Compressed bytes a history may hold; the oldest edits go first beyond it.
constexpr unsigned long kUndoBudget = 256ul << 20;

/// Names the levels' undo files: never reused within a run, so that a file of an ended history whose
/// deletion is still under way is never taken for a new one.
unsigned long nextLevelId() {
    static std::atomic<unsigned long> next{0};
    return next++;
}

}  // namespace

ToolUndoHistory::ToolUndoHistory(SharedImageSet& labelMap, std::string const& folder)
    : m_labelMap(labelMap),
      m_recorder(std::make_unique<UndoRecorder>(labelMap, kUndoBudget, std::vector<std::string>())) {
    if (!folder.empty()) m_recorder->setupSerializer(folder);
    m_recorder->recordUndoLevel("Before the tool", nextLevelId());
}

ToolUndoHistory::~ToolUndoHistory() {
    // The history ends here, and its files with it, before a next history of the folder begins.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < m_recorder->numLevels(); ++i)
        ids.push_back(std::to_string(m_recorder->level(i).id));
    m_recorder->setWaitDeletingDone(true);
    m_recorder->deleteUndoFilesAsync(std::move(ids));
}

void ToolUndoHistory::recordEdit(std::string const& name) {
    int const frame = m_labelMap.focusedIndex();
    if (frame >= 0) m_recorder->recordUndoLevel(name, nextLevelId(), {static_cast<unsigned long>(frame)});
}

bool ToolUndoHistory::canUndo() const {
    return m_recorder->numLevels() >= 2;
}

bool ToolUndoHistory::undo() {
    if (!canUndo()) return false;
    auto const previous = static_cast<unsigned long>(m_recorder->numLevels() - 2);
    if (m_recorder->restoreUndoLevel(previous) < 0) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The label map could not be restored to the level before the edit");
        return false;
    }
    m_recorder->deleteLevelsAfter(previous);
    return true;
}

}  // namespace Kalvenor::Seg
