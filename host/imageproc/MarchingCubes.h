#pragma once

#include <memory>

#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class Mesh;

/// Iso-surfaces of volumes as triangle meshes.
namespace MarchingCubes {

/// The surface between the voxels that are inside and those that are outside: with `above` a voxel
/// is inside when its value (channel 0, stored units) is greater than `iso`, otherwise when it is
/// smaller. Where `mask` is given, voxels whose mask value is 0 are outside whatever their value.
/// The mask either has the image's size or, for an image that was padded by one voxel on every
/// side, the size of the unpadded image (it then covers the image without its outer voxel layer,
/// and that layer counts as outside); a mask of any other size is refused with an error log in
/// "ImageProcessing" and no mesh.
///
/// Vertices lie on the edges between neighbouring voxel centres where the linear interpolation of
/// their values meets `iso`, at voxel index times spacing (the centre of the first voxel at the
/// origin), but never closer than a thousandth of the edge to either voxel, so that a voxel whose
/// value equals `iso` does not gather the vertices of all its edges in one point. Each vertex is
/// shared by every triangle that uses it and no two coincide, so a surface that does not reach the
/// volume's border is a closed manifold for any `iso`. Faces turn counter-clockwise seen from
/// outside the object. Faces of a cell on which inside corners lie diagonally keep those corners
/// apart, the same way from both sides, so neighbouring cells always fit together.
///
/// Null when the image is null, has fewer than two voxels along an axis, or has no surface. Cells
/// far from the surface cost one comparison per voxel: rows of voxels are summarised first and
/// runs of cells whose corners all agree are skipped. Runs on all OpenMP threads; the result does
/// not depend on their number.
///
/// `firstIndex` places the image as the block of a larger image that starts at that voxel: vertex
/// positions are those of the larger image (voxel index plus `firstIndex`, times the spacing).
template <typename T>
std::unique_ptr<Mesh> computeIsosurface(TypedImage<T> const* image, float iso, bool above,
                                        TypedImage<unsigned char> const* mask = nullptr,
                                        Eigen::Vector3i const& firstIndex = Eigen::Vector3i::Zero());

/// The surface of the voxels of `labels` whose channel 0 holds `label` and, where `mask` is given
/// (it must have the label map's size), whose mask value is not 0, made from the voxels of the box
/// [first, first + size) only (box voxels beyond the label map are outside). Vertex positions are
/// those of a label map whose voxel 0 is voxel -`shift` of `labels` (`shift` is 1 along each axis for
/// a label map padded by one voxel, else 0). When the box holds every voxel of the label with one
/// voxel to spare around them (where the label map, padded or not, has it), the mesh is exactly
/// `computeIsosurface` of the binary label map (1 for the label, 0 elsewhere; padded by one voxel of
/// 0 along each axis where `shift` is 1) at iso 0.5 with `above`, with the same mask. Work and memory
/// grow with the box and the surface only, not with the label map. Null for a box with fewer than
/// two voxels along an axis, a mask of another size (error log) or no surface.
std::unique_ptr<Mesh> computeLabelSurface(TypedImage<unsigned char> const& labels, unsigned char label,
                                          Eigen::Vector3i const& first, Eigen::Vector3i const& size,
                                          Eigen::Vector3i const& shift,
                                          TypedImage<unsigned char> const* mask = nullptr);

}  // namespace MarchingCubes

}  // namespace Kalvenor
