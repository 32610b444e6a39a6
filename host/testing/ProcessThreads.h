#pragma once

#include <dirent.h>

#include <set>
#include <string>

// Header-only, so that suites which link only the core library can use it.
namespace Kalvenor::Testing {

/// The ids of the threads of this process now.
inline std::set<std::string> threadIds() {
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent const* task = readdir(tasks))
            if (task->d_name[0] != '.') ids.insert(task->d_name);
        closedir(tasks);
    }
    return ids;
}

}  // namespace Kalvenor::Testing
