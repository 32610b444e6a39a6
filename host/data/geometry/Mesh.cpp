/*
 * Holds a triangle mesh under two rules: every face index names an existing vertex, and normals
 * are either absent or one per vertex. Setters that replace geometry drop faces that break the
 * first rule and take a fresh revision, by which a change can be noticed. Normals are either
 * handed in or summed from the faces around each vertex. Closedness is judged from vertex indices
 * alone, while the bounds are taken in world space.
 */
#include "host/data/geometry/Mesh.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "host/core/log/Log.h"
#include "host/data/geometry/GeometryRevision.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "Data.Geometry";
}

Mesh::Mesh(std::string name) : m_revision(Geometry::nextRevision()) {
    setName(std::move(name));
}

Mesh::Mesh(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces, std::string name)
    : m_vertices(std::move(vertices)), m_faces(std::move(faces)), m_revision(Geometry::nextRevision()) {
    // The name is set first so that the warning from dropInvalidFaces() can show it.
    setName(std::move(name));
    dropInvalidFaces();
}

// The copy takes a revision of its own, because sharing the source's number would make two meshes
// look like one state.
Mesh::Mesh(Mesh const& other)
    : m_vertices(other.m_vertices),
      m_faces(other.m_faces),
      m_normals(other.m_normals),
      m_revision(Geometry::nextRevision()) {
    copyDataFrom(other);
}

Mesh& Mesh::operator=(Mesh const& other) {
    // Self-assignment changes nothing, so the revision stays as well.
    if (this == &other) return *this;
    m_vertices = other.m_vertices;
    m_faces = other.m_faces;
    m_normals = other.m_normals;
    copyDataFrom(other);
    touch();
    return *this;
}

Mesh::~Mesh() = default;

std::string Mesh::describe() const {
    return fmt::format("mesh '{}' ({} vertices, {} faces)", name(), m_vertices.size(), m_faces.size());
}

void Mesh::touch() {
    m_revision = Geometry::nextRevision();
}

Eigen::Vector3d Mesh::vertex(int index) const {
    if (index < 0 || index >= numberOfVertices()) return Eigen::Vector3d::Zero();
    return m_vertices[std::size_t(index)];
}

void Mesh::setVertex(int index, Eigen::Vector3d const& position) {
    if (index < 0 || index >= numberOfVertices()) return;
    m_vertices[std::size_t(index)] = position;
    touch();
}

Eigen::Vector3i Mesh::face(int index) const {
    if (index < 0 || index >= numberOfFaces()) return Eigen::Vector3i::Zero();
    return m_faces[std::size_t(index)];
}

void Mesh::setGeometry(std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces) {
    // The counts must be compared before the move overwrites the old vertices. Normals that
    // survive are kept as they were, not recomputed for the new positions.
    if (vertices.size() != m_vertices.size()) m_normals.clear();
    m_vertices = std::move(vertices);
    m_faces = std::move(faces);
    dropInvalidFaces();
    touch();
}

void Mesh::setVertices(std::vector<Eigen::Vector3d> vertices) {
    // The faces are moved out and handed back in, so that setGeometry() checks them against the
    // new vertex count.
    std::vector<Eigen::Vector3i> faces = std::move(m_faces);
    setGeometry(std::move(vertices), std::move(faces));
}

void Mesh::setFaces(std::vector<Eigen::Vector3i> faces) {
    m_faces = std::move(faces);
    dropInvalidFaces();
    touch();
}

void Mesh::dropInvalidFaces() {
    int const n = numberOfVertices();
    // Without vertices n is 0, so no index passes and every face is dropped.
    auto const valid = [n](Eigen::Vector3i const& f) {
        return (f.array() >= 0).all() && (f.array() < n).all();
    };
    std::size_t const before = m_faces.size();
    m_faces.erase(std::remove_if(m_faces.begin(), m_faces.end(), [&](auto const& f) { return !valid(f); }),
                  m_faces.end());
    if (m_faces.size() != before)
        KALVENOR_LOG(Log::Warning, kCategory,
                     fmt::format("Mesh '{}': dropped {} faces that name a vertex outside 0..{}", name(),
                                 before - m_faces.size(), n - 1));
}

void Mesh::setNormals(std::vector<Eigen::Vector3d> normals) {
    if (!normals.empty() && normals.size() != m_vertices.size()) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     fmt::format("Mesh '{}': {} normals for {} vertices are not taken", name(),
                                 normals.size(), m_vertices.size()));
        return;
    }
    m_normals = std::move(normals);
    touch();
}

void Mesh::computeVertexNormals(int weighting) {
    std::vector<Eigen::Vector3d> normals(m_vertices.size(), Eigen::Vector3d::Zero());
    for (Eigen::Vector3i const& f : m_faces) {
        // The cross product points along the face normal and is twice the face area long, so one
        // vector serves the unit, area and angle weightings.
        Eigen::Vector3d const cross = (vertex(f[1]) - vertex(f[0])).cross(vertex(f[2]) - vertex(f[0]));
        double const doubleArea = cross.norm();
        // The negated test also skips a face whose area is NaN, which would otherwise spoil the
        // sums of its three vertices.
        if (!(doubleArea > 0.0)) continue;
        for (int corner = 0; corner < 3; ++corner) {
            Eigen::Vector3d const here = vertex(f[corner]);
            Eigen::Vector3d const e1 = vertex(f[(corner + 1) % 3]) - here;
            Eigen::Vector3d const e2 = vertex(f[(corner + 2) % 3]) - here;
            Eigen::Vector3d contribution;
            switch (weighting) {
                case Unweighted:
                    contribution = cross / doubleArea;
                    break;
                case AreaWeighted:
                    contribution = 0.5 * cross;
                    break;
                case AngleWeighted:
                    // atan2 stays accurate for very small and very wide angles, where an arc
                    // cosine would lose digits. A right-angled corner weighs the unit normal by
                    // π/2.
                    contribution = std::atan2(e1.cross(e2).norm(), e1.dot(e2)) * cross / doubleArea;
                    break;
                default: {
                    // The cross product already holds |e1| |e2| sin(angle), so dividing by both
                    // squared lengths leaves sin(angle) / (|e1| |e2|). Edges of 3 and 4 at a right
                    // angle give 12 / 144 = 1/12. A product that underflows to zero adds nothing.
                    double const lengths = e1.squaredNorm() * e2.squaredNorm();
                    contribution =
                        lengths > 0.0 ? Eigen::Vector3d(e1.cross(e2) / lengths) : Eigen::Vector3d::Zero();
                }
            }
            normals[std::size_t(f[corner])] += contribution;
        }
    }
    for (Eigen::Vector3d& n : normals) {
        double const length = n.norm();
        // Contributions can cancel out or overflow; such a vertex gets a zero normal instead of
        // NaN.
        n = length > 0.0 && std::isfinite(length) ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
    }
    m_normals = std::move(normals);
    touch();
}

Eigen::Vector3d Mesh::faceNormal(int index) const {
    if (index < 0 || index >= numberOfFaces()) return Eigen::Vector3d::Zero();
    Eigen::Vector3i const& f = m_faces[std::size_t(index)];
    Eigen::Vector3d const cross = (vertex(f[1]) - vertex(f[0])).cross(vertex(f[2]) - vertex(f[0]));
    double const length = cross.norm();
    return length > 0.0 && std::isfinite(length) ? Eigen::Vector3d(cross / length) : Eigen::Vector3d::Zero();
}

bool Mesh::isClosed() const {
    if (m_faces.empty()) return false;
    std::map<std::pair<int, int>, int> edgeUse;
    for (Eigen::Vector3i const& f : m_faces)
        for (int corner = 0; corner < 3; ++corner) {
            int const a = f[corner], b = f[(corner + 1) % 3];
            // Sorting the two indices gives both directions of an edge the same key. A
            // tetrahedron's 4 faces make 12 entries on 6 edges, each used twice; an edge with one
            // or three faces makes the mesh not closed.
            ++edgeUse[{std::min(a, b), std::max(a, b)}];
        }
    return std::all_of(edgeUse.begin(), edgeUse.end(), [](auto const& entry) { return entry.second == 2; });
}

Geometry::AlignedBox Mesh::bounds() const {
    Eigen::Matrix4d const toWorld = matrixToWorld();
    Geometry::AlignedBox box;
    // Transforming every vertex, rather than the corners of a local box, keeps the box tight when
    // the matrix rotates the mesh.
    for (Eigen::Vector3d const& v : m_vertices) box.extend((toWorld * v.homogeneous()).hnormalized());
    return box;
}

}  // namespace Kalvenor
