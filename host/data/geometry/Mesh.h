#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "host/data/geometry/AlignedBox.h"
#include "host/data/model/Data.h"

namespace Kalvenor {

/// A triangle mesh, the data model's surface item (kind 5).
///
/// Vertices are in the mesh's own frame; `matrixToWorld()` places them in the world (millimetres),
/// `matrix()` is the inverse as for every data item (identity by default, so vertices are world
/// points). Faces are triples of vertex indices, counter-clockwise seen from outside, so that face
/// normals point outwards. Vertex normals are optional: either none or one per vertex.
///
/// Faces that name a vertex the mesh does not have are never kept: setters drop them with a
/// warning. Index arguments out of range are ignored (reads give zero vectors).
class Mesh : public Data {
public:
    /// How `computeVertexNormals` weighs the faces around a vertex.
    enum NormalWeighting : int {
        /// Each face's unit normal counts once.
        Unweighted = 0,
        /// Face normals weighted by the face area.
        AreaWeighted = 1,
        /// Face normals weighted by the face's angle at the vertex.
        AngleWeighted = 2,
        /// Weighted by sin(angle) / (|e1| |e2|) of the two edges at the vertex (Max's weights),
        /// which gives exact normals for vertices of a sphere and suits marching-cubes surfaces.
        SphereWeighted = 3,
    };

    explicit Mesh(std::string name = {});
    Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces, std::string name = {});
    /// A deep copy: geometry, normals, name, modality, matrix and components.
    Mesh(Mesh const& other);
    Mesh& operator=(Mesh const& other);
    ~Mesh() override;

    int kind() const override { return MeshKind; }
    std::string describe() const override;

    int numberOfVertices() const { return int(m_vertices.size()); }
    int numberOfFaces() const { return int(m_faces.size()); }

    std::vector<Eigen::Vector3d> const& vertices() const { return m_vertices; }
    Eigen::Vector3d vertex(int index) const;
    void setVertex(int index, Eigen::Vector3d const& position);
    std::vector<Eigen::Vector3i> const& faces() const { return m_faces; }
    Eigen::Vector3i face(int index) const;

    /// Replaces vertices and faces together. Normals are dropped unless the vertex count stays.
    void setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces);
    /// Replaces the vertices; faces that no longer fit are dropped, normals unless the count stays.
    void setVertices(std::vector<Eigen::Vector3d> vertices);
    void setFaces(std::vector<Eigen::Vector3i> faces);

    /// One normal per vertex, or none.
    std::vector<Eigen::Vector3d> const& normals() const { return m_normals; }
    bool hasNormals() const { return !m_normals.empty(); }
    /// Takes one normal per vertex; another count is refused with a warning (an empty list
    /// removes the normals).
    void setNormals(std::vector<Eigen::Vector3d> normals);
    /// Unit vertex normals from the faces around each vertex (`NormalWeighting`; other values act
    /// as `SphereWeighted`). Vertices without a non-degenerate face get a zero normal.
    void computeVertexNormals(int weighting = SphereWeighted);

    /// The unit normal of a face, zero for a degenerate face or a bad index.
    Eigen::Vector3d faceNormal(int face) const;

    /// Whether the surface has no border: every edge belongs to exactly two faces (and there is at
    /// least one face). Counted on vertex indices, so coincident but unmerged vertices make a
    /// border (see `MeshProcessing::Cleaning::mergeCloseVertices`).
    bool isClosed() const;

    /// The box of the vertices in world coordinates.
    Geometry::AlignedBox bounds() const;

    /// Changes whenever the geometry or the normals change (unique over all meshes of the process).
    std::uint64_t revision() const { return m_revision; }

private:
    /// Drops faces with an index outside the vertices, with one warning.
    void dropInvalidFaces();
    void touch();

    std::vector<Eigen::Vector3d> m_vertices;
    std::vector<Eigen::Vector3i> m_faces;
    std::vector<Eigen::Vector3d> m_normals;
    std::uint64_t m_revision = 0;
};

}  // namespace Kalvenor
