#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/util/ByteBuffer.h"
#include "seg/tools/UndoLevel.h"

namespace Kalvenor {
class SharedImageSet;
namespace Compression::zstd {
class Context;
}
}  // namespace Kalvenor

namespace Kalvenor::Seg {

namespace internal {
class UndoSerializer;
}

/// A multi-level undo history of one image set (the label map being edited).
///
/// Each level is a complete snapshot: every frame zstd-compressed, plus the settings of the data
/// components whose ids were named at construction, as compressed property texts. A frame that the
/// caller does not report as changed shares the previous level's block, so a level costs only its
/// changed frames. The compressed bytes held count against a byte budget: when a recording exceeds
/// it, the oldest levels are dropped (never the newest), and the count goes down by every byte that
/// no remaining level holds any more.
///
/// With a serializer (`setupSerializer`), every new level is also written to "<folder>/<id>.bin" on
/// the serializer's worker, and the files of dropped levels are deleted behind the writes queued so
/// far, so that a later run can read the history back (`internal::UndoSerializer::restoreUndoStack`)
/// and hand it to `adoptLevels`. Levels enter the history only by being recorded or adopted; both
/// check every frame block, so restoring a level never meets a block that does not decompress.
///
/// Threads: all operations on the caller's thread (the GUI thread when the label map lives on the
/// GPU: recording reads, and restoring writes, the frames' processor copies), one at a time.
class UndoRecorder {
public:
    /// `labelMap` must outlive the recorder; its frame count and frame sizes are expected to stay
    /// as they are (a restore into frames of another size fails and changes nothing).
    UndoRecorder(SharedImageSet& labelMap, unsigned long maxBytes,
                 std::vector<std::string> const& componentIds);
    ~UndoRecorder();
    UndoRecorder(UndoRecorder const&) = delete;
    UndoRecorder& operator=(UndoRecorder const&) = delete;

    /// Records a level in which the frames listed in `changedFrames` are compressed anew and the
    /// others are shared with the previous level (the first level compresses every frame). Nothing
    /// happens for an empty list once there are levels. Indices beyond the frame count are ignored.
    /// A frame that cannot be compressed fails the recording (logged), which then changes nothing.
    void recordUndoLevel(std::string const& name, unsigned long id,
                         std::vector<unsigned long> const& changedFrames);
    /// Records a level with every frame marked as changed.
    void recordUndoLevel(std::string const& name, unsigned long id);

    /// Writes level `index` back into the label map's frames and the stored components, and returns
    /// the focused frame recorded with it. -1 when there is no such level or its frames do not fit
    /// the label map (another frame count or size); the label map is then left as it was. The
    /// history is not changed.
    int restoreUndoLevel(unsigned long index);

    /// Removes every level after `index` (the newer ones) and deletes their undo files.
    void deleteLevelsAfter(unsigned long index);

    /// Appends levels read back from undo files, oldest first, after checking that every frame block
    /// decompresses into the matching frame of the label map and that the focus frame is one of its
    /// frames. Stops at the first level that fails (logged; it and the later ones are not taken). Frame
    /// blocks equal to the previous level's are shared again; the budget then applies. Adopted levels are not
    /// written again. Returns how many levels were taken.
    std::size_t adoptLevels(std::vector<internal::UndoLevel> levels);

    /// Compressed bytes held by the history.
    unsigned long currentSize() const { return m_usedBytes; }
    /// Number of levels; level 0 is the oldest.
    std::size_t numLevels() const { return m_levels.size(); }
    internal::UndoLevel const& level(std::size_t index) const { return m_levels.at(index); }

    /// When true, deletions of undo files have finished before the call that started them returns.
    void setWaitDeletingDone(bool wait) { m_waitDeletingDone = wait; }
    /// Blocks until every file write and deletion queued so far has finished.
    void waitWritingDone() const;

    /// Creates a serializer writing into `directory`, created private to the user (mode 0700) when
    /// it does not exist. Only levels recorded from then on get files. Logged and ignored when a
    /// serializer exists or the folder cannot be created.
    void setupSerializer(std::string const& directory);
    /// Adopts a serializer made by the caller, replacing (after its pending writes) any earlier one.
    void setupSerializer(std::unique_ptr<internal::UndoSerializer> serializer);
    internal::UndoSerializer* serializer() const { return m_serializer.get(); }

    /// Deletes the undo files of these level ids behind the queued writes; nothing without a
    /// serializer.
    void deleteUndoFilesAsync(std::vector<std::string>&& ids) const;

private:
    /// Compresses frame `frame` into a new block, or null (logged) when it cannot be compressed.
    std::shared_ptr<ByteBuffer> compressFrame(int frame);
    /// The compressed settings of the listed components of the label map.
    std::vector<ByteBuffer> compressComponents();
    /// Bytes that go with level `index` when it leaves the history: its component blocks and the
    /// frame blocks that the neighbouring level `neighbour` (if any) does not share.
    std::uint64_t bytesOnlyIn(std::size_t index, std::size_t neighbour) const;
    /// Drops the oldest levels while the history is over budget, keeping the newest.
    void applyBudget();
    /// The ids among these that no remaining level uses (their files may go).
    std::vector<std::string> idsWithoutLevel(std::vector<std::uint64_t> const& ids) const;
    /// Whether every frame block of the level decompresses into the label map's matching frame.
    bool fitsLabelMap(internal::UndoLevel const& level, bool decompress);
    void restoreComponents(internal::UndoLevel const& level);

    SharedImageSet& m_labelMap;
    std::uint64_t m_maxFrameBytes = 0;
    std::uint64_t m_maxBytes = 0;
    std::uint64_t m_usedBytes = 0;
    std::vector<internal::UndoLevel> m_levels;
    std::vector<std::string> m_componentIds;
    ByteBuffer m_compressBuffer;
    /// One zstd state for every recording and restore: making one costs more than compressing a
    /// small frame.
    std::unique_ptr<Compression::zstd::Context> m_zstd;
    std::unique_ptr<internal::UndoSerializer> m_serializer;
    std::string m_undoDirectory;
    bool m_waitDeletingDone = false;
};

}  // namespace Kalvenor::Seg
