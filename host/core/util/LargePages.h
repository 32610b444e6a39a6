#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Kalvenor {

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

}  // namespace Kalvenor
