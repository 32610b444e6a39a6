#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/core/util/MemoryBudget.h"
#include "host/imageproc/ItkOperations.h"

namespace Kalvenor {

class MemImage;
class SharedImage;

/// Grids and resampling of frames, shared by the resampling algorithms.
namespace Resampling {

/// The frame's own grid: sizes, spacing and pose.
ItkOperations::Grid gridOf(SharedImage const& frame);

/// The frame's grid with a new spacing and the same centre and pose: each axis longer than one
/// pixel gets round(size · spacing / newSpacing) pixels; an axis of one pixel (the z axis of a 2D
/// frame) keeps its size and spacing. Nothing, with the reason in `problem`, for a spacing that is
/// not finite and positive, that would leave an axis without a pixel (a spacing of more than twice
/// the frame's extent: one pixel that large reaches so far beyond the frame that the resampler's
/// index arithmetic overflows), or whose grid would not fit (more than 2^31 - 1 pixels along an
/// axis, or more bytes than a signed 64-bit count holds). Decided from the frame's descriptor
/// alone, before anything is allocated.
std::optional<ItkOperations::Grid> gridWithSpacing(SharedImage const& frame, Eigen::Vector3d const& spacing,
                                                   std::string* problem = nullptr);

/// The frame's memory image sampled on `target` with `interpolation`. With `average` each target
/// pixel takes the mean of k_x · k_y · k_z samples spread evenly over its extent, k_a being the
/// number of the frame's finest pixels that fit into the target spacing along axis a, so that
/// coarser grids average instead of skipping pixels. Null (logged) on failure.
std::unique_ptr<MemImage> resampleFrame(SharedImage& frame, ItkOperations::Grid const& target,
                                        ItkOperations::Interpolation interpolation, bool average);

/// The bytes `resampleFrame` allocates for `frame` onto `target` with `interpolation`: the result it
/// hands out, and the most its working buffers, freed before it returns, hold at once beside it
/// (`ItkOperations::resampleWorkingBytes`; for an averaging run the double-precision copy of the
/// frame and the fine grid sampled from it, with the toolkit's buffers while it is sampled).
struct FrameNeed {
    MemoryBudget::Need result;
    MemoryBudget::Need working;
};
FrameNeed frameNeed(SharedImage const& frame, ItkOperations::Grid const& target,
                    ItkOperations::Interpolation interpolation, bool average);

}  // namespace Resampling
}  // namespace Kalvenor
