#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/core/threading/ThreadPool.h"
#include "seg/tools/UndoLevel.h"

namespace Kalvenor::Seg::internal {

/// Mirrors undo levels into one binary file per level in an undo folder ("<id>.bin"), so that the
/// history outlives the run of the program, and reads them back.
///
/// File layout (little-endian, no header): check size (u32), frame count N (u32), N times a block
/// size (u32) and the block, id (u64), focus frame (i32), name length L (u32) and the name, component
/// count M (u32), M times a block size (u32) and the block. The check size is 12 + L + the sum of
/// the block sizes, modulo 2^32: every byte except the count and size words. A file may end right
/// after the name (no components).
///
/// Undo files are outside input: a file may be cut short, altered or not ours at all. Every size is
/// checked against a cap and against the bytes the file still holds before anything is allocated;
/// the check size catches changed lengths (not changed block bytes, which the recorder catches when
/// it decompresses a level it adopts).
///
/// Threads: one worker writes the files in the order they were queued and runs the deletions queued
/// among them, so that a deletion never removes a file written after it was queued. Everything else
/// runs on the caller's thread; the public operations may be called from one thread at a time.
class UndoSerializer {
public:
    /// Files of more levels than this are deleted (the oldest first) by a restore that cleans up.
    static constexpr std::uint64_t defaultMaxUndoFiles = 20;

    /// Caps on the sizes read from a file; anything larger marks the file as damaged.
    static constexpr std::uint32_t maxFrames = 1u << 20;
    static constexpr std::uint32_t maxNameBytes = 1u << 16;
    static constexpr std::uint32_t maxComponents = 1u << 12;
    static constexpr std::uint32_t maxComponentBytes = 1u << 24;

    /// Does not touch the folder (the recorder creates it).
    explicit UndoSerializer(std::string const& directory);
    /// Waits for the queued writes and deletions, then stops the worker.
    ~UndoSerializer();
    UndoSerializer(UndoSerializer const&) = delete;
    UndoSerializer& operator=(UndoSerializer const&) = delete;

    std::string const& directory() const { return m_directory; }
    std::uint64_t maxUndoFiles() const { return m_maxUndoFiles; }

    /// Queues the write of "<directory>/<id>.bin" and returns at once. The file appears complete or
    /// not at all (written beside it, then renamed over it); a failure to write (a full disk, a
    /// folder that became read-only or vanished) is logged as an error in "Seg.UndoRecorder".
    void writeUndoFileAsync(UndoLevel level);

    /// Queues the deletion of the files of these level ids (decimal texts) behind the writes queued
    /// so far.
    void deleteUndoFilesAsync(std::vector<std::string> ids);

    /// Writes the level in the file layout. Nothing at all for a level without frames; false (and
    /// nothing written) when a block or the name is 4 GiB or larger, or when the stream fails.
    static bool writeOut(std::ostream& stream, UndoLevel const& level);

    /// Reads one level; nothing when the file is damaged (a size beyond a cap or beyond the end of
    /// the stream, no frames, or a check size that differs), with a warning. A short read fails the
    /// stream: with exceptions enabled on it that throws, otherwise nothing is returned. Bytes after
    /// the last component are ignored.
    static std::optional<UndoLevel> readIn(std::istream& stream);

    /// Reads the undo files of the folder in ascending id order and returns their levels. Only files
    /// named "<id>.bin", the id written in decimal as the writer writes it, count; other entries
    /// are left alone, foreign ".bin" files with a warning. Reading stops at the first damaged file
    /// (the levels before it are returned); a file that cannot be opened is skipped. With
    /// `cleanUpFiles` the damaged file is deleted, and so are the oldest files beyond the newest
    /// `maxUndoFiles()`; good files of other levels are never deleted.
    std::vector<UndoLevel> restoreUndoStack(bool cleanUpFiles);

    /// Returns when every write and deletion queued before the call has completed.
    void waitUntilWriterFinished();

private:
    std::string m_directory;
    std::uint64_t m_maxUndoFiles = defaultMaxUndoFiles;
    Threading::ThreadPool m_writer{1};
};

/// The path of a level's undo file: "<directory>/<id>.bin".
std::string undoFilePath(std::string const& directory, std::string const& id);

/// Deletes the undo files of these level ids in the folder; a file that exists and cannot be removed
/// is logged and the others are still processed.
void deleteUndoFiles(std::vector<std::string> const& ids, std::string const& directory);

}  // namespace Kalvenor::Seg::internal
