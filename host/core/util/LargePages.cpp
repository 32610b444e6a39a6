#include "host/core/util/LargePages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Kalvenor {

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    constexpr int kBound = 1 << 30;
    // Arrays below the bound come from the heap rather than from mappings of their own, which
    // are unmapped when freed; the heap's free top is given back only beyond the bound.
    mallopt(M_MMAP_THRESHOLD, kBound);
    mallopt(M_TRIM_THRESHOLD, kBound);
#endif
}

}  // namespace Kalvenor
