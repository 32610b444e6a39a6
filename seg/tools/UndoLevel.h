#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/util/ByteBuffer.h"

namespace Kalvenor::Seg::internal {

/// One undo level of a label map: a complete snapshot of every frame plus the settings of chosen
/// data components, all zstd-compressed.
///
/// Frame blocks are never changed after they are made, so consecutive levels (and a pending file
/// write) share the block of a frame that did not change; component blocks belong to their level.
struct UndoLevel {
    /// Entry i is the compressed raw pixel bytes of frame i; its decompressed size is that frame's
    /// byte size.
    std::vector<std::shared_ptr<ByteBuffer>> frames;
    /// One compressed property text per stored component, in the order of the component list.
    std::vector<ByteBuffer> components;
    /// Chosen by the recorder's caller; names the level's undo file.
    std::uint64_t id = 0;
    /// The focused frame when the level was recorded.
    std::int32_t focusFrame = 0;
    /// The caller's label for the edit.
    std::string name;
};

/// Equal frame and component contents (not only the same blocks), name, focus frame and id.
bool operator==(UndoLevel const& a, UndoLevel const& b);
inline bool operator!=(UndoLevel const& a, UndoLevel const& b) {
    return !(a == b);
}

}  // namespace Kalvenor::Seg::internal
