#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Kalvenor {

/// Where the control groups that hold the process keep their limits (a container's memory, its
/// number of tasks): the folders of the process's groups, read from its /proc files.
class ControlGroups {
public:
    /// Calls `visit(folder, unified)` for the folders of the control groups of the process, named
    /// in `cgroupText` (/proc/self/cgroup) under the mounts of `mountinfoText`
    /// (/proc/self/mountinfo), `root` put before every mount point (empty for the real system): in
    /// the unified hierarchy (`unified`) and in the older hierarchy of `controller` ("memory",
    /// "pids"), the process's own group and each one above it up to the mount point. A group outside
    /// what its mount shows (another namespace) is read at the mount point.
    static void visitFolders(std::string_view cgroupText, std::string_view mountinfoText,
                             std::string_view controller, std::string const& root,
                             std::function<void(std::string const& folder, bool unified)> const& visit);
};

}  // namespace Kalvenor
