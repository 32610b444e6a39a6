#include "host/core/util/ControlGroups.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/core/util/StringUtils.h"

namespace Kalvenor {

namespace {

struct Mount {
    std::string root;   ///< the folder of the hierarchy shown at the mount point
    std::string point;  ///< where it is mounted
};

/// The mount of the unified hierarchy (`unified`) or of the older controller `controller`, from
/// /proc/self/mountinfo text: "id parent dev root point options - type source superoptions".
std::optional<Mount> mountOf(std::string_view mountinfoText, bool unified, std::string_view controller) {
    for (std::string const& line : String::split(mountinfoText, "\n", false)) {
        std::vector<std::string> const fields = String::split(line, " ", false);
        auto const dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 3 > fields.end()) continue;
        std::string const& type = dash[1];
        bool const matches = unified ? type == "cgroup2" : type == "cgroup" && [&] {
            for (std::string const& option : String::split(dash[3], ",", false))
                if (option == controller) return true;
            return false;
        }();
        if (matches) return Mount{fields[3], fields[4]};
    }
    return std::nullopt;
}

}  // namespace

void ControlGroups::visitFolders(std::string_view cgroupText, std::string_view mountinfoText,
                                 std::string_view controller, std::string const& root,
                                 std::function<void(std::string const& folder, bool unified)> const& visit) {
    // Lines "id:controllers:path"; the unified hierarchy has id 0 and no controllers.
    for (std::string const& line : String::split(cgroupText, "\n", false)) {
        std::size_t const first = line.find(':');
        std::size_t const second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string const controllers = line.substr(first + 1, second - first - 1);
        std::string const path = line.substr(second + 1);
        bool unified = controllers.empty();
        if (!unified) {
            std::vector<std::string> const names = String::split(controllers, ",", false);
            if (std::find(names.begin(), names.end(), controller) == names.end()) continue;
        }
        std::optional<Mount> const mount = mountOf(mountinfoText, unified, controller);
        if (!mount) continue;
        // The group's folder lies below the mount point by its path less the mount's own root; a
        // group outside what the mount shows (another namespace) is read at the mount point.
        std::string relative;
        if (mount->root == "/" || String::startsWith(path, mount->root + "/") || path == mount->root)
            relative = mount->root == "/" ? path : path.substr(mount->root.size());
        std::string const top = root + mount->point;
        std::string folder = top + relative;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        for (;;) {
            visit(folder, unified);
            if (folder.size() <= top.size()) break;
            folder = folder.substr(0, folder.rfind('/'));
            if (folder.size() < top.size()) break;
        }
    }
}

}  // namespace Kalvenor
