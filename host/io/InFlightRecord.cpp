/*
 * Keeps a small on-disk journal of the files a write or removal has at stake, so that the next
 * write can clear up after a killed process. `create` makes and locks the record, `add` appends
 * lines to it, and `KeptHeader::keep` names the old header there before linking it. The lock lives
 * as long as the descriptor and is what tells a running write from a dead one.
 * `removeWhatStoppedWritesLeft` reads such records back and removes only files that still match
 * their lines.
 */
#include "host/io/InFlightRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "host/io/MetaImageErrors.h"
#include "host/io/MetaImageNames.h"
#include "host/io/UntrustedFiles.h"

namespace Kalvenor::MetaImageInternal {

InFlightRecord::~InFlightRecord() {
    // The name goes while the record is still held, so that nobody takes it for a left one.
    if (m_fd < 0) return;
    // After `keep`, only the descriptor is closed; that releases the lock, so a later clean-up can
    // take the record.
    if (!m_kept) ::unlink(m_path.c_str());
    ::close(m_fd);
}

bool InFlightRecord::create(fs::path const& headerPath, std::vector<RecordedFile> const& files,
                            std::string& error) {
    constexpr int kCreateAttempts = 100;
    // Another name is tried only when this one exists or its lock is taken; other open errors end
    // the loop with `errno` intact for the message.
    for (int attempt = 0; attempt < kCreateAttempts && m_fd < 0; ++attempt) {
        m_path = folderOf(headerPath) /
                 ("." + headerPath.stem().string() + "." + randomDigits() + std::string(kRecordEnd));
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
        // The record is made while the stop signals are held off, so it never waits for a lock:
        // one that another process took on the new file in the instant since it was created
        // (another writer looking for records left behind) costs this name, not a wait.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::unlink(m_path.c_str());
            ::close(m_fd);
            m_fd = -1;
            // `unlink` and `close` may change `errno`, which the message below reads if this was
            // the last attempt.
            errno = EWOULDBLOCK;
        }
    }
    if (m_fd < 0) {
        error = "cannot create '" + m_path.string() + "': " + std::generic_category().message(errno);
        return false;
    }
    // If this fails, the record stays open and the destructor removes it.
    return add(files, error);
}

// The name comes last in a line because it may hold spaces: device 5, inode 77, size 1024 and "a
// b.raw" give "5 77 1024 a b.raw".
bool InFlightRecord::add(std::vector<RecordedFile> const& files, std::string& error) {
    std::string lines;
    for (RecordedFile const& file : files)
        lines += std::to_string(file.device) + " " + std::to_string(file.inode) + " " +
                 std::to_string(file.size) + " " + file.name + "\n";
    // One write: a process killed while it writes lines this short has written all of them or
    // nothing.
    ssize_t written = -1;
    // An interrupted write that returns EINTR has written nothing, so repeating it cannot double
    // the lines.
    while ((written = ::write(m_fd, lines.data(), lines.size())) < 0 && errno == EINTR) {
    }
    // A short write sets no `errno`, hence the fixed text for it below.
    if (written == ssize_t(lines.size())) return true;
    error = "cannot write '" + m_path.string() +
            "': " + (written < 0 ? std::generic_category().message(errno) : std::string("the disk is full"));
    return false;
}

std::vector<RecordedFile> InFlightRecord::read(std::string_view text) {
    std::vector<RecordedFile> files;
    // Text after the last newline is never looked at, so a line that was cut off does not count.
    for (std::size_t lineEnd; (lineEnd = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(lineEnd + 1)) {
        std::string_view line = text.substr(0, lineEnd);
        RecordedFile file;
        bool complete = true;
        // Each pass takes one number and its space off the front: "5 77 1024 a b.raw" shrinks to
        // "77 1024 a b.raw", then "1024 a b.raw", then "a b.raw", which is the name.
        for (std::uint64_t* number : {&file.device, &file.inode, &file.size}) {
            std::size_t const space = line.find(' ');
            auto const [end, ec] =
                std::from_chars(line.data(), line.data() + std::min(space, line.size()), *number);
            // The number must end exactly at the space, so "12x", an empty field and a value
            // beyond 64 bits all spoil the line.
            complete = complete && space != std::string_view::npos && ec == std::errc() &&
                       end == line.data() + space;
            // Without a space, `space + 1` wraps to 0 and nothing is removed; `complete` is
            // already false then.
            line.remove_prefix(std::min(line.size(), space + 1));
        }
        file.name = std::string(line);
        if (complete) files.push_back(std::move(file));
    }
    return files;
}

bool KeptHeader::keep(fs::path const& headerPath, InFlightRecord& record, std::string& error) {
    m_header = headerPath;
    struct stat info {};
    if (::lstat(headerPath.c_str(), &info) != 0) {
        // Any other failure also returns true but leaves this false, so `putBack` will not treat
        // the header as one that never existed.
        m_nothingThere = errno == ENOENT;
        return true;
    }
    if (S_ISDIR(info.st_mode)) return true;
    std::string const name =
        "." + headerPath.stem().string() + "." + randomDigits() + std::string(kKeptHeaderEnd);
    // Recorded before the link is made: a kill in between leaves a line without a file, not a
    // hidden file that no record names. The link shares the header's inode, so the identity taken
    // above fits it too.
    if (!record.add({RecordedFile(FileIdentity::of(info), name)}, error)) return false;
    fs::path const kept = folderOf(headerPath) / name;
    // The entry itself, not what a symbolic link there points to.
    if (::linkat(AT_FDCWD, headerPath.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) m_kept = kept;
    return true;
}

bool KeptHeader::putBack(AtomicFileWriter::Identity const& placed, std::string& error) {
    if (!m_kept.empty()) {
        // The rename replaces the new header in one step, so the folder is at no moment without a
        // header.
        if (::rename(m_kept.c_str(), m_header.c_str()) == 0) {
            m_kept.clear();
            return true;
        }
        error += "; the header it replaced cannot be put back: " + std::generic_category().message(errno);
        return false;
    }
    if (m_nothingThere) {
        // Only this write's header goes, not one that someone put in its place meanwhile.
        struct stat now {};
        if (::lstat(m_header.c_str(), &now) == 0 && std::uint64_t(now.st_dev) == placed.device &&
            std::uint64_t(now.st_ino) == placed.inode && ::unlink(m_header.c_str()) == 0)
            return true;
        error += "; its header cannot be removed again";
        return false;
    }
    error += "; the header it replaced could not be kept, and its own stays";
    return false;
}

bool KeptHeader::drop() {
    if (m_kept.empty()) return true;
    // A kept header that is already gone counts as removed. The name is forgotten even on failure,
    // so the destructor does not try again.
    bool const removed = ::unlink(m_kept.c_str()) == 0 || errno == ENOENT;
    m_kept.clear();
    return removed;
}

void removeWhatStoppedWritesLeft(fs::path const& headerPath) {
    fs::path const folder = folderOf(headerPath);
    DIR* const entries = ::opendir(folder.c_str());
    if (!entries) return;
    // Names are gathered before anything is removed, so that the listing does not run over a
    // folder being changed.
    std::vector<std::string> records;
    while (dirent const* entry = ::readdir(entries))
        if (isRecordName(headerPath, entry->d_name)) records.emplace_back(entry->d_name);
    // This descriptor belongs to `entries`, so `closedir` has to wait until the last removal.
    int const folderFd = ::dirfd(entries);
    for (std::string const& name : records) {
        // The lock comes with the descriptor and is held until the record has been dealt with, so
        // two processes cannot work through the same one.
        int const fd = AtomicFileWriter::openLeftover(folderFd, name.c_str());
        if (fd < 0) continue;
        std::string text;
        char buffer[4096];
        // Set once any question stays open; the record then survives for a later write to try
        // again.
        bool undecided = false;
        while (text.size() < kMaxRecordBytes) {
            ssize_t const count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            undecided = count < 0;
            if (count <= 0) break;
            text.append(buffer, std::size_t(count));
        }
        for (RecordedFile const& file : InFlightRecord::read(text)) {
            // The name must also fit this header's own patterns; a line naming any other file is
            // passed over.
            bool const dataFile = isWrittenDataFileName(headerPath, file.name);
            if (!dataFile && !isKeptHeaderName(headerPath, file.name)) continue;
            struct stat info {};
            if (::fstatat(folderFd, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                undecided = undecided || cannotTell(errno);
                continue;
            }
            // A different identity means that another file has taken the name since. A kept header
            // may be a symbolic link, so only data files must be regular.
            if (FileIdentity::of(info) != file.identity() || S_ISDIR(info.st_mode) ||
                (dataFile && !S_ISREG(info.st_mode)))
                continue;
            if (dataFile) {
                // No answer keeps both the file and the record; a file that a header still names
                // stays too, but does not hold the record back.
                std::optional<bool> const named = namedByAnotherHeader(folder, info, fs::path());
                undecided = undecided || !named;
                if (!named || *named) continue;
            }
            ::unlinkat(folderFd, file.name.c_str(), 0);
        }
        // The record goes last, so a kill during this clean-up leaves it for the next one.
        if (!undecided) ::unlinkat(folderFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(entries);
}

}  // namespace Kalvenor::MetaImageInternal
