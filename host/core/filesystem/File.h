#pragma once

#include "host/core/filesystem/Path.h"

#include <cstdint>

namespace Kalvenor {
namespace Filesystem {

/// A regular file on disk.
class File {
public:
    explicit File(Path path) : m_path(std::move(path)) {}

    Path const& path() const { return m_path; }
    bool exists() const { return m_path.isFile(); }
    /// Deletes the file; true when it was removed.
    bool remove() const;
    /// Size in bytes, -1 when it cannot be determined.
    std::int64_t size() const;

private:
    Path m_path;
};

}  // namespace Filesystem
}  // namespace Kalvenor
