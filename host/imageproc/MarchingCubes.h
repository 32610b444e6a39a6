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
template <typename T>
std::unique_ptr<Mesh> computeIsosurface(TypedImage<T> const* image, float iso, bool above,
                                        TypedImage<unsigned char> const* mask = nullptr);

}  // namespace MarchingCubes

}  // namespace Kalvenor
