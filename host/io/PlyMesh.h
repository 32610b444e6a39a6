#pragma once

#include <string>

namespace Kalvenor {

class Mesh;

/// Meshes as binary PLY files ("format binary_little_endian 1.0"), the surface format every mesh
/// tool reads.
///
/// Layout: a comment with the mesh's name (control characters replaced by spaces), "element vertex
/// N" with double properties x, y, z and, when the mesh has normals, nx, ny, nz; "element face M"
/// with "property list uchar int vertex_indices" (three indices per face). Positions and normals are
/// written in world coordinates (through `matrixToWorld()`), so the file needs no matrix.
class PlyMesh {
public:
    /// Writes through a temporary file renamed into place; false, with a log line in "IO.Geometry",
    /// when the file cannot be written (an existing file is then left as it was).
    static bool save(Mesh const& mesh, std::string const& path);
};

}  // namespace Kalvenor
