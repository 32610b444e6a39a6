#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/io/AtomicFileWriter.h"
#include "host/io/FileIdentity.h"

// From placing its data file to removing the replaced one, a write (and a `remove` from removing
// the header to removing its data file) holds off SIGINT and SIGTERM (`StopSignals`): where they
// are installed, such a stop ends the process only once those steps are done. While it waits for
// its turn, before those steps, it holds nothing off: a stop then ends the process at once, with
// nothing of that write or removal left. Before those steps a write makes a hidden record,
// ".<base name>.<16 hex digits>.inflight", that names its new data file, header and components
// file, and later the replaced data file and the kept header; it removes the record as it ends. A
// process killed during those steps leaves the record, at most one data file that no header names
// (the new one before the header names it, or the replaced one), perhaps the kept header, perhaps
// its header beside the components file of the write before, and may leave the turn's file, which
// the next writer uses and removes. As long as
// a record names the header file in place and not the components file there, `load` leaves that
// components file out, with a warning; so it does when the header is replaced while it reads the
// image. The next write of the same header puts its own files in place, then removes a data file
// left where the record, which no running process holds any more, names that very file (device,
// inode number and size) and no header in the folder names it, and a kept header that is still the
// very file recorded; then the record. It also removes the
// temporary files of writes of the same header that were stopped half-way (see
// `AtomicFileWriter`).
namespace Kalvenor::MetaImageInternal {

namespace fs = std::filesystem;

/// A record of files in flight is a line or two; no more than this is read of one.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

/// A file as an `InFlightRecord` names it.
struct RecordedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::string name;

    RecordedFile() = default;
    RecordedFile(FileIdentity const& file, std::string fileName)
        : device(file.device), inode(file.inode), size(file.size), name(std::move(fileName)) {}
    FileIdentity identity() const { return {device, inode, size}; }
};

/// A hidden file beside a header, ".<base name>.<16 hex digits>.inflight", that names the files a
/// write or a removal of the header puts at stake while it changes the folder. A write names, before
/// it changes anything, its new data file, its new header and its new components file (all three
/// numbers 0 where it leaves none), and later the data file of the header it replaces and the name
/// under which it keeps that header (`KeptHeader`), before that header goes; a removal names the
/// data file of the header it removes. A process killed in between leaves a data file named by no
/// header, the kept header, or a header of its own beside the components file of another write, and
/// the record with it: the next write of the image removes the record, such a data file and the
/// kept header (`removeWhatStoppedWritesLeft`), and until then the reader leaves that components
/// file out (`loadComponents`). The record is held (`flock`) from before its first byte until it is
/// removed, as the write ends, so a record that nobody holds is one of a process that ended half-way,
/// or one a write that failed after replacing its header left on purpose (`keep`).
///
/// One line per file: device, inode number, size in bytes and name, separated by single spaces.
class InFlightRecord {
public:
    InFlightRecord() = default;
    ~InFlightRecord();
    InFlightRecord(InFlightRecord const&) = delete;
    InFlightRecord& operator=(InFlightRecord const&) = delete;

    /// Creates the record of the header `headerPath`, held, with the files `files` in it.
    bool create(fs::path const& headerPath, std::vector<RecordedFile> const& files, std::string& error);

    /// Adds the files `files` to the record.
    bool add(std::vector<RecordedFile> const& files, std::string& error);

    /// Leaves the record in place when the object ends, for the next write of the image to remove.
    void keep() { m_kept = true; }

    /// The files named by the record text `text`, its complete lines only.
    static std::vector<RecordedFile> read(std::string_view text);

private:
    fs::path m_path;
    int m_fd = -1;
    bool m_kept = false;
};

/// The header file that a write replaces, kept under a hidden name of its own,
/// ".<base name>.<16 hex digits>.replaced" (a second link to it, or to the symbolic link that the
/// header is), from just before the new header goes in place until the write's components file has
/// followed it: a write whose components file cannot follow puts it back, and the folder is as it
/// was. The write's record names it before it is made (`InFlightRecord`), so that where a kill
/// leaves it, the next write of the image removes it. Where the file system cannot give the header
/// a second name, nothing is kept, and such a write that fails at its components file leaves its
/// header in place (the reader then leaves the components file out, as after a kill).
class KeptHeader {
public:
    KeptHeader() = default;
    ~KeptHeader() { drop(); }
    KeptHeader(KeptHeader const&) = delete;
    KeptHeader& operator=(KeptHeader const&) = delete;

    /// Keeps what is at `headerPath` now (nothing when there is nothing; a folder is not kept, as no
    /// header replaces one). False, with `error` set, only when the record cannot name it.
    bool keep(fs::path const& headerPath, InFlightRecord& record, std::string& error);

    /// Once the new header `placed` is in place, puts back what it replaced: the kept header, or no
    /// header where there was none. False, with the reason appended to `error`, when it cannot.
    bool putBack(AtomicFileWriter::Identity const& placed, std::string& error);

    /// Lets the kept header go, once the write no longer needs it. False when it cannot be removed.
    bool drop();

private:
    fs::path m_header;
    /// The hidden name of the kept header; empty while none is kept.
    fs::path m_kept;
    /// Nothing was at the header's name before.
    bool m_nothingThere = false;
};

/// Removes what writes and removals of the header `headerPath` left behind when their process was
/// killed half-way: for each record of theirs (`InFlightRecord`) that no process holds any more,
/// each data file it names that is still the very file it names (device, inode number and size),
/// with a data file name of this header, and that no header in the folder names, and each header
/// kept by a write (`KeptHeader`) that is still the very file it names; then the record, unless it
/// could not tell for one of those files (the record or the file cannot be read, or the folder
/// cannot be listed), which is then left for the next write. Anything else stays.
void removeWhatStoppedWritesLeft(fs::path const& headerPath);

}  // namespace Kalvenor::MetaImageInternal
