#pragma once

#include <string>

namespace Kalvenor {

/// The folder of this run's undo files: "<root>/<process id>", the root being the user's cache
/// folder followed by "/undo". It is created accessible to its owner only (mode 0700), since undo
/// files hold patient data, and removed with everything in it when the object ends (a normal exit).
///
/// A folder of the same name left by an earlier run (one that crashed, under the same process id)
/// holds that run's history: it is left alone, and this run takes "<process id>-1", "-2", ...
///
/// Runs that were killed leave their folders behind; `removeFoldersOfEndedRuns` deletes those whose
/// process no longer runs (the application calls it at start, and each new folder's creation too).
class UndoDirectory {
public:
    /// "<cache folder>/undo"; empty when the platform names no cache folder.
    static std::string defaultRoot();

    /// Deletes, with everything in them, the folders "<process id>" and "<process id>-<n>" directly
    /// in `root` whose process no longer runs and that belong to this user. Nothing else is touched:
    /// other names, links (a link is never followed, neither `root` being one nor any link inside a
    /// folder, which is removed as a link), folders of running processes (this one's included).
    /// Returns how many folders went; failures are logged and leave the rest in place.
    static int removeFoldersOfEndedRuns(std::string const& root);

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
