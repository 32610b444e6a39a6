#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/testing/ProcessThreads.h"

// Header-only, so that the suites that link only the core and image-processing libraries can use it.
namespace Kalvenor::Testing {

/// Limits the address space of the calling process (`ulimit -v`) to what it maps now, plus `bytes`,
/// plus `threads` times the room a thread started with the system's default attributes takes (its
/// stack, guard page and heap): a run then meets the limit as it would under a stack-size limit
/// (`ulimit -s`) that makes every thread take far more than the buffers of a small input, whatever
/// the stack-size limit of the machine. For the child process of a death test, which the limit ends
/// with. False when the process cannot tell what it maps or cannot set the limit.
inline bool limitToThreadRoom(double threads, std::uint64_t bytes = 0) {
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    auto const limit =
        rlim_t(double(used + bytes) + threads * double(Threading::ThreadStacks::systemDefault()));
    rlimit const tight{limit, limit};
    return used > 0 && ::setrlimit(RLIMIT_AS, &tight) == 0;
}

/// Makes the system refuse every further thread of the calling process ("Resource temporarily
/// unavailable"), as a limit on the user's processes (`ulimit -u`) that the user has reached does:
/// the limit set to 1, which the process itself takes. The system does not apply that limit to
/// root, so a process of root becomes the user nobody first, for good. For the child process of a
/// death test, which the limit ends with. False when it cannot.
inline bool refuseFurtherThreads() {
    constexpr uid_t kNobody = 65534;
    if (!becomeUserIfRoot(kNobody)) return false;
    rlimit const one{1, 1};
    return ::setrlimit(RLIMIT_NPROC, &one) == 0;
}

}  // namespace Kalvenor::Testing
