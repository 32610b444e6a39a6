#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/image/MemImage.h"
#include "host/io/FileIdentity.h"
#include "host/io/MetaImageHeader.h"

// Reading a header's files as untrusted input: every file is opened without waiting and checked as
// it was opened (type, size), every read is checked, and a file named beside a header must resolve,
// symbolic links included, to a regular file inside the header's folder.
namespace Kalvenor::MetaImageInternal {

namespace fs = std::filesystem;

/// A file descriptor, closed as the object ends.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : m_fd(fd) {}
    OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~OpenFile() { close(); }

    int fd() const { return m_fd; }

private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

/// A header that passed every check, with where its pixels are.
struct CheckedFile {
    MetaImageHeader header;
    /// The header file whose text was read, and that file, held open: while it is, no other file
    /// gets its inode number, so a file of another write under its name never passes for it.
    FileIdentity headerFile;
    OpenFile headerHeld;
    /// The data file resolved (the header file for LOCAL data), and as the header names it beside
    /// itself, for errors.
    fs::path dataPath;
    fs::path dataNamed;
    std::uint64_t dataOffset = 0;
};

/// At most the first `maxBytes` bytes of the regular file at `path` (a link to one only with
/// `followLinks`); nothing when it cannot be read. Opening never waits: a pipe or a device put in the
/// file's place is refused, not waited on. `opened`, when given, receives the file that was read, and
/// `held` that file, open; `openError` the error number of an open that failed, `readError` that of
/// a stat or a read of the opened file that failed.
std::optional<std::string> readFileStart(fs::path const& path, std::size_t maxBytes, bool followLinks,
                                         FileIdentity* opened = nullptr, OpenFile* held = nullptr,
                                         int* openError = nullptr, int* readError = nullptr);

/// A file beside the header (`what` names its role in errors), resolved with its symbolic links; it must
/// be a regular file inside the (resolved) folder of the header. `resolveError`, when given, receives
/// the error number of a resolution that failed.
std::optional<fs::path> resolveInHeaderFolder(fs::path const& headerPath, std::string const& name,
                                              std::string const& what, std::string& error,
                                              int* resolveError = nullptr);

/// The whole content of a regular file of at most `maxBytes` bytes. Opening never blocks (a FIFO put in
/// the file's place between checks is refused, not waited on), the type is checked on the opened file,
/// and the size limit holds for the bytes actually read, not for what the file system reports.
/// `opened` receives the file that was opened, `openError` the error number of an open that failed,
/// `readError` that of a stat or a read of the opened file that failed.
std::optional<std::string> readSmallRegularFile(fs::path const& path, std::uint64_t maxBytes,
                                                std::string& error, FileIdentity& opened, int& openError,
                                                int& readError);

/// The header at `path` and where its pixels are, checked; nothing, with `error` set, on failure.
/// `readFailure`, when given, receives the error number of an open or a read of the header file
/// that failed.
std::optional<CheckedFile> checkFile(std::string const& path, std::string& error, int* readFailure = nullptr);

/// Reads the first `frameCount` frames; empty (with `error` set) on failure.
std::vector<std::unique_ptr<MemImage>> readFrames(CheckedFile const& file, int frameCount,
                                                  std::string& error);

/// Whether a header file in `folder` other than `except` (none when empty) names the file `data`
/// (compared as files: a link to it, or a name written differently, counts too). A header names a
/// file only as the reader reads it (`checkFile`): one that the reader does not load (one of another
/// program's dialect, a compressed one, one past the limits, one that goes on after its data file's
/// name, one whose data file is missing or of another size, a pipe or a device named like a
/// header) might name any file: the answer is then yes. A folder or a dangling link named like a
/// header names nothing. Nothing when no header names it for certain and the folder cannot be
/// listed to the end, or a header there cannot be read for want of open files or memory or for an
/// I/O error.
std::optional<bool> namedByAnotherHeader(fs::path const& folder, struct stat const& data,
                                         fs::path const& except);

}  // namespace Kalvenor::MetaImageInternal
