#pragma once

#include <cstdint>
#include <vector>

#include "host/data/image/TypedImage.h"

namespace Kalvenor::ConnectivityAnalysis {

/// The outcome of labelling one frame.
struct Components {
    std::vector<std::uint32_t> labels;  ///< per pixel: 0 background, k > 0 the k-th largest component
    int count = 0;                      ///< number of components kept (labels 1 .. count)
    bool ok = false;                    ///< false when the settings were refused or the labelling failed
};

/// Labels the connected regions of the pixels whose value (channel 0, stored units) is above
/// `threshold`. `connectivity` 4 or 6 joins face neighbours only; 8 or 26 also edge and corner
/// neighbours (in a 2D frame 4 and 8 are the usual names). Regions smaller than `minimumSize` pixels
/// are dropped; of the rest the `maxComponents` largest are kept (all when it is 0 or negative) and
/// at most `maxLabel`, the largest value the caller can store. Labels follow decreasing size; equal
/// sizes keep the order in which the regions are first met in memory order. Keeping fewer
/// components than exist because of `maxLabel` is logged as a warning in "ConnectivityAnalysis".
Components labelComponents(std::vector<std::uint8_t> const& foreground, Eigen::Vector3i const& size,
                           int connectivity, int maxComponents, std::int64_t minimumSize,
                           std::uint32_t maxLabel);

/// Fills `output` (same width, height and slices as `input`, one channel) with the component labels
/// of `input` as `labelComponents` describes them, `maxLabel` being the largest value of `TOut`.
/// `maxComponents` is how many of the largest regions to keep: 0 or negative (by convention -1)
/// keeps every region. `minimumSize` is the pixel count below which a region is dropped: 1 (or
/// less) drops none. So (-1, 1) labels every region above the threshold, single pixels included,
/// as far as `TOut` can number them; callers that only tell zero from non-zero get the whole
/// thresholded region.
/// Returns the number of components kept, or -1 with an error log and `output` unchanged for
/// mismatched images or refused settings.
template <typename TIn, typename TOut>
int computeConnectedComponents(TypedImage<TIn> const& input, TypedImage<TOut>& output, int connectivity,
                               int maxComponents, int minimumSize, double threshold);

}  // namespace Kalvenor::ConnectivityAnalysis
