#include "host/app/UndoDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "App.UndoDirectory";
/// Names tried beside one left by an earlier run before giving up.
constexpr int kMaxAttempts = 100;

}  // namespace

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
