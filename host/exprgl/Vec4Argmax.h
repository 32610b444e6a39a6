#pragma once

#include <Eigen/Core>

#include <vector>

namespace Kalvenor::ImageMath::internal {

/// Merges one pixel's candidates (x, y, z, value), one per channel, into the best candidates seen
/// so far: entry c of `best` becomes candidate c when the candidate's value is greater. Equal
/// values and NaN keep the earlier entry, so a scan in increasing index keeps the first maximum.
/// Channels that `best` does not hold yet are taken over as they come.
void vec4argmax(std::vector<Eigen::Vector4d>& best, std::vector<Eigen::Vector4d> const& candidates);

}  // namespace Kalvenor::ImageMath::internal
