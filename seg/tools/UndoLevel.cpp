/*
 * Compares two undo levels field by field, taking the views of their frame blocks rather than the
 * shared pointers, so levels that own separate blocks can still be equal.
 */
#include "seg/tools/UndoLevel.h"

namespace Kalvenor::Seg::internal {

namespace {

ByteBufferView viewOf(std::shared_ptr<ByteBuffer> const& block) {
    return block ? block->view() : ByteBufferView();
}

}  // namespace

bool operator==(UndoLevel const& a, UndoLevel const& b) {
    // Checked first because the loop indexes both lists by the length of `a.frames`.
    if (a.frames.size() != b.frames.size()) return false;
    for (std::size_t i = 0; i < a.frames.size(); ++i)
        if (viewOf(a.frames[i]) != viewOf(b.frames[i])) return false;
    if (a.name != b.name || a.focusFrame != b.focusFrame || a.id != b.id) return false;
    if (a.components.size() != b.components.size()) return false;
    for (std::size_t i = 0; i < a.components.size(); ++i)
        if (a.components[i].view() != b.components[i].view()) return false;
    return true;
}

}  // namespace Kalvenor::Seg::internal
