#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/threading/ParallelTeam.h"

namespace Kalvenor {

class MemImage;

/// The few operations that run on ITK. This header names no ITK type: the toolkit's headers stay in
/// the sources that implement these functions. Every function works on one frame, channel by channel,
/// in 3D (a 2D frame is a volume of one slice), catches the toolkit's exceptions, logs failures at
/// level 4 in "ImageProcessing" and returns an empty result for them.
namespace ItkOperations {

/// Frames of at most this many pixels run each toolkit filter on the calling thread: waking the
/// toolkit's thread pool costs more than their work, and callers with many small frames (the slices
/// of an interpolation) run them on threads of their own. The results do not depend on it.
inline constexpr std::uint64_t kCallingThreadPixels = std::uint64_t(1) << 18;

/// Shares the work of `filter` (a toolkit process object) over a frame of `pixels` pixels as a
/// parallel loop is shared (see `Threading::ParallelTeam`): on the calling thread alone for at most
/// `kCallingThreadPixels` pixels, else in as many work units as the loop's team has threads, so that
/// the filters' threads keep no more processors busy than are free. Filters that split their
/// own work (the relabelling of components) ask the filter's threader directly, so the threader is
/// limited as well. The results do not depend on the number of work units.
template <typename Filter>
void shareLikeALoop(Filter& filter, std::uint64_t pixels) {
    unsigned const units =
        pixels <= kCallingThreadPixels ? 1u : unsigned(Threading::ParallelTeam::size(std::int64_t(pixels)));
    filter.SetNumberOfWorkUnits(units);
    filter.GetMultiThreader()->SetNumberOfWorkUnits(units);
}

/// A sampling grid in the world: sizes, spacing (millimetres) and the centred image frame's pose.
struct Grid {
    Eigen::Vector3i size = Eigen::Vector3i::Ones();
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    Eigen::Matrix4d matrixToWorld = Eigen::Matrix4d::Identity();
};

enum Interpolation : int { Nearest = 0, Linear = 1, Cubic = 2 };

/// The frame `input`, placed in the world by `inputToWorld` (centred image frame to world), sampled
/// at the pixel centres of `target` with `interpolation` (0 nearest, 1 linear, 2 cubic B-spline).
/// Centres farther than half a pixel outside the input get 0. The result has the input's type,
/// channels, shift and scale and the target's size and spacing; integer types round to nearest and
/// saturate.
std::unique_ptr<MemImage> resample(MemImage const& input, Eigen::Matrix4d const& inputToWorld,
                                   Grid const& target, Interpolation interpolation);

/// The bytes `resample` allocates beside its result, which it hands out, at most at once, for a frame
/// of `pixels` pixels of `pixelType` with `channels` channels: for one channel at a time, the channel
/// in the toolkit's working type (unless the frame is used in place), the sampled grid in that type,
/// and for cubic interpolation the B-spline coefficients of the channel in double precision; and the
/// toolkit's objects (a quarter of a megabyte).
std::uint64_t resampleWorkingBytes(int pixelType, int channels, std::uint64_t pixels, Grid const& target,
                                   Interpolation interpolation);

enum Morphology : int { Dilate = 0, Erode = 1 };
/// Shape of the structuring element of radius r (in pixels, per axis).
enum StructuringElement : int {
    Ball = 0,       ///< ITK's ball: offsets d with sum (d_i / (r_i + 0.5))^2 <= 1
    CityBlock = 1,  ///< offsets d with sum |d_i| / r_i <= 1 (axes of radius 0 excluded)
};

/// Grey-level dilation (maximum) or erosion (minimum) over the structuring element. Pixels beyond
/// the border do not take part, so a dilation never grows from outside and an erosion never eats in
/// from the border.
std::unique_ptr<MemImage> morphology(MemImage const& input, Morphology operation,
                                     Eigen::Vector3i const& radius, StructuringElement element);

/// The gradient of channel 0 of the first slice of `image`, by ITK's derivative-of-Gaussian kernels
/// of `sigma` pixels along each axis, in stored values per pixel and pointing toward increasing
/// values: one (d/dx, d/dy) per pixel, x fastest. Pixels beyond the border count as the nearest edge
/// pixel. Returns false when the toolkit failed.
bool gaussianGradient2D(MemImage const& image, double sigma, std::vector<Eigen::Vector2f>& gradient);

/// Labels the connected regions of the non-zero entries of `mask` (sizes x, y, z; memory order x
/// fastest), with face neighbours only or, when `fullyConnected`, also edge and corner neighbours.
/// Regions smaller than `minimumSize` pixels are dropped. Labels run from 1 in order of decreasing
/// size (ties keep the order of the regions' first pixels); `sizes[k]` is the size of label k + 1.
/// Returns false when the toolkit failed.
bool labelComponents(std::vector<std::uint8_t> const& mask, Eigen::Vector3i const& size, bool fullyConnected,
                     std::uint64_t minimumSize, std::vector<std::uint32_t>& labels,
                     std::vector<std::uint64_t>& sizes);

/// SLIC superpixels of an image whose `channels` values per pixel are interleaved in `values`
/// (sizes x, y, z; memory order x fastest): clusters grown from a regular grid of `gridSize` pixels
/// per axis, at most `iterations` rounds, distances the squared value difference plus the squared
/// grid-scaled position difference times `proximityWeight` squared; clusters are made connected.
/// `labels` gets one label per pixel, 0 upwards. Returns false when the toolkit failed.
bool slicSuperpixels(std::vector<float> const& values, int channels, Eigen::Vector3i const& size,
                     Eigen::Vector3i const& gridSize, double proximityWeight, int iterations,
                     std::vector<std::uint32_t>& labels);

}  // namespace ItkOperations
}  // namespace Kalvenor
