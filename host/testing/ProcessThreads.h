#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>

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

/// Waits until this process runs at most `limit` threads: a thread leaves the system's list of the
/// process's threads a moment after it was joined. False when it has not after a long while (a
/// thread that was never joined).
inline bool threadsDropTo(std::size_t limit) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadIds().size() > limit) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace Kalvenor::Testing
