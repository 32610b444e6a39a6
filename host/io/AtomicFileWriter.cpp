#include "host/io/AtomicFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <system_error>

namespace Kalvenor {

namespace fs = std::filesystem;

namespace {

/// Writes are gathered up to this size, so that many small writes cost few system calls.
constexpr std::size_t kBufferBytes = 1 << 20;
/// Room left for the temporary name's additions within the 255 bytes a file name may have.
constexpr std::size_t kMaxTargetNameBytes = 200;
constexpr int kCreateAttempts = 100;
constexpr std::size_t kSuffixDigits = 16;
constexpr std::string_view kTemporaryEnd = ".tmp";
/// A writer locks its named temporary file right after creating it, before the first byte: an empty
/// file that nobody holds may still be in that moment, so it counts as stale only once this old.
constexpr std::time_t kEmptyTemporaryGraceSeconds = 60;

std::string randomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[kSuffixDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

/// The part of a target's name that its temporary files carry.
std::string shortenedName(fs::path const& target) {
    return target.filename().string().substr(0, kMaxTargetNameBytes);
}

std::string temporaryName(std::string const& shortened) {
    return "." + shortened + "." + randomSuffix() + std::string(kTemporaryEnd);
}

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

/// The target name inside a temporary file's name ".<target>.<16 hex digits>.tmp"; nothing for
/// other names.
std::optional<std::string_view> targetOfTemporary(std::string_view name) {
    std::size_t const suffixBytes = 1 + kSuffixDigits + kTemporaryEnd.size();
    if (name.size() < 2 + suffixBytes || name[0] != '.' ||
        name.substr(name.size() - kTemporaryEnd.size()) != kTemporaryEnd)
        return std::nullopt;
    std::size_t const dot = name.size() - suffixBytes;
    if (name[dot] != '.') return std::nullopt;
    for (std::size_t i = dot + 1; i < dot + 1 + kSuffixDigits; ++i)
        if (!isLowerHex(name[i])) return std::nullopt;
    return name.substr(1, dot - 1);
}

/// Removes the entry `name` of the folder `folderFd` when it is a temporary file that a stopped
/// writer left (`openLeftover`).
void removeIfStale(int folderFd, char const* name) {
    int const fd = AtomicFileWriter::openLeftover(folderFd, name);
    if (fd < 0) return;
    ::unlinkat(folderFd, name, 0);
    ::close(fd);
}

/// Whether the files of this process can be reached by number, as linking an unnamed file needs.
bool canLinkUnnamedFiles() {
    static bool const available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target) : m_target(std::move(target)) {
    m_folder = m_target.parent_path();
    if (m_folder.empty()) m_folder = ".";
    std::string const name = shortenedName(m_target);
    removeStaleTemporaries(m_folder, [&name](std::string_view candidate) { return candidate == name; });
    if (canLinkUnnamedFiles()) {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_unnamed = true;
            // Held from the start, so that the name the file may get before it replaces the target
            // is never taken for a stale one. Nobody else can have the new file yet: never waiting
            // here keeps a writer that runs while stop signals are held off from waiting at all.
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return;
        }
        // File systems without unnamed files refuse O_TMPFILE; a named temporary file serves there.
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        fs::path const candidate = m_folder / temporaryName(name);
        // O_EXCL with O_CREAT fails on any existing name, symbolic links included.
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0) {
            m_temporary = candidate;
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return;
        }
        if (errno != EEXIST) break;
    }
    fail("cannot create a temporary file beside", errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

int AtomicFileWriter::openLeftover(int folderFd, char const* name) {
    int const fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && opened.st_size == 0)
        stale = std::time(nullptr) - opened.st_mtime > kEmptyTemporaryGraceSeconds;
    // Only the file that was checked counts, not one that took its name meanwhile; a writer that
    // finished removed its name while it still held the file.
    struct stat named {};
    stale = stale && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    if (stale) return fd;
    ::close(fd);
    return -1;
}

void AtomicFileWriter::removeStaleTemporaries(fs::path const& folder,
                                              std::function<bool(std::string_view)> const& isTarget) {
    DIR* const entries = ::opendir(folder.c_str());
    if (!entries) return;
    int const folderFd = ::dirfd(entries);
    while (dirent const* entry = ::readdir(entries)) {
        std::optional<std::string_view> const target = targetOfTemporary(entry->d_name);
        if (target && isTarget(*target)) removeIfStale(folderFd, entry->d_name);
    }
    ::closedir(entries);
}

bool AtomicFileWriter::write(void const* data, std::size_t bytes) {
    if (!good()) return false;
    if (m_buffer.size() + bytes > kBufferBytes && !flush()) return false;
    if (bytes < kBufferBytes) {
        m_buffer.append(static_cast<char const*>(data), bytes);
        return true;
    }
    // Large blocks (pixel data) go straight to the file.
    auto const* bytesLeft = static_cast<char const*>(data);
    while (bytes > 0) {
        ssize_t const written = ::write(m_fd, bytesLeft, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        bytesLeft += written;
        bytes -= std::size_t(written);
    }
    return true;
}

bool AtomicFileWriter::flush() {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t const written = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        done += std::size_t(written);
    }
    m_buffer.clear();
    return true;
}

bool AtomicFileWriter::finish() {
    if (!good() || !flush()) return false;
    // The data reaches the disk before the file gets its name, so that a crash cannot leave an empty
    // file where the previous one was.
    if (::fsync(m_fd) != 0) return fail("cannot write", errno);
    return true;
}

std::optional<AtomicFileWriter::Identity> AtomicFileWriter::identity() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return std::nullopt;
    return Identity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

bool AtomicFileWriter::linkUnnamedTo(fs::path const& path) {
    std::string const self = "/proc/self/fd/" + std::to_string(m_fd);
    // The new name is never followed: an existing entry there, a link included, makes this fail.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool AtomicFileWriter::commit() {
    if (!finish()) return false;
    if (m_unnamed) {
        // A name can only be given where none exists: the file gets a hidden one first, which the
        // rename below puts over the target at once.
        for (int attempt = 0; attempt < kCreateAttempts && m_temporary.empty(); ++attempt) {
            fs::path const candidate = m_folder / temporaryName(shortenedName(m_target));
            if (linkUnnamedTo(candidate))
                m_temporary = candidate;
            else if (errno != EEXIST)
                return fail("cannot write", errno);
        }
        if (m_temporary.empty()) return fail("cannot write", EEXIST);
    }
    // rename() replaces the directory entry itself: a symbolic link at the target is replaced, not followed.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return fail("cannot replace", errno);
    m_temporary.clear();
    close();
    return true;
}

bool AtomicFileWriter::commitNew() {
    m_exists = false;
    if (!finish()) return false;
    bool placed = false;
    if (m_unnamed) {
        placed = linkUnnamedTo(m_target);
    } else {
        // Renamed only where the name is free, atomically. File systems without that form of rename
        // get a hard link made the same way, and the temporary name goes.
        placed =
            ::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) == 0;
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {
            placed = ::link(m_temporary.c_str(), m_target.c_str()) == 0;
            if (placed) ::unlink(m_temporary.c_str());
        }
    }
    if (!placed) {
        m_exists = errno == EEXIST;
        return fail("cannot create", errno);
    }
    m_temporary.clear();
    close();
    return true;
}

bool AtomicFileWriter::fail(std::string const& what, int errorNumber) {
    if (m_error.empty())
        m_error = what + " '" + m_target.string() + "': " + std::generic_category().message(errorNumber);
    discard();
    return false;
}

void AtomicFileWriter::discard() {
    // The name goes while the file is still held, so that no other writer takes it for a stale one
    // in between; an unnamed file goes with its last descriptor.
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    close();
}

void AtomicFileWriter::close() {
    // Once synced and in place, the file is complete; closing it only lets go of the lock.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace Kalvenor
