#include "host/gl/context/ContextRoom.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";
constexpr char const* kThreadsVariable = "LP_NUM_THREADS";
/// More rendering threads than any processor count; keeps the thread arithmetic far from overflow.
constexpr long kMostRenderingThreads = 1024;

/// Whether the program decided the rendering threads before anything could load the driver
/// (`settleRenderingThreads`); written and read on the GUI thread only.
bool settled = false;

/// Lowers "LP_NUM_THREADS" to the rendering threads that fit into `mappable` and that the system
/// would start besides `besides` threads of the program and the driver's own, when they are fewer
/// than llvmpipe would start. Returns the rendering threads decided.
int decideRenderingThreads(int besides, std::uint64_t thread, std::optional<std::uint64_t> mappable) {
    int const wanted = ContextRoom::wantedRenderingThreads();
    int const fitting = ContextRoom::renderingThreads(wanted, thread, mappable);
    // A rendering thread that the system refuses (a limit on the user's processes) leaves llvmpipe
    // waiting for it for ever: no more are asked for than would start besides the others.
    int const others = std::clamp(besides, 0, int(kMostRenderingThreads)) + ContextRoom::kDriverThreads;
    int const startable =
        Threading::ThreadStacks::startable(others + fitting * ContextRoom::kThreadsPerRenderingThread);
    int const threads =
        std::min(fitting, std::max(startable - others, 0) / ContextRoom::kThreadsPerRenderingThread);
    if (threads < wanted) {
        // Read by the driver when it loads, on this thread; the process's other threads (idle
        // workers of thread pools) read no environment meanwhile.
        ::setenv(kThreadsVariable, std::to_string(threads).c_str(), 1);
        KALVENOR_LOG(
            Log::Debug, kCategory,
            "The software renderer gets " + std::to_string(threads) + " of " + std::to_string(wanted) +
                " rendering threads: " +
                (threads < fitting ? "the system would start no more threads"
                                   : "the process can map " + MemoryBudget::describe(mappable.value_or(0))));
    }
    return threads;
}

}  // namespace

std::uint64_t ContextRoom::least(std::uint64_t threadBytes) {
    return kDriverBytes + std::uint64_t(kDriverThreads + 1) * threadBytes;
}

int ContextRoom::renderingThreads(int wanted, std::uint64_t threadBytes,
                                  std::optional<std::uint64_t> mappable) {
    wanted = int(std::clamp<long>(wanted, 0, kMostRenderingThreads));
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
        if (errno == 0 && *end == '\0' && value >= 0) return int(std::min(value, kMostRenderingThreads));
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
    if (!settled) decideRenderingThreads(0, thread, mappable);
    return true;
}

int ContextRoom::settleRenderingThreads(int besides) {
    settled = true;
    return decideRenderingThreads(besides, Threading::ThreadStacks::systemDefault(),
                                  MemoryBudget::mappable());
}

}  // namespace Kalvenor::GL
