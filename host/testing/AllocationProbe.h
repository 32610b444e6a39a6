#pragma once

#include <cstddef>
#include <limits>

namespace Kalvenor::Testing {

/// Watches the memory taken through `operator new` on every thread while it lives: the most bytes
/// held at once by blocks taken meanwhile, and, when asked, refuses (with `std::bad_alloc`) every
/// request larger than a limit, as a full memory would. The suite's replacement of the global
/// `operator new` feeds it; one probe at a time.
class AllocationProbe {
public:
    explicit AllocationProbe(std::size_t refuseAbove = std::numeric_limits<std::size_t>::max());
    ~AllocationProbe();
    AllocationProbe(AllocationProbe const&) = delete;
    AllocationProbe& operator=(AllocationProbe const&) = delete;

    std::size_t peakBytes() const;
};

}  // namespace Kalvenor::Testing
