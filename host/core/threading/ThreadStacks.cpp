#include "host/core/threading/ThreadStacks.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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
    return fitting(wanted, stack, MemoryBudget::mappable());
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
