#pragma once

#include <string>

namespace Kalvenor {
namespace Filesystem {

/// A file-system path as text, with queries on the file it names.
class Path {
public:
    Path() = default;
    Path(std::string path) : m_path(std::move(path)) {}
    Path(char const* path) : m_path(path) {}

    std::string const& string() const { return m_path; }
    bool isEmpty() const { return m_path.empty(); }

    bool exists() const;
    /// A regular file (after following links).
    bool isFile() const;
    bool isDirectory() const;

    /// The last component ("b.tar.gz" for "/a/b.tar.gz").
    std::string fileName() const;
    /// The last component without its extension ("b.tar" for "/a/b.tar.gz").
    std::string baseName() const;
    /// The text after the last dot of the last component, without the dot; empty when there is none.
    std::string extension() const;
    Path parentPath() const;

    /// This path followed by `component`, with one separator between them.
    Path operator/(std::string const& component) const;

    /// Uses the platform's separators and removes "." components and repeated separators.
    Path& makeNative();

    bool operator==(Path const& other) const { return m_path == other.m_path; }
    bool operator!=(Path const& other) const { return m_path != other.m_path; }
    bool operator<(Path const& other) const { return m_path < other.m_path; }

private:
    std::string m_path;
};

}  // namespace Filesystem
}  // namespace Kalvenor
