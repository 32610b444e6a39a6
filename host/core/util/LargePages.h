#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Kalvenor {

/// Sets the process's allocator to keep the memory of freed arrays for the arrays that follow, up to
/// a bound, instead of handing each large one back to the system when it is freed. The image
/// algorithms allocate and free arrays of hundreds of megabytes in turn (one pyramid level after
/// another, one solver setup after another, every run of a tool); handed back, each must be
/// faulted in and zeroed again by the system page by page, which on a virtual machine costs as much
/// as the work done in it. Arrays of up to 1 GiB then come from the heap, and up to 1 GiB of free
/// memory stays with the process. The executables call it once at start, before any thread runs;
/// elsewhere (sanitizer builds, other C libraries) it does nothing.
void keepFreedMemoryForReuse();

/// Asks the system to back `bytes` bytes at `data` with transparent huge pages, where it allows
/// them only on request. Call it on a fresh allocation before its first touch: a large array filled
/// once then costs one fault per 2 MiB instead of one per 4 KiB page, which on a virtual machine is
/// most of the time spent filling it. Only a hint: smaller ranges, other systems and refusals keep
/// ordinary pages, and the contents are never changed.
inline void adviseLargePages(void const* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20, kPage = 4096;
    if (!data || bytes < 2 * kHugePage) return;
    // madvise takes whole pages: the pages that lie entirely inside the range.
    std::uintptr_t const begin = (std::uintptr_t(data) + kPage - 1) / kPage * kPage;
    std::uintptr_t const end = (std::uintptr_t(data) + bytes) / kPage * kPage;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

/// Reserves room for `n` elements in `v`, on large pages when it has to allocate (see
/// `adviseLargePages`); a following resize or assign of up to `n` elements keeps that storage.
template <typename T>
void reserveOnLargePages(std::vector<T>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    adviseLargePages(v.data(), n * sizeof(T));
}

/// A vector of `n` copies of `value` on large pages.
template <typename T>
std::vector<T> largePageVector(std::size_t n, T value) {
    std::vector<T> v;
    reserveOnLargePages(v, n);
    v.assign(n, value);
    return v;
}

}  // namespace Kalvenor
