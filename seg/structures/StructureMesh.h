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
/// The same mask made from a frame of the label map, on any thread (it reads nothing else).
std::shared_ptr<MemImage> structureMask(MemImage const& frame, int labelValue);

/// Turns a mask set (its single frame holds 0 outside and 1 inside, its pose that of the label map)
/// into a closed surface mesh in world coordinates; null when there is no surface. Safe on any
/// thread: it touches nothing but the set it is given.
using MaskMesher = std::function<std::unique_ptr<Mesh>(SharedImageSet const& mask)>;

/// Turns the voxels holding `labelValue` in a copy of a label map's focused frame (the single frame
/// of the set, posed as the label map) into the structure's mesh; null when there is no surface.
/// Safe on any thread: it touches nothing but the set it is given.
using StructureMesher = std::function<std::unique_ptr<Mesh>(SharedImageSet const& frame, int labelValue)>;

/// The mesher of structures: the label-to-mesh algorithm on the mask, smoothed with a box of radius
/// 1 voxel and cut at the iso-value 0.5.
std::unique_ptr<Mesh> meshFromMask(SharedImageSet const& mask);

/// The mesh `meshFromMask` makes of the structure's mask, made without the mask where the frame is
/// an unsigned 8-bit one-channel image of stored values (shift 0, scale 1): the label-to-mesh
/// algorithm then reads the frame once to find the label's box and smooths and meshes only that
/// box, writing no volume-sized image. Other frames go through the mask.
std::unique_ptr<Mesh> meshStructure(SharedImageSet const& frame, int labelValue);

/// Wraps `mask` in a set posed by `matrixFromWorld` and meshes it with `mesher`.
std::unique_ptr<Mesh> meshStructureMask(std::shared_ptr<MemImage> mask,
                                        Eigen::Matrix4d const& matrixFromWorld, MaskMesher const& mesher);

/// A copy of the label map's focused frame for meshing on another thread; null when the label map
/// has no focused frame in memory. GUI thread.
std::shared_ptr<MemImage const> structureFrameCopy(SharedImageSet const& labelMap);

/// Wraps a frame copy in a set posed by `matrixFromWorld` and meshes the voxels holding `labelValue`
/// with `mesher`; the copy is shared, not copied again. Null without frame or mesher.
std::unique_ptr<Mesh> meshStructureFrame(std::shared_ptr<MemImage const> frame,
                                         Eigen::Matrix4d const& matrixFromWorld, int labelValue,
                                         StructureMesher const& mesher);

/// A structure mesher that thresholds the frame into the mask and hands it to `mesher`.
StructureMesher meshThroughMask(MaskMesher mesher);

}  // namespace Kalvenor::Seg
