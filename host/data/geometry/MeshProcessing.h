#pragma once

#include <vector>

namespace Kalvenor {

class Mesh;

/// Operations on triangle meshes. Null meshes are accepted and do nothing (results as stated).
namespace MeshProcessing {

namespace Cleaning {

/// Merges vertices that lie within `tolerance` of each other (0 or less: only vertices with equal
/// coordinates), transitively, keeping the first vertex of each group at its place or, with
/// `averagePositions`, moving it to the group's mean. Faces are renumbered and faces that lose a
/// corner by the merge are removed; normals of a group are averaged. Vertices with a non-finite
/// coordinate are never merged. Returns the number of vertices removed.
int mergeCloseVertices(Mesh* mesh, double tolerance, bool averagePositions = false);

}  // namespace Cleaning

namespace ConnectedComponents {

/// The number of connected parts of the surface: faces that share a vertex index belong to the
/// same part (vertices no face uses belong to none). With `faceLabels`, every face gets the number
/// of its part, parts numbered 0, 1, ... in the order of their first face. 0 for a null mesh.
int labelConnectedComponents(Mesh const* mesh, std::vector<int>* faceLabels = nullptr);

}  // namespace ConnectedComponents

namespace Statistics {

/// The volume the closed surface encloses, in cubic world units (millimetres cubed): the
/// divergence-theorem sum over the faces, taken through the mesh's matrix to the world. Parts
/// inside parts (a hollow shell with inward faces) are subtracted as their orientation says. -1,
/// with a warning, for a null, empty or not closed mesh (`Mesh::isClosed`).
double computeVolume(Mesh const* mesh);

}  // namespace Statistics

}  // namespace MeshProcessing

}  // namespace Kalvenor
