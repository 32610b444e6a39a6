/*
 * Hands out process-wide increasing numbers from one atomic counter, starting at 1.
 */
#include "host/data/geometry/GeometryRevision.h"

#include <atomic>

namespace Kalvenor::Geometry {

std::uint64_t nextRevision() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace Kalvenor::Geometry
