/*
 * Compares a run's work with its bound, and logs and counts each refusal in one process-wide
 * counter.
 */
#include "host/core/util/WorkBound.h"

#include <atomic>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

std::atomic<std::uint64_t> g_refusals{0};

}  // namespace

bool WorkBound::fits(std::uint64_t work, std::uint64_t bound, std::string_view category,
                     std::string const& message) {
    if (work <= bound) return true;
    // Relaxed order is enough: the count guards no other data.
    g_refusals.fetch_add(1, std::memory_order_relaxed);
    KALVENOR_LOG(Log::Error, category, message);
    return false;
}

std::uint64_t WorkBound::refusals() {
    return g_refusals.load(std::memory_order_relaxed);
}

}  // namespace Kalvenor
