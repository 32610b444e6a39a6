#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Kalvenor {

class MemImage;
class SharedImageSet;

/// One step of undo for an edit that writes into image frames in place (an algorithm run on its
/// input, an accepted result): `keep` copies the frames before the edit, `keepChanged` afterwards
/// holds on to the copies of the frames the edit changed, and `undo` writes them back.
///
/// Taking the edit back is refused once any of those frames has changed again (its change count
/// moved), since restoring it would lose the later edit; the step is then dropped. The copies cost
/// one processor copy of each frame kept. The sets must outlive the object or be forgotten
/// (`clear`) before they go. GUI thread (the frames' processor copies are brought up to date).
class FrameUndo {
public:
    FrameUndo();
    ~FrameUndo();
    FrameUndo(FrameUndo const&) = delete;
    FrameUndo& operator=(FrameUndo const&) = delete;

    /// Copies the frame as it is now, before an edit (nothing for a frame without processor copy).
    void keep(SharedImageSet& set, int frame);
    /// After the edit: forgets the copies of frames it left as they were; the others make the step.
    /// A step kept before is replaced.
    void keepChanged();
    /// Forgets the copies taken for an edit that did not happen; the step kept before stays.
    void discardKept() { m_pending.clear(); }
    /// Whether the step can be taken back: a frame changed, and none changed since.
    bool canUndo() const;
    /// Writes the kept frames back and forgets the step; false when `canUndo` is false (the step is
    /// forgotten all the same).
    bool undo();
    void clear();

private:
    struct Frame {
        SharedImageSet* set = nullptr;
        int index = -1;
        std::unique_ptr<MemImage> before;
        std::uint64_t changesAfterEdit = 0;
    };

    /// Copies taken for the edit under way.
    std::vector<Frame> m_pending;
    /// The step that can be taken back.
    std::vector<Frame> m_step;
};

}  // namespace Kalvenor
