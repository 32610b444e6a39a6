#include "host/core/threading/RegionFailure.h"

namespace Kalvenor {
namespace Threading {

void RegionFailure::keep() noexcept {
    // Only the first thread to fail writes the pointer; the region's end orders it before `rethrow`.
    if (!m_kept.exchange(true, std::memory_order_acq_rel)) m_first = std::current_exception();
    m_failed.store(true, std::memory_order_release);
}

void RegionFailure::rethrow() {
    if (!m_first) return;
    std::exception_ptr first = std::move(m_first);
    m_first = nullptr;
    m_kept.store(false, std::memory_order_relaxed);
    m_failed.store(false, std::memory_order_relaxed);
    std::rethrow_exception(first);
}

}  // namespace Threading
}  // namespace Kalvenor
