#pragma once

#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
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

/// The threads of the whole system now, from /proc/loadavg ("... 3/812 4242"); -1 when unknown.
inline long long threadsOfTheSystem() {
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    std::size_t const slash = text.find('/');
    return slash == std::string::npos ? -1 : std::atoll(text.c_str() + slash + 1);
}

/// Makes a process of root a process of `user` (its group the same number, no other groups), for
/// good: a limit on the user's processes, which the system does not apply to root, then holds for
/// it and counts the tasks of that user alone. A process of another user stays as it is. False
/// when it cannot.
inline bool becomeUserIfRoot(uid_t user) {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0);
}

}  // namespace Kalvenor::Testing
