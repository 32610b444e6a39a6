#pragma once

#include <memory>
#include <string>

namespace Kalvenor {
class SharedImageSet;
}

namespace Kalvenor::Seg {

class UndoRecorder;

/// The undo history of a view tool's edits of one label map: the label map as it was when the
/// history began, then after each edit, kept by an `UndoRecorder` within a byte budget (the oldest
/// edits go first beyond it) and, with an undo folder, in its undo files. `undo` goes back one edit
/// at a time. The history and its files end with the object.
///
/// The label map's GPU copy may be the newer one: callers make the host's GL context current before
/// each call. GUI thread only; the label map must outlive the history.
class ToolUndoHistory {
public:
    /// Records the label map as it is now; with a `folder`, the levels also go to undo files there.
    ToolUndoHistory(SharedImageSet& labelMap, std::string const& folder);
    ~ToolUndoHistory();
    ToolUndoHistory(ToolUndoHistory const&) = delete;
    ToolUndoHistory& operator=(ToolUndoHistory const&) = delete;

    /// Records the label map after an edit of its focused frame.
    void recordEdit(std::string const& name);
    /// Whether an edit can be taken back.
    bool canUndo() const;
    /// Restores the label map as it was before the last edit and forgets that edit; false when there
    /// is none, or when the restore fails (logged; the label map is left as it was).
    bool undo();

    UndoRecorder& recorder() const { return *m_recorder; }

private:
    SharedImageSet& m_labelMap;
    std::unique_ptr<UndoRecorder> m_recorder;
};

}  // namespace Kalvenor::Seg
