/*
 * Answers questions about a path held as text by building a temporary std::filesystem path in each
 * call. The disk queries report an error as false, while the naming, joining and normalizing
 * operations work on the text alone without touching the disk.
 */
#include "host/core/filesystem/Path.h"

#include <filesystem>

namespace Kalvenor {
namespace Filesystem {

namespace fs = std::filesystem;

bool Path::exists() const {
    std::error_code error;
    return !m_path.empty() && fs::exists(m_path, error);
}

bool Path::isFile() const {
    std::error_code error;
    return !m_path.empty() && fs::is_regular_file(m_path, error);
}

bool Path::isDirectory() const {
    std::error_code error;
    return !m_path.empty() && fs::is_directory(m_path, error);
}

std::string Path::fileName() const {
    return fs::path(m_path).filename().string();
}

std::string Path::baseName() const {
    std::string name = fileName();
    std::size_t dot = name.rfind('.');
    // A leading dot starts no extension, so ".profile" stays whole here.
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

std::string Path::extension() const {
    std::string name = fileName();
    std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot + 1);
}

Path Path::parentPath() const {
    return fs::path(m_path).parent_path().string();
}

Path Path::operator/(std::string const& component) const {
    return (fs::path(m_path) / component).string();
}

Path& Path::makeNative() {
    // Normalizing also folds ".." by text alone: "a/b/../c" becomes "a/c", even where b is a link.
    if (!m_path.empty()) m_path = fs::path(m_path).lexically_normal().make_preferred().string();
    return *this;
}

}  // namespace Filesystem
}  // namespace Kalvenor
