/*
 * Keeps a maximum per channel, copying whole vectors so that position and value stay together.
 */
#include "host/exprgl/Vec4Argmax.h"

#include <algorithm>

namespace Kalvenor::ImageMath::internal {

void vec4argmax(std::vector<Eigen::Vector4d>& best, std::vector<Eigen::Vector4d> const& candidates) {
    std::size_t const shared = std::min(best.size(), candidates.size());
    for (std::size_t c = 0; c < shared; ++c)
        if (candidates[c][3] > best[c][3]) best[c] = candidates[c];
    // With 1 best and 3 candidates, entries 1 and 2 are appended uncompared.
    best.insert(best.end(), candidates.begin() + static_cast<std::ptrdiff_t>(shared), candidates.end());
}

}  // namespace Kalvenor::ImageMath::internal
