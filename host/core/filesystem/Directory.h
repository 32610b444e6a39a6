#pragma once

#include <string>
#include <vector>

#include "host/core/filesystem/Path.h"

namespace Kalvenor {
namespace Filesystem {

/// A directory on disk.
class Directory {
public:
    enum Sort : int {
        Unsorted = 0,
        ByName = 1,  ///< ascending by file name, byte-wise
    };

    explicit Directory(Path path) : m_path(std::move(path)) {}

    Path const& path() const { return m_path; }
    bool exists() const { return m_path.isDirectory(); }
    /// Creates the directory and its missing parents; true when it exists afterwards.
    bool createRecursive() const;
    /// Like `createRecursive`, but the directory itself is created accessible to its owner only
    /// (mode 0700), for data that other users must not read. An existing directory is left as it is.
    bool createPrivate() const;
    /// The entries (files and directories, not recursive) whose name matches `filter`, a wildcard
    /// pattern with "*" and "?" (empty: all). Empty when the directory cannot be read.
    std::vector<Path> scan(std::string const& filter = "", int sort = ByName) const;

private:
    Path m_path;
};

}  // namespace Filesystem
}  // namespace Kalvenor
