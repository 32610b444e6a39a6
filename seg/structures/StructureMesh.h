#pragma once

#include <Eigen/Core>
#include <functional>
#include <memory>

namespace Kalvenor {
class Mesh;
class MemImage;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

/// The unsigned 8-bit mask (1 inside) of the voxels of the label map's focused frame that hold
/// exactly `labelValue`; null when the label map has no focused frame in memory. Runs on the thread
/// that owns the label map (the GUI thread).
std::shared_ptr<MemImage> structureMask(SharedImageSet const& labelMap, int labelValue);

/// Turns a mask set (its single frame holds 0 outside and 1 inside, its pose that of the label map)
/// into a closed surface mesh in world coordinates; null when there is no surface. Safe on any
/// thread: it touches nothing but the set it is given.
using MaskMesher = std::function<std::unique_ptr<Mesh>(SharedImageSet const& mask)>;

/// The mesher of structures: the label-to-mesh algorithm on the mask, smoothed with a box of radius
/// 1 voxel and cut at the iso-value 0.5.
std::unique_ptr<Mesh> meshFromMask(SharedImageSet const& mask);

/// Wraps `mask` in a set posed by `matrixFromWorld` and meshes it with `mesher`.
std::unique_ptr<Mesh> meshStructureMask(std::shared_ptr<MemImage> mask,
                                        Eigen::Matrix4d const& matrixFromWorld, MaskMesher const& mesher);

}  // namespace Kalvenor::Seg
