#include "host/gl/context/ContextRoom.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";
constexpr char const* kThreadsVariable = "LP_NUM_THREADS";
/// What GL_RENDERER begins with for llvmpipe, and the name its rendering threads give themselves
/// before their number.
constexpr std::string_view kRenderer = "llvmpipe";
constexpr std::string_view kRenderingThreadName = "llvmpipe-";
/// More threads than any processor count; keeps the thread arithmetic far from overflow.
constexpr long kMostCountedThreads = 1024;
/// How long a rendering thread that has not named itself yet is waited for: far longer than a
/// started thread takes to run its first lines, on a busy machine too.
constexpr std::chrono::milliseconds kNamingWait{2000};

/// Whether the program decided the rendering threads before anything could load the driver
/// (`settleRenderingThreads`); written and read on the GUI thread only.
bool settled = false;
/// The rendering threads that the setting gave the driver as it loaded; empty when a driver was
/// loaded before the setting was made (it read the setting of that moment). GUI thread only.
std::optional<int> given;

/// Sets "LP_NUM_THREADS" to the rendering threads that fit into `mappable` and that the system
/// would start besides `besides` threads of the program and the driver's own, at most as many as
/// llvmpipe would start. Returns the rendering threads decided.
int decideRenderingThreads(int besides, std::uint64_t thread, std::optional<std::uint64_t> mappable) {
    int const wanted = ContextRoom::wantedRenderingThreads();
    int const fitting = ContextRoom::renderingThreads(wanted, thread, mappable);
    // A rendering thread that the system refuses (a limit on the user's processes) leaves llvmpipe
    // waiting for it for ever: no more are asked for than would start besides the others.
    int const others = std::clamp(besides, 0, int(kMostCountedThreads)) + ContextRoom::kDriverThreads;
    int const startable =
        Threading::ThreadStacks::startable(others + fitting * ContextRoom::kThreadsPerRenderingThread);
    int const threads =
        std::min(fitting, std::max(startable - others, 0) / ContextRoom::kThreadsPerRenderingThread);
    // Set even when nothing is lowered, so that the threads the driver starts are known to the
    // check after the context is made, whatever llvmpipe's own default. Read by the driver when it
    // loads, on this thread; the process's other threads (idle workers of thread pools) read no
    // environment meanwhile.
    ::setenv(kThreadsVariable, std::to_string(threads).c_str(), 1);
    if (threads < wanted) {
        KALVENOR_LOG(
            Log::Debug, kCategory,
            "The software renderer gets " + std::to_string(threads) + " of " + std::to_string(wanted) +
                " rendering threads: " +
                (threads < fitting ? "the system would start no more threads"
                                   : "the process can map " + MemoryBudget::describe(mappable.value_or(0))));
    }
    return threads;
}

/// The rendering threads of llvmpipe that run in this process now: its threads named "llvmpipe-<n>";
/// -1 when the system does not tell.
int runningRenderingThreads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return -1;
    int running = 0;
    while (dirent const* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        int const file =
            ::openat(::dirfd(tasks), (std::string(task->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;  // a thread that ended meanwhile
        char text[32];
        ssize_t const size = ::read(file, text, sizeof text);
        ::close(file);
        std::string_view name(text, size > 0 ? std::size_t(size) : 0);
        if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
        if (name.size() > kRenderingThreadName.size() &&
            name.substr(0, kRenderingThreadName.size()) == kRenderingThreadName &&
            name.find_first_not_of("0123456789", kRenderingThreadName.size()) == std::string_view::npos)
            ++running;
    }
    ::closedir(tasks);
    return running;
}

}  // namespace

std::uint64_t ContextRoom::least(std::uint64_t threadBytes) {
    return kDriverBytes + std::uint64_t(kDriverThreads + 1) * threadBytes;
}

int ContextRoom::renderingThreads(int wanted, std::uint64_t threadBytes,
                                  std::optional<std::uint64_t> mappable) {
    wanted = int(std::clamp<long>(wanted, 0, kMostCountedThreads));
    if (!mappable) return wanted;
    if (*mappable < least(threadBytes)) return 0;
    std::uint64_t const beyondDriver = *mappable - kDriverBytes - std::uint64_t(kDriverThreads) * threadBytes;
    return Threading::ThreadStacks::fitting(wanted * kThreadsPerRenderingThread, threadBytes,
                                            beyondDriver / 2) /
           kThreadsPerRenderingThread;
}

int ContextRoom::wantedRenderingThreads() {
    if (char const* text = std::getenv(kThreadsVariable); text && *text) {
        char* end = nullptr;
        errno = 0;
        long const value = std::strtol(text, &end, 10);
        if (errno == 0 && *end == '\0' && value >= 0)
            return int(std::min<long>(value, kMostRenderingThreads));
    }
    return int(std::min<long>(std::thread::hardware_concurrency(), kMostRenderingThreads));
}

bool ContextRoom::reserve(std::string& error) {
    std::uint64_t const thread = Threading::ThreadStacks::systemDefault();
    std::optional<std::uint64_t> const mappable = MemoryBudget::mappable();
    if (!MemoryBudget::fitsMapping(MemoryBudget::Need(least(thread)), mappable, kCategory,
                                   "The OpenGL context",
                                   "raise the process's limits (ulimit -v, ulimit -d)")) {
        error = "the driver needs " + MemoryBudget::describe(least(thread)) +
                " of memory but the process can have " + MemoryBudget::describe(mappable.value_or(0));
        return false;
    }
    // A program that settled the threads before the driver could load keeps that decision: the
    // driver may be loaded by now, and other threads may read the environment.
    if (!settled) {
        bool const loaded = !loadedDrivers().empty();
        int const threads = decideRenderingThreads(0, thread, mappable);
        given = loaded ? std::nullopt : std::optional<int>(threads);
    }
    return true;
}

bool ContextRoom::checkRenderingThreads(std::string_view renderer, std::string& error) {
    if (!given || *given == 0 || renderer.substr(0, kRenderer.size()) != kRenderer) return true;
    auto const deadline = std::chrono::steady_clock::now() + kNamingWait;
    int running = runningRenderingThreads();
    while (running >= 0 && running < *given && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        running = runningRenderingThreads();
    }
    // Where the threads cannot be counted, the driver is taken at its word.
    if (running < 0 || running >= *given) return true;
    Threading::ThreadStacks::refuse(kCategory, "the software renderer's rendering threads");
    error = "the software renderer runs " + std::to_string(running) + " of the " + std::to_string(*given) +
            " rendering threads it was given; the system refused to start the others";
    return false;
}

std::vector<std::string> ContextRoom::loadedDrivers() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            std::string_view const name = info->dlpi_name ? info->dlpi_name : "";
            bool const driver = name.find("/dri/") != std::string_view::npos && name.size() > 7 &&
                                name.substr(name.size() - 7) == "_dri.so";
            if (driver) static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    return drivers;
}

int ContextRoom::settleRenderingThreads(int besides) {
    settled = true;
    given =
        decideRenderingThreads(besides, Threading::ThreadStacks::systemDefault(), MemoryBudget::mappable());
    return *given;
}

}  // namespace Kalvenor::GL
