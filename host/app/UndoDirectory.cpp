#include "host/app/UndoDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "App.UndoDirectory";
/// Names tried beside one left by an earlier run before giving up.
constexpr int kMaxAttempts = 100;
/// Undo folders hold a folder per tool with its files; anything deeper is not ours and stays.
constexpr int kMaxDepth = 8;

/// The process id of a run's folder name ("<pid>" or "<pid>-<n>", decimal digits only), or none.
std::optional<pid_t> processOfFolder(std::string const& name) {
    std::size_t const dash = name.find('-');
    std::string const pid = name.substr(0, dash);
    std::string const suffix = dash == std::string::npos ? std::string("0") : name.substr(dash + 1);
    auto const digitsOnly = [](std::string const& text) {
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digitsOnly(pid) || !digitsOnly(suffix)) return std::nullopt;
    long const value = std::stol(pid);
    if (value <= 0) return std::nullopt;
    return pid_t(value);
}

/// Whether a process of this id exists (one of another user counts as well).
bool processRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

/// Removes the entry `name` of the open folder `parent`: a folder with everything in it, anything
/// else (links included) as itself. Every step goes through descriptors opened without following
/// links, so an entry swapped for a link meanwhile is removed as the link, never followed.
bool removeEntry(int parent, char const* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    if (depth >= kMaxDepth) return false;
    int const folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return false;
    }
    std::vector<std::string> entries;
    while (dirent const* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name);
    bool removed = true;
    for (std::string const& entry : entries)
        removed = removeEntry(folder, entry.c_str(), depth + 1) && removed;
    ::closedir(listing);  // closes `folder` too
    return removed && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int UndoDirectory::removeFoldersOfEndedRuns(std::string const& root) {
    if (root.empty()) return 0;
    int const folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return 0;  // no undo folder yet, or a link that is not followed
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return 0;
    }
    std::vector<std::string> ended;
    while (dirent const* entry = ::readdir(listing)) {
        std::string const name = entry->d_name;
        std::optional<pid_t> const pid = processOfFolder(name);
        if (!pid || *pid == ::getpid() || processRuns(*pid)) continue;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        ended.push_back(name);
    }
    int removed = 0;
    for (std::string const& name : ended) {
        if (removeEntry(folder, name.c_str(), 0))
            ++removed;
        else
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Could not remove the undo folder " + root + "/" + name + " of an ended run");
    }
    ::closedir(listing);
    if (removed > 0)
        KALVENOR_LOG(Log::Info, kCategory,
                     "Removed " + std::to_string(removed) + " undo folder(s) of ended runs in " + root);
    return removed;
}

std::string UndoDirectory::defaultRoot() {
    QString const cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? std::string() : cache.toStdString() + "/undo";
}

UndoDirectory::UndoDirectory(std::string const& root) {
    if (root.empty()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "No cache folder for undo files; undo levels stay in memory only");
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    removeFoldersOfEndedRuns(root);
    std::string const base = root + "/" + std::to_string(::getpid());
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string const candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // Created here with its final mode: a name that exists (even as a link) is never taken over.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            m_path = candidate;
            return;
        }
        if (errno != EEXIST) break;
    }
    KALVENOR_LOG(Log::Error, kCategory,
                 "Could not create a folder for undo files in " + root + "; undo levels stay in memory only");
}

UndoDirectory::~UndoDirectory() {
    if (m_path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error)
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Could not remove the undo folder " + m_path + ": " + error.message());
}

}  // namespace Kalvenor
