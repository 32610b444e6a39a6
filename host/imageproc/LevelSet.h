#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <vector>

namespace Kalvenor {

/// Arrival times of a front and minimal paths through them, on volumes given as plain buffers
/// (sizes x, y, z; memory order x fastest; one value per voxel). Positions are continuous voxel
/// coordinates, voxel centres at integers. Voxel units throughout: the front crosses one voxel
/// edge in 1 / speed.
namespace LevelSet {

/// Fills `times` with the first-order arrival time of a front started (time 0) at the voxels
/// nearest to `seeds` and moving at `speed` (voxels per unit time), by ITK's fast marching. Voxels
/// whose speed is 0, negative or NaN are never entered; voxels the front does not reach, and all
/// voxels beyond a non-negative `stoppingTime`, get +infinity. Without `stopAtTarget` the front
/// covers the whole volume, so that the times stay usable for any target. With it the front stops
/// once the voxel nearest to `target` has its final time T: every voxel whose time is at most T
/// (all that a path traced down from the target can visit) has its final time, every other one
/// +infinity; a target outside the volume or on an impassable voxel stops nothing. `mask`, when
/// given, holds one byte per voxel and keeps the front out of voxels where it is 0. Seeds outside
/// the volume are ignored. Returns false (everything +infinity, a level-4 line in
/// "ImageProcessing") without a usable seed, for sizes below 1 or when the toolkit fails.
/// Single-threaded; the buffers belong to the caller. `reached`, when given, receives the number
/// of voxels that got a finite time.
template <typename T>
bool FastMarching3D(T* times, int width, int height, int depth, std::vector<Eigen::Vector3d> const& seeds,
                    T const* speed, Eigen::Vector3d const& target, double stoppingTime,
                    unsigned char const* mask, bool stopAtTarget = false, std::size_t* reached = nullptr);

/// The discrete path of steepest descent through `times` from the voxel nearest to `target` (the
/// first point) back to the voxel nearest to `seed`: each step moves to the neighbour (of 26) with
/// the smallest time while that is smaller than the current one. `path` receives the voxel
/// positions visited, replacing its content. Returns true when the path arrives at the seed's
/// voxel; false when it stops in a local minimum, starts at an unreached voxel (+infinity or NaN),
/// or either end lies outside the volume (then the path is empty).
template <typename T>
bool TracePath3DDiscrete(T const* times, int width, int height, int depth, Eigen::Vector3d const& seed,
                         Eigen::Vector3d const& target, std::vector<Eigen::Vector3d>& path);

}  // namespace LevelSet
}  // namespace Kalvenor
