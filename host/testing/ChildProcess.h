#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

// Header-only, so that suites which link only the data library can use it.
namespace Kalvenor::Testing {

/// Waits up to `limit` for the child process `child` to end; whether it did (then `status` holds
/// its wait status).
inline bool waitForExit(pid_t child, int& status, std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pid_t const ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return true;
        if ((ended < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// Whether the process `process` has a file of the name `name` (in any folder) open.
inline bool hasFileOpen(pid_t process, std::string const& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(process) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError).filename() == name) return true;
    }
    return false;
}

/// What became of a child process that was to be stopped while it waits on a file.
struct StopWhileWaiting {
    /// The child had the file open when the signal went.
    bool waited = false;
    /// It ended (within the limit), with this wait status.
    bool ended = false;
    int status = 0;
    /// From the signal to its end.
    std::chrono::milliseconds took{};
};

/// Waits (up to `limit`) until the child process `child` has a file of the name `name` open, which it
/// waits on, then sends it `signal` and waits for its end (up to `limit` again). A child that does
/// not end is killed. A child that ends before it opens the file gets no signal.
inline StopWhileWaiting stopWhileItWaitsOn(pid_t child, std::string const& name, int signal,
                                           std::chrono::milliseconds limit) {
    StopWhileWaiting result;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!result.ended && !result.waited && std::chrono::steady_clock::now() < deadline) {
        result.waited = hasFileOpen(child, name);
        result.ended = !result.waited && ::waitpid(child, &result.status, WNOHANG) == child;
        if (!result.waited && !result.ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (result.ended) return result;
    auto const signalled = std::chrono::steady_clock::now();
    ::kill(child, result.waited ? signal : SIGKILL);
    result.ended = waitForExit(child, result.status, limit);
    result.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    if (!result.ended) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &result.status, 0) < 0 && errno == EINTR) {
        }
    }
    return result;
}

/// Every entry of `folder` with its content (empty for anything but a regular file), so that a
/// folder can be compared with itself at another time.
inline std::map<std::string, std::string> folderContent(std::filesystem::path const& folder) {
    std::map<std::string, std::string> content;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::stringstream bytes;
        if (entry.is_regular_file()) bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        content[entry.path().filename().string()] = bytes.str();
    }
    return content;
}

}  // namespace Kalvenor::Testing
