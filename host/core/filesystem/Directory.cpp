/*
 * Creates directories and lists their entries through std::filesystem, mostly with error codes in
 * place of exceptions. Both creating methods refuse an empty path and judge success by whether a
 * directory stands at the path in the end. The listing filters names through a small wildcard
 * matcher before it sorts them.
 */
#include "host/core/filesystem/Directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace Kalvenor {
namespace Filesystem {

namespace fs = std::filesystem;

namespace {

bool matchesWildcard(std::string_view name, std::string_view pattern) {
    // Greedy match that backtracks only to the last "*": linear in practice, never exponential.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star matches nothing at first; its place and the current name position are kept
            // for a retry.
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            // Gives the star one more character and retries. With "abcb" against "a*b", the first
            // "b" uses up the pattern too early, so the star grows to "bc" and the last "b"
            // matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool Directory::createRecursive() const {
    if (m_path.isEmpty()) return false;
    std::error_code error;
    fs::create_directories(m_path.string(), error);
    return exists();
}

bool Directory::createPrivate() const {
    if (m_path.isEmpty()) return false;
    fs::path const path(m_path.string());
    std::error_code error;
    if (path.has_parent_path() && !path.parent_path().empty())
        fs::create_directories(path.parent_path(), error);
    // Created with its final mode, so the directory is never open to others, not even for a moment.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // `mkdir` also reports EEXIST for a regular file at this path, so the type is checked last.
    return exists();
}

std::vector<Path> Directory::scan(std::string const& filter, int sort) const {
    std::vector<Path> entries;
    std::error_code error;
    fs::directory_iterator it(m_path.string(), error);
    if (error) return entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // A failure while advancing ends the scan, and the entries found so far are returned.
        if (error) break;
        std::string name = it->path().filename().string();
        if (filter.empty() || matchesWildcard(name, filter)) entries.emplace_back(it->path().string());
    }
    if (sort == ByName)
        std::sort(entries.begin(), entries.end(),
                  [](Path const& a, Path const& b) { return a.fileName() < b.fileName(); });
    return entries;
}

}  // namespace Filesystem
}  // namespace Kalvenor
