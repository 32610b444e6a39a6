#include "host/core/threading/ThreadStacks.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/util/ControlGroups.h"
#include "host/core/util/MemoryBudget.h"

namespace Kalvenor {
namespace Threading {

namespace {

std::uint64_t pageSize() {
    long const page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? std::uint64_t(page) : 4096;
}

std::uint64_t roundedToPages(std::uint64_t bytes) {
    std::uint64_t const page = pageSize();
    return (bytes + page - 1) / page * page;
}

/// The default attributes' stack and guard sizes; 8 MB and one page where the system does not say.
void defaultSizes(std::uint64_t& stack, std::uint64_t& guard) {
    stack = std::uint64_t(8) << 20;
    guard = pageSize();
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) != 0) return;
    std::size_t size = 0;
    if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size > 0) stack = size;
    if (::pthread_attr_getguardsize(&attributes, &size) == 0) guard = size;
    ::pthread_attr_destroy(&attributes);
}

/// The address space the allocator reserves for a thread's own heap at its first allocation: the C
/// library gives each new thread an arena of 2 * 4 MB * sizeof(long) (up to eight per processor,
/// which this does not count on). A team's threads allocate as soon as they start, while the
/// calling thread is still starting the others, so their heaps take room that the next stacks need.
std::uint64_t threadHeap() {
#ifdef __GLIBC__
    return std::uint64_t(2) * (std::uint64_t(4) << 20) * sizeof(long);
#else
    return 0;
#endif
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::atomic<int> g_startLimit{std::numeric_limits<int>::max()};
/// The start through `ThreadStacks::start` that a `FailingStart` fails (0: none), and the starts
/// since it began.
std::atomic<int> g_failingStart{0};
std::atomic<int> g_startsSinceFailing{0};
std::atomic<std::uint64_t> g_refusals{0};

/// The text of a small system file `path` (its first 4 KB), opened at `folder` (a descriptor, or
/// AT_FDCWD); empty when it cannot be read.
std::string smallFile(int folder, char const* path) {
    std::string text;
    int const file = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return text;
    char buffer[4096];
    ssize_t const length = ::read(file, buffer, sizeof buffer);
    ::close(file);
    if (length > 0) text.assign(buffer, std::size_t(length));
    return text;
}

/// The number that a small system file `path` begins with ("max" and other text read as none).
std::optional<long long> numberIn(char const* path) {
    std::string const text = smallFile(AT_FDCWD, path);
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

/// The threads of the whole system now: the figure after the slash of /proc/loadavg ("0.52 0.58
/// 0.59 3/812 4242"); -1 when the system does not tell.
long long systemThreads() {
    std::string const text = smallFile(AT_FDCWD, "/proc/loadavg");
    std::size_t const slash = text.find('/');
    return slash != std::string::npos && slash + 1 < text.size() && text[slash + 1] >= '0' &&
                   text[slash + 1] <= '9'
               ? std::strtoll(text.c_str() + slash + 1, nullptr, 10)
               : -1;
}

/// How long a count of the user's tasks holds (`userTasks`): the count reads a file of every process
/// of the system, which costs as much as the work of a small parallel loop, and the team of every
/// parallel loop asks.
constexpr std::chrono::seconds kUserCountHolds{1};

/// The tasks that a count of the user's leaves to spare, beside those that are wanted: what other
/// programs of the user start before the count is made again, and what it does not see (tasks that
/// start and end between two reads).
constexpr long long kSpareUserTasks = 16;

std::atomic<std::uint64_t> g_probes{0};

/// The number after `field` ("Threads:") in a /proc status text, or -1.
long long statusNumber(std::string const& status, char const* field) {
    std::size_t const at = status.find(field);
    if (at == std::string::npos || (at > 0 && status[at - 1] != '\n')) return -1;
    char const* number = status.c_str() + at + std::strlen(field);
    while (*number == ' ' || *number == '\t') ++number;
    return *number >= '0' && *number <= '9' ? std::strtoll(number, nullptr, 10) : -1;
}

/// The threads of the calling process now; -1 when the system does not tell.
long long ownThreads() {
    return statusNumber(smallFile(AT_FDCWD, "/proc/self/status"), "Threads:");
}

/// Whether /proc shows every process of the system: the process is in no pid namespace of its own
/// (a container's), where the processes of its user outside would count but not show. Found once.
bool seesEveryProcess() {
    static bool const every = [] {
        std::string const status = smallFile(AT_FDCWD, "/proc/self/status");
        std::size_t const at = status.find("\nNSpid:");
        if (at == std::string::npos) return true;  // a system without pid namespaces
        std::size_t const end = status.find('\n', at + 1);
        std::string const pids =
            status.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
        // One number for each namespace the process is in, the system's first.
        std::size_t numbers = 0;
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (pids[i] >= '0' && pids[i] <= '9' && (i == 0 || pids[i - 1] < '0' || pids[i - 1] > '9'))
                ++numbers;
        return numbers == 1;
    }();
    return every;
}

/// The tasks (threads) of every process whose real user is the calling process's, which a limit on
/// the user's processes counts, from the status of every process of the system; -1 where /proc
/// does not show them all or cannot be read.
long long countUserTasks() {
    if (!seesEveryProcess()) return -1;
    DIR* const processes = ::opendir("/proc");
    if (!processes) return -1;
    std::string const user = std::to_string(::getuid());
    long long tasks = 0;
    while (dirent const* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string const status =
            smallFile(::dirfd(processes), (std::string(entry->d_name) + "/status").c_str());
        // "Uid:" gives the real, effective, saved and file users, the real one first.
        std::size_t const uid = status.find("\nUid:\t");
        if (uid == std::string::npos || status.compare(uid + 6, user.size(), user) != 0 ||
            (status[uid + 6 + user.size()] != '\t' && status[uid + 6 + user.size()] != ' '))
            continue;
        tasks += std::max(statusNumber(status, "Threads:"), 1LL);
    }
    ::closedir(processes);
    return tasks;
}

/// The tasks of the user now: a count (`countUserTasks`) made at most once a `kUserCountHolds`, and
/// in between corrected for the threads that the calling process has started or ended since; -1
/// where they cannot be counted.
long long userTasks() {
    using Clock = std::chrono::steady_clock;
    static std::mutex counting;
    static bool counted = false;
    static Clock::time_point countedAt;
    static long long tasksThen = -1;
    static long long ownThen = -1;
    std::lock_guard<std::mutex> lock(counting);
    long long const own = ownThreads();
    if (own < 0) return -1;
    Clock::time_point const now = Clock::now();
    if (!counted || now - countedAt >= kUserCountHolds) {
        tasksThen = countUserTasks();
        ownThen = own;
        countedAt = now;
        counted = true;
    }
    return tasksThen < 0 ? -1 : tasksThen + (own - ownThen);
}

/// The folders of the process's control groups whose limit on tasks (pids.max) is set: found once,
/// as a group's limit is set when the group is made.
std::vector<std::string> const& limitedTaskGroups() {
    static std::vector<std::string> const folders = [] {
        std::vector<std::string> limited;
        auto const read = [](char const* path) {
            std::string text;
            int const file = ::open(path, O_RDONLY | O_CLOEXEC);
            if (file < 0) return text;
            char buffer[4096];
            for (ssize_t length; (length = ::read(file, buffer, sizeof buffer)) > 0;)
                text.append(buffer, std::size_t(length));
            ::close(file);
            return text;
        };
        ControlGroups::visitFolders(read("/proc/self/cgroup"), read("/proc/self/mountinfo"), "pids", {},
                                    [&limited](std::string const& folder, bool) {
                                        if (numberIn((folder + "/pids.max").c_str()))
                                            limited.push_back(folder);
                                    });
        return limited;
    }();
    return folders;
}

/// Whether `wanted` more tasks start for certain by the system's own counts: no limit on the
/// user's processes, or one above all the threads of the system and `wanted` more, or above the
/// user's own tasks, `wanted` and `kSpareUserTasks` more; no control group
/// that limits its tasks to fewer than it holds and `wanted` more; the system's own bound on threads
/// above them too.
bool surelyStart(int wanted) {
    long long threads = -2;  // not read yet
    auto const withThoseWanted = [&threads, wanted] {
        if (threads == -2) threads = systemThreads();
        return threads < 0 ? std::numeric_limits<long long>::max() : threads + wanted;
    };
    rlimit processes{};
    if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
        auto const limit =
            (long long)std::min<rlim_t>(processes.rlim_cur, std::numeric_limits<long long>::max());
        if (withThoseWanted() > limit) {
            // The system runs more threads than the limit allows, which counts the user's alone:
            // those, with room to spare for what the count does not see.
            long long const user = userTasks();
            if (user < 0 || user + wanted + kSpareUserTasks > limit) return false;
        }
    }
    static std::optional<long long> const systemBound = numberIn("/proc/sys/kernel/threads-max");
    if (systemBound && withThoseWanted() >= *systemBound) return false;
    for (std::string const& folder : limitedTaskGroups()) {
        std::optional<long long> const most = numberIn((folder + "/pids.max").c_str());
        std::optional<long long> const held = numberIn((folder + "/pids.current").c_str());
        if (most && (!held || *held + wanted > *most)) return false;
    }
    return true;
}

/// A bare task of `tasksThatStart`: it shares the memory of the process and runs nothing of the C
/// library's that reads the thread's own state (which is its parent's), only system calls that
/// cannot fail; every signal is blocked, so it waits until it is killed, or until its parent ends.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) int bareTask(void* parent) {
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::syscall(SYS_getppid) != reinterpret_cast<std::intptr_t>(parent)) ::syscall(SYS_exit, 0);
    for (;;) ::syscall(SYS_pause);
}

/// How many of `wanted` tasks the system starts now, started side by side and ended before this
/// returns (each waited for, so that the limits count none of them afterwards). They tell no
/// parent by a signal when they end (no SIGCHLD), and no wait for children but this one's sees
/// them.
int tasksThatStart(int wanted) {
    g_probes.fetch_add(1, std::memory_order_relaxed);
    constexpr std::size_t kStack = 64 * 1024;
    std::unique_ptr<char[]> const stacks(new (std::nothrow) char[std::size_t(wanted) * kStack]);
    if (!stacks) return 0;
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    void* const parent = reinterpret_cast<void*>(std::intptr_t(::getpid()));
    std::vector<pid_t> started;
    started.reserve(std::size_t(wanted));
    for (int i = 0; i < wanted; ++i) {
        // The stack grows down from the end of the task's share, which the allocation aligns.
        char* const top = stacks.get() + std::size_t(i + 1) * kStack;
        pid_t const task = ::clone(bareTask, top, CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM, parent);
        if (task < 0) break;
        started.push_back(task);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (pid_t task : started) ::kill(task, SIGKILL);
    for (pid_t task : started)
        while (::waitpid(task, nullptr, __WALL) < 0 && errno == EINTR) {
        }
    return int(started.size());
}

}  // namespace

std::uint64_t ThreadStacks::systemDefault() {
    static std::uint64_t const bytes = [] {
        std::uint64_t stack = 0, guard = 0;
        defaultSizes(stack, guard);
        return roundedToPages(stack) + roundedToPages(guard) + threadHeap();
    }();
    return bytes;
}

std::uint64_t ThreadStacks::openMp() {
    // The runtime reads its environment once, at start-up; so does this.
    static std::uint64_t const bytes = [] {
        std::uint64_t stack = 0, guard = 0;
        defaultSizes(stack, guard);
        for (char const* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
            char const* text = std::getenv(name);
            if (!text) continue;
            if (std::optional<std::uint64_t> const size = parseStackSize(text)) {
                stack = *size;
                break;
            }
        }
        return roundedToPages(stack) + roundedToPages(guard) + threadHeap();
    }();
    return bytes;
}

int ThreadStacks::fitting(int wanted, std::uint64_t stack, std::optional<std::uint64_t> mappable) {
    if (wanted <= 0) return 0;
    if (!mappable) return wanted;
    std::uint64_t const each = std::max<std::uint64_t>(stack, 1);
    if (*mappable <= each) return 0;
    return int(std::min<std::uint64_t>(std::uint64_t(wanted), (*mappable - each) / each));
}

int ThreadStacks::fitting(int wanted, std::uint64_t stack) {
    if (wanted <= 0) return 0;
    return startable(fitting(wanted, stack, MemoryBudget::mappable()));
}

int ThreadStacks::startable(int wanted) {
    wanted = std::min(wanted, g_startLimit.load());
    if (wanted <= 0) return 0;
    return surelyStart(wanted) ? wanted : tasksThatStart(wanted);
}

ThreadStacks::ScopedLimit::ScopedLimit(int threads) : m_previous(g_startLimit.load()) {
    g_startLimit.store(std::min(m_previous, std::max(threads, 0)));
}

ThreadStacks::ScopedLimit::~ScopedLimit() {
    g_startLimit.store(m_previous);
}

ThreadStacks::FailingStart::FailingStart(int nth) {
    g_startsSinceFailing.store(0);
    g_failingStart.store(std::max(nth, 1));
}

ThreadStacks::FailingStart::~FailingStart() {
    g_failingStart.store(0);
}

int ThreadStacks::FailingStart::starts() const {
    return g_startsSinceFailing.load();
}

void ThreadStacks::failIfScoped() {
    int const nth = g_failingStart.load(std::memory_order_relaxed);
    if (nth == 0) return;
    if (g_startsSinceFailing.fetch_add(1) + 1 == nth)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

ThreadStacks::Refused ThreadStacks::refuse(std::string_view category, std::string const& threads,
                                           std::error_code reason) {
    Refused refused(reason, "Could not start " + threads);
    g_refusals.fetch_add(1, std::memory_order_relaxed);
    KALVENOR_LOG(Log::Error, category, refused.what());
    return refused;
}

std::uint64_t ThreadStacks::refusals() {
    return g_refusals.load(std::memory_order_relaxed);
}

std::uint64_t ThreadStacks::probes() {
    return g_probes.load(std::memory_order_relaxed);
}

std::optional<std::uint64_t> ThreadStacks::parseStackSize(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    std::uint64_t value = 0;
    std::size_t const digits = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, unsigned(text[at] - '0'), &value))
            return std::nullopt;
    if (at == digits || value == 0) return std::nullopt;
    while (at < text.size() && isBlank(text[at])) ++at;
    unsigned shift = 10;
    if (at < text.size()) {
        // B, K, M or G in either case: 2^0, 2^10, 2^20, 2^30.
        std::size_t const unit = std::string_view("bkmg").find(char(text[at] | 0x20));
        if (unit == std::string_view::npos) return std::nullopt;
        shift = unsigned(10 * unit);
        ++at;
    }
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at != text.size()) return std::nullopt;
    if (value > (~std::uint64_t(0) >> shift)) return std::nullopt;
    return value << shift;
}

}  // namespace Threading
}  // namespace Kalvenor
