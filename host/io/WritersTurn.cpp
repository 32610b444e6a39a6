#include "host/io/WritersTurn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "host/core/log/Log.h"
#include "host/io/MetaImageErrors.h"

namespace Kalvenor::MetaImageInternal {

namespace {

/// The longest pause between two looks at a turn that another writer has.
constexpr std::chrono::milliseconds kLongestTurnPause{20};

std::atomic<int> g_turnFileCheckFailure{0};

/// fstat(2) of the file of a turn, or the failure that a test asks for.
int statTurnFile(int fd, struct stat& info) {
    if (int const failure = g_turnFileCheckFailure.load()) {
        errno = failure;
        return -1;
    }
    return ::fstat(fd, &info);
}

std::string describeDuration(std::chrono::milliseconds duration) {
    return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " s"
                                        : std::to_string(duration.count()) + " ms";
}

}  // namespace

bool WritersTurn::take(fs::path const& folder, std::chrono::milliseconds waitLimit, std::string& error) {
    m_path = folder / kTurnFileName;
    // O_PATH asks for no permission on the folder itself: the entries are reached through it.
    m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0 && outOfResources(errno)) {
        error = "cannot open the folder '" + folder.string() + "': " + std::generic_category().message(errno);
        return false;
    }
    std::chrono::milliseconds const limit = waitLimit;
    auto heldSince = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause{1};
    bool told = false;
    for (;;) {
        m_hold.emplace();
        Attempt const result = attempt(error);
        if (result == Attempt::Taken) {
            m_held = true;
            return true;
        }
        m_hold.reset();
        if (result == Attempt::Failed) return false;
        auto const now = std::chrono::steady_clock::now();
        if (m_passedOn) heldSince = now;
        m_passedOn = false;
        if (now - heldSince >= limit) {
            error = "the turn to write into the folder did not come within " + describeDuration(limit) +
                    ": another writer holds '" + m_path.string() + "'";
            return false;
        }
        if (!told && now - heldSince >= limit / 10) {
            KALVENOR_LOG(Log::Warning, kLogCategory,
                         "Waiting for the turn to write into '" + folder.string() +
                             "', which another writer holds ('" + m_path.string() +
                             "'); giving up if it keeps it for " + describeDuration(limit));
            told = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestTurnPause);
    }
}

void WritersTurn::release() {
    if (m_fd >= 0) {
        // Removed while still held, and only while it is the file held (and still empty): a
        // writer waiting for it then finds its file gone and takes the turn afresh.
        struct stat held {};
        struct stat named {};
        if (m_taken && ::fstat(m_fd, &held) == 0 && held.st_size == 0 &&
            ::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            ::unlinkat(m_folderFd, kTurnFileName, 0);
        ::close(m_fd);
        m_fd = -1;
    }
    m_taken = false;
    if (m_folderFd >= 0) ::close(m_folderFd);
    m_folderFd = -1;
    if (std::exchange(m_held, false) && m_released) m_released();
}

WritersTurn::Attempt WritersTurn::attempt(std::string& error) {
    if (m_folderFd < 0) return Attempt::Taken;
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    constexpr int kOpenAttempts = 100;
    for (int round = 0; round < kOpenAttempts; ++round) {
        if (m_fd < 0) {
            m_fd = ::openat(m_folderFd, kTurnFileName, kFlags);
            // The file was made here and locked at once (or its file system has no such locks):
            // no other writer can have had its turn at it, so it is still the file of that name.
            bool madeHere = false;
            if (m_fd < 0 && errno == ENOENT) {
                m_fd = ::openat(m_folderFd, kTurnFileName, kFlags | O_CREAT | O_EXCL, 0444);
                if (m_fd < 0 && errno == EEXIST) continue;
                // A folder that takes no new file.
                if (m_fd < 0 && !outOfResources(errno)) return Attempt::Taken;
                if (m_fd >= 0) {
                    madeHere = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
                    // Whatever this process's umask, every writer of the folder can open it.
                    ::fchmod(m_fd, 0444);
                }
            }
            // Another user's, that this user may not open: its writer removes it.
            if (m_fd < 0 && errno == EACCES) {
                noticeNamedFile();
                return Attempt::Busy;
            }
            if (m_fd < 0) {
                int const reason = errno;
                error =
                    reason == ELOOP
                        ? "'" + m_path.string() + "' is not a file of this program's: it is a symbolic link"
                    : reason == ENXIO || reason == ENODEV || reason == EOPNOTSUPP
                        ? "'" + m_path.string() +
                              "' is not a file of this program's: " + std::generic_category().message(reason)
                        : "cannot open '" + m_path.string() + "': " + std::generic_category().message(reason);
                return Attempt::Failed;
            }
            struct stat info {};
            if (statTurnFile(m_fd, info) != 0) {
                error = cannotRead(m_path, errno);
                // A failed write leaves no file of its own.
                if (madeHere) ::unlinkat(m_folderFd, kTurnFileName, 0);
                return Attempt::Failed;
            }
            if (!S_ISREG(info.st_mode) || info.st_size != 0) {
                error = "'" + m_path.string() + "' is not a file of this program's: " +
                        (S_ISREG(info.st_mode) ? "it is not empty" : "it is not a regular file");
                return Attempt::Failed;
            }
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR))
            return Attempt::Busy;
        // Locked, or on a file system without such locks.
        struct stat held {};
        struct stat named {};
        if (::fstat(m_fd, &held) == 0 &&
            ::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_taken = true;
            return Attempt::Taken;
        }
        // The writer before removed the file as it let go. The file stayed open here, so no
        // new file can have its inode number: it was that writer's turn that ended.
        m_passedOn = true;
        ::close(m_fd);
        m_fd = -1;
    }
    return Attempt::Busy;
}

void WritersTurn::noticeNamedFile() {
    struct stat named {};
    if (::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (m_seen && (m_seen->st_ino != named.st_ino || m_seen->st_ctim.tv_sec != named.st_ctim.tv_sec ||
                   m_seen->st_ctim.tv_nsec != named.st_ctim.tv_nsec))
        m_passedOn = true;
    m_seen = named;
}

void WritersTurn::setFileCheckFailure(int errorNumber) {
    g_turnFileCheckFailure.store(errorNumber);
}

}  // namespace Kalvenor::MetaImageInternal
