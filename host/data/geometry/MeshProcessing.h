#pragma once

#include <limits>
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

/// Changes of a surface's resolution and smoothness. Each keeps the faces' turning direction; a mesh
/// that had vertex normals gets them computed anew (`Mesh::computeVertexNormals`).
namespace Remeshing {

/// How `simplify` coarsens a surface by collapsing edges.
struct SimplificationSettings {
    /// Edges shorter than this (in the mesh's units) are collapsed, shortest first, to their middle.
    double minEdgeLength = 0.0;
    /// A collapse that would leave an edge longer than this is not made.
    double maxEdgeLength = std::numeric_limits<double>::infinity();
    /// Vertices on the border of an open surface are neither moved nor removed.
    bool keepBoundary = false;
    /// Vertices on sharp edges (faces meeting at more than 60 degrees) are neither moved nor removed.
    bool keepSharpEdges = false;
    /// A collapse whose new vertex lies farther than this from the planes of the faces it replaces
    /// (root of the summed squared distances) is not made.
    double maxError = std::numeric_limits<double>::infinity();
};

/// Collapses short edges as `settings` allow, never one that would fold a face over, make a face
/// degenerate, or join two parts of the surface that only meet at that edge (the surface stays a
/// manifold where it was one). The vertices listed in `lockedVertices` stay where they are. Returns
/// the number of vertices removed; unused vertices are dropped and the rest renumbered in order.
int simplify(Mesh* mesh, SimplificationSettings const& settings, std::vector<int> const& lockedVertices);

/// Splits every face into four at its edge midpoints, `levels` times (0 or less: no change), so
/// that edges halve in length per level while the shape stays the same. Vertices keep their
/// numbers; the new ones follow. Returns the number of vertices added.
int subdivide(Mesh* mesh, int levels);

/// How `smooth` moves each vertex towards the mean of its neighbours.
enum SmoothingMode : int {
    /// Taubin's two-step filter (lambda 0.5, mu -0.53): smooths without shrinking the surface.
    Taubin = 0,
    /// One step to halfway towards the neighbours' mean: smooths and shrinks.
    Laplacian = 1,
};

/// `iterations` passes of the `mode` filter (0 or less: no change; an unknown mode smooths as
/// Taubin). Vertices on the border of an open surface stay where they are.
void smooth(Mesh* mesh, int iterations, int mode);

}  // namespace Remeshing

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
