/*
 * Deletes and measures a file through std::filesystem, reporting errors as return values.
 */
#include "host/core/filesystem/File.h"

#include <filesystem>

namespace Kalvenor {
namespace Filesystem {

namespace fs = std::filesystem;

bool File::remove() const {
    // Keeps directories out, since `fs::remove` would also delete an empty one.
    if (!exists()) return false;
    std::error_code error;
    return fs::remove(m_path.string(), error) && !error;
}

std::int64_t File::size() const {
    std::error_code error;
    auto bytes = fs::file_size(m_path.string(), error);
    return error ? -1 : static_cast<std::int64_t>(bytes);
}

}  // namespace Filesystem
}  // namespace Kalvenor
