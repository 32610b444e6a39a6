#pragma once

#include <string>

namespace Kalvenor {

/// The folder of this run's undo files: "<root>/<process id>", the root being the user's cache
/// folder followed by "/undo". It is created accessible to its owner only (mode 0700), since undo
/// files hold patient data, and removed with everything in it when the object ends (a normal exit).
///
/// A folder of the same name left by an earlier run (one that crashed, under the same process id)
/// holds that run's history: it is left alone, and this run takes "<process id>-1", "-2", ...
class UndoDirectory {
public:
    /// "<cache folder>/undo"; empty when the platform names no cache folder.
    static std::string defaultRoot();

    /// Creates the folder under `root`; on failure (logged) the object has no path.
    explicit UndoDirectory(std::string const& root = defaultRoot());
    ~UndoDirectory();
    UndoDirectory(UndoDirectory const&) = delete;
    UndoDirectory& operator=(UndoDirectory const&) = delete;

    /// The folder, empty when it could not be created.
    std::string const& path() const { return m_path; }
    bool isValid() const { return !m_path.empty(); }

private:
    std::string m_path;
};

}  // namespace Kalvenor
