/*
 * Keeps pixel copies of frames around an in-place edit and writes them back on request. The caller
 * runs `keep`, then the edit, then `keepChanged`, which moves a copy from `m_pending` to `m_step`
 * only when the edit altered its bytes. Later calls look each frame up again by set and index, so
 * a frame that is gone or has another layout is not written to.
 */
#include "host/data/image/FrameUndo.h"

#include <algorithm>
#include <cstring>

#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

namespace {

/// The frame when it still exists with the copy's layout, else null.
SharedImage* frameLike(SharedImageSet& set, int index, MemImage const& copy) {
    SharedImage* frame = index >= 0 && index < set.size() ? set.get(index) : nullptr;
    if (!frame) return nullptr;
    ImageDescriptor const& d = frame->descriptor();
    ImageDescriptor const& c = copy.descriptor();
    // Equal byte sizes let the callers compare and copy `byteSize()` bytes between the two
    // buffers.
    bool const same = d.pixelType == c.pixelType && d.channels == c.channels &&
                      d.dimensions() == c.dimensions() && d.byteSize() == c.byteSize();
    return same ? frame : nullptr;
}

}  // namespace

FrameUndo::FrameUndo() = default;
FrameUndo::~FrameUndo() = default;

void FrameUndo::keep(SharedImageSet& set, int frame) {
    SharedImage* image = frame >= 0 && frame < set.size() ? set.get(frame) : nullptr;
    MemImage const* pixels = image ? image->mem() : nullptr;
    if (pixels) m_pending.push_back({&set, frame, pixels->clone(), 0});
}

void FrameUndo::keepChanged() {
    m_step.clear();
    for (Frame& kept : m_pending) {
        SharedImage* image = frameLike(*kept.set, kept.index, *kept.before);
        MemImage const* now = image ? image->mem() : nullptr;
        if (!now || std::memcmp(now->data(), kept.before->data(), now->byteSize()) == 0) continue;
        // Read after the edit, so the edit's own changes do not count against `canUndo`.
        kept.changesAfterEdit = image->changeCount();
        m_step.push_back(std::move(kept));
    }
    m_pending.clear();
}

bool FrameUndo::canUndo() const {
    // `all_of` is true for an empty range, so an empty step has to be ruled out first.
    return !m_step.empty() && std::all_of(m_step.begin(), m_step.end(), [](Frame const& kept) {
        SharedImage const* image = frameLike(*kept.set, kept.index, *kept.before);
        return image && image->changeCount() == kept.changesAfterEdit;
    });
}

bool FrameUndo::undo() {
    bool const possible = canUndo();
    // `canUndo` reads `m_step`, so it runs before this move; the step is gone from here on, even
    // when the undo is refused.
    std::vector<Frame> const step = std::move(m_step);
    m_step.clear();
    if (!possible) return false;
    for (Frame const& kept : step) {
        SharedImage* image = frameLike(*kept.set, kept.index, *kept.before);
        MemImage* now = image->mem();
        if (!now) continue;
        std::memcpy(now->data(), kept.before->data(), now->byteSize());
        image->setDirtyMem();
    }
    return true;
}

void FrameUndo::clear() {
    m_pending.clear();
    m_step.clear();
}

}  // namespace Kalvenor
