#include "host/core/util/MemoryBudget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/util/ControlGroups.h"
#include "host/core/util/StringUtils.h"

#if defined(__SANITIZE_ADDRESS__)
#define KALVENOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVENOR_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KALVENOR_ADDRESS_SANITIZER
#define KALVENOR_ADDRESS_SANITIZER 0
#endif

namespace Kalvenor {

namespace {

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
// The older memory controller reports "no limit" as a page-rounded 2^63 - 1; anything this large
// is no limit either.
constexpr std::uint64_t kNoGroupLimit = std::uint64_t(1) << 62;

std::atomic<std::uint64_t> g_refusals{0};
std::atomic<std::uint64_t> g_cap{kUnbounded};

std::string readFile(std::string const& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::string const trimmed = String::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, unsigned(c - '0'), &value))
            return kUnbounded;
    }
    return value;
}

/// Whether `need` is at most `can`; when not, counts a refusal and logs the line for the user.
bool within(MemoryBudget::Need const& need, std::uint64_t can, std::string_view category,
            std::string const& what, std::string const& advice) {
    if (need.bytes() <= can) return true;
    g_refusals.fetch_add(1, std::memory_order_relaxed);
    std::string message = what + " needs " + MemoryBudget::describe(need.bytes()) +
                          " of memory but the process can have " + MemoryBudget::describe(can);
    if (!advice.empty()) message += "; " + advice;
    KALVENOR_LOG(Log::Error, category, message);
    return false;
}

/// The soft limit of `resource`; empty when it is not set.
std::optional<std::uint64_t> softLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return std::uint64_t(limit.rlim_cur);
}

/// The value after "key " on a line of memory.stat text.
std::optional<std::uint64_t> statField(std::string_view text, std::string_view key) {
    for (std::string const& line : String::split(text, "\n", false)) {
        std::vector<std::string> const parts = String::split(String::trim(line), " ", false);
        if (parts.size() == 2 && parts[0] == key) return parseNumber(parts[1]);
    }
    return std::nullopt;
}

/// The headroom of one group folder, or empty when it sets no limit.
std::optional<std::uint64_t> headroomOf(std::string const& folder, bool unified) {
    std::string const limitText = readFile(folder + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
    std::optional<std::uint64_t> const limit = parseNumber(limitText);  // "max" reads as nothing
    if (!limit || *limit >= kNoGroupLimit) return std::nullopt;
    std::optional<std::uint64_t> const usage =
        parseNumber(readFile(folder + (unified ? "/memory.current" : "/memory.usage_in_bytes")));
    if (!usage) return std::nullopt;
    std::string const stat = readFile(folder + "/memory.stat");
    std::uint64_t const reclaimable =
        statField(stat, unified ? "inactive_file" : "total_inactive_file").value_or(0);
    std::uint64_t const used = *usage - std::min(*usage, reclaimable);
    return *limit - std::min(*limit, used);
}

/// What the system's accounting of committed memory lets the process map in writable private
/// mappings (thread stacks among them), as `MemoryBudget::mappable` describes it; empty when it
/// grants every mapping. The accounting's mode, the machine's memory and its swap are read once.
std::optional<std::uint64_t> commitBound() {
    static int const mode = [] {
        std::optional<std::uint64_t> const value = parseNumber(readFile("/proc/sys/vm/overcommit_memory"));
        return value ? int(*value) : 0;
    }();
    if (mode == 1) return std::nullopt;
    if (mode == 2) {
        std::string const meminfo = readFile("/proc/meminfo");
        std::optional<std::uint64_t> const limit = MemoryBudget::kibField(meminfo, "CommitLimit");
        std::optional<std::uint64_t> const committed = MemoryBudget::kibField(meminfo, "Committed_AS");
        if (!limit || !committed) return std::nullopt;
        return *limit - std::min(*limit, *committed);
    }
    static std::optional<std::uint64_t> const memoryAndSwap = []() -> std::optional<std::uint64_t> {
        std::string const meminfo = readFile("/proc/meminfo");
        std::optional<std::uint64_t> const memory = MemoryBudget::kibField(meminfo, "MemTotal");
        if (!memory) return std::nullopt;
        return *memory + MemoryBudget::kibField(meminfo, "SwapTotal").value_or(0);
    }();
    return memoryAndSwap;
}

}  // namespace

MemoryBudget::ScopedCap::ScopedCap(std::uint64_t bytes) : m_previous(g_cap.load()) {
    g_cap.store(std::min(m_previous, bytes));
}

MemoryBudget::ScopedCap::~ScopedCap() {
    g_cap.store(m_previous);
}

MemoryBudget::Need& MemoryBudget::Need::add(std::initializer_list<std::int64_t> extents,
                                            std::uint64_t bytesEach) {
    std::uint64_t bytes = bytesEach;
    for (std::int64_t extent : extents) {
        if (extent <= 0) return *this;
        if (__builtin_mul_overflow(bytes, std::uint64_t(extent), &bytes)) {
            m_bytes = kUnbounded;
            return *this;
        }
    }
    return add(Need(bytes));
}

MemoryBudget::Need& MemoryBudget::Need::add(Need const& other) {
    if (__builtin_add_overflow(m_bytes, other.m_bytes, &m_bytes)) m_bytes = kUnbounded;
    return *this;
}

std::optional<std::uint64_t> MemoryBudget::kibField(std::string_view text, std::string_view key) {
    for (std::string const& line : String::split(text, "\n", false)) {
        if (!String::startsWith(line, key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        std::string value = String::trim(std::string_view(line).substr(key.size() + 1));
        if (!String::endsWith(value, "kB")) return std::nullopt;
        std::optional<std::uint64_t> const kib = parseNumber(value.substr(0, value.size() - 2));
        if (!kib) return std::nullopt;
        std::uint64_t bytes = 0;
        return __builtin_mul_overflow(*kib, 1024u, &bytes) ? kUnbounded : bytes;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> MemoryBudget::groupHeadroom(std::string_view cgroupText,
                                                         std::string_view mountinfoText,
                                                         std::string const& root) {
    std::optional<std::uint64_t> smallest;
    ControlGroups::visitFolders(
        cgroupText, mountinfoText, "memory", root, [&smallest](std::string const& folder, bool unified) {
            if (std::optional<std::uint64_t> const headroom = headroomOf(folder, unified))
                smallest = std::min(smallest.value_or(kUnbounded), *headroom);
        });
    return smallest;
}

MemoryBudget::Figures MemoryBudget::measure() {
    Figures figures;
    figures.available = kibField(readFile("/proc/meminfo"), "MemAvailable");
    std::string const status = readFile("/proc/self/status");
    figures.addressSpaceLimit = softLimit(RLIMIT_AS);
    figures.addressSpaceUsed = kibField(status, "VmSize").value_or(0);
    figures.dataLimit = softLimit(RLIMIT_DATA);
    figures.dataUsed = kibField(status, "VmData").value_or(0);
    figures.groupHeadroom = groupHeadroom(readFile("/proc/self/cgroup"), readFile("/proc/self/mountinfo"));
    if (std::uint64_t const cap = g_cap.load(); cap != kUnbounded) figures.cap = cap;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33) && !KALVENOR_ADDRESS_SANITIZER
    // The free blocks of every arena: memory this process already maps and has touched, which the
    // allocator hands out again before it maps more. Under the address sanitizer the C library's
    // allocator is never used: its arenas are empty and, set up by the first of two threads asking
    // at once, can be read half made, so nothing is counted there.
    figures.reusable = std::uint64_t(mallinfo2().fordblks);
#endif
    return figures;
}

std::optional<std::uint64_t> MemoryBudget::mappable() {
    std::optional<std::uint64_t> const committable = commitBound();
    std::optional<std::uint64_t> const addressLimit = softLimit(RLIMIT_AS);
    std::optional<std::uint64_t> const dataLimit = softLimit(RLIMIT_DATA);
    if (!addressLimit && !dataLimit) return committable;
    // "size resident shared text lib data dt", in pages: size is what RLIMIT_AS bounds, and data
    // (private writable mappings and the stack) what RLIMIT_DATA bounds.
    std::uint64_t size = 0, data = 0;
    if (int const file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC); file >= 0) {
        char text[256];
        ssize_t const length = ::read(file, text, sizeof text - 1);
        ::close(file);
        if (length > 0) {
            text[length] = '\0';
            unsigned long long fields[6] = {};
            if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2],
                            &fields[3], &fields[4], &fields[5]) == 6) {
                long const page = ::sysconf(_SC_PAGESIZE);
                std::uint64_t const pageBytes = page > 0 ? std::uint64_t(page) : 4096;
                size = std::uint64_t(fields[0]) * pageBytes;
                data = std::uint64_t(fields[5]) * pageBytes;
            }
        }
    }
    std::uint64_t can = committable.value_or(kUnbounded);
    if (addressLimit) can = std::min(can, *addressLimit - std::min(*addressLimit, size));
    if (dataLimit) can = std::min(can, *dataLimit - std::min(*dataLimit, data));
    return can;
}

std::uint64_t MemoryBudget::obtainable(Figures const& figures) {
    std::uint64_t can = kUnbounded;
    auto bound = [&can](std::optional<std::uint64_t> limit, std::uint64_t used) {
        if (limit) can = std::min(can, *limit - std::min(*limit, used));
    };
    // What the allocator holds free is part of what is used by the limits' and the system's counts,
    // yet a run can have it: it lowers each use, or adds to each headroom.
    std::uint64_t const reusable = figures.reusable;
    auto headroom = [reusable](std::optional<std::uint64_t> free) -> std::optional<std::uint64_t> {
        if (!free) return std::nullopt;
        std::uint64_t sum = 0;
        return __builtin_add_overflow(*free, reusable, &sum) ? kUnbounded : sum;
    };
    bound(headroom(figures.available), 0);
    bound(figures.addressSpaceLimit, figures.addressSpaceUsed - std::min(figures.addressSpaceUsed, reusable));
    bound(figures.dataLimit, figures.dataUsed - std::min(figures.dataUsed, reusable));
    bound(headroom(figures.groupHeadroom), 0);
    bound(figures.cap, 0);
    return can;
}

bool MemoryBudget::fits(Need const& need, std::string_view category, std::string const& what,
                        std::string const& advice) {
    return fits(need, measure(), category, what, advice);
}

bool MemoryBudget::fits(Need const& need, Figures const& figures, std::string_view category,
                        std::string const& what, std::string const& advice) {
    return within(need, obtainable(figures), category, what, advice);
}

bool MemoryBudget::fitsMapping(Need const& need, std::optional<std::uint64_t> mappable,
                               std::string_view category, std::string const& what,
                               std::string const& advice) {
    return within(need, mappable.value_or(kUnbounded), category, what, advice);
}

std::uint64_t MemoryBudget::refusals() {
    return g_refusals.load(std::memory_order_relaxed);
}

std::string MemoryBudget::describe(std::uint64_t bytes) {
    char text[48];
    double const value = double(bytes);
    if (value >= 1e12)
        std::snprintf(text, sizeof text, "%.1f TB", value / 1e12);
    else if (value >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", value / 1e9);
    else if (value >= 1e6)
        std::snprintf(text, sizeof text, "%.0f MB", value / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", value / 1e3);
    return text;
}

}  // namespace Kalvenor
