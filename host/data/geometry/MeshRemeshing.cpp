// MeshProcessing::Remeshing: resolution and smoothness changes of triangle meshes.
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"

namespace Kalvenor::MeshProcessing::Remeshing {

namespace {

/// Puts new geometry into the mesh and brings its normals up to date when it had some.
void store(Mesh& mesh, std::vector<Eigen::Vector3d> vertices, std::vector<Eigen::Vector3i> faces) {
    // Asked before setGeometry, so that the answer is about the old geometry and not the new one.
    bool const hadNormals = mesh.hasNormals();
    mesh.setGeometry(std::move(vertices), std::move(faces));
    if (hadNormals) mesh.computeVertexNormals();
}

/// Sorted neighbours of every vertex and whether it lies on the border (an edge with one face).
struct Adjacency {
    std::vector<std::vector<int>> neighbours;
    std::vector<bool> border;
};

// Counts the uses of each undirected edge while collecting neighbours in both directions. An inner
// edge enters the same neighbour once per face, which the sort and unique step reduces to one.
// Edges with three or more faces do not count as border.
Adjacency adjacencyOf(std::vector<Eigen::Vector3i> const& faces, std::size_t vertexCount) {
    std::unordered_map<std::uint64_t, int> edgeUse;
    auto key = [](int a, int b) {
        // The smaller index goes into the upper 32 bits, so both directions of an edge give one
        // key: (5, 2) and (2, 5) both become 2 * 2^32 + 5.
        return std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint32_t(std::max(a, b));
    };
    Adjacency adjacency;
    adjacency.neighbours.resize(vertexCount);
    adjacency.border.assign(vertexCount, false);
    for (Eigen::Vector3i const& f : faces)
        for (int i = 0; i < 3; ++i) {
            int const a = f[i], b = f[(i + 1) % 3];
            ++edgeUse[key(a, b)];
            adjacency.neighbours[std::size_t(a)].push_back(b);
            adjacency.neighbours[std::size_t(b)].push_back(a);
        }
    for (auto& list : adjacency.neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    for (auto const& [edge, uses] : edgeUse)
        if (uses == 1) {
            adjacency.border[std::size_t(edge >> 32)] = true;
            adjacency.border[std::size_t(edge & 0xffffffffu)] = true;
        }
    return adjacency;
}

/// The edge-collapse simplifier. Faces are kept in place and marked dead; every vertex knows the
/// faces around it.
class Simplifier {
public:
    // Works on copies of the mesh's geometry. The face lists must be complete before the last
    // loop, because onSharpEdge reads them.
    Simplifier(Mesh const& mesh, SimplificationSettings const& settings, std::vector<int> const& locked)
        : m_settings(settings),
          m_vertices(mesh.vertices()),
          m_faces(mesh.faces()),
          m_faceAlive(m_faces.size(), true),
          m_vertexFaces(m_vertices.size()),
          m_fixed(m_vertices.size(), false),
          m_quadrics(m_vertices.size(), Eigen::Matrix4d::Zero()),
          m_stamp(m_vertices.size(), 0) {
        for (int v : locked)
            if (v >= 0 && std::size_t(v) < m_fixed.size()) m_fixed[std::size_t(v)] = true;
        for (std::size_t f = 0; f < m_faces.size(); ++f) {
            for (int i = 0; i < 3; ++i) m_vertexFaces[std::size_t(m_faces[f][i])].push_back(int(f));
            Eigen::Vector3d const n = faceNormal(int(f));
            // For a unit normal n, the plane (n, d) gives the signed distance of a point p as n·p
            // + d, so pᵀ (plane planeᵀ) p is its square, and adding such matrices adds squared
            // distances. A face without area has a zero normal and adds nothing.
            Eigen::Vector4d const plane(n.x(), n.y(), n.z(), -n.dot(m_vertices[std::size_t(m_faces[f][0])]));
            for (int i = 0; i < 3; ++i) m_quadrics[std::size_t(m_faces[f][i])] += plane * plane.transpose();
        }
        Adjacency const adjacency = adjacencyOf(m_faces, m_vertices.size());
        for (std::size_t v = 0; v < m_vertices.size(); ++v) {
            if (settings.keepBoundary && adjacency.border[v]) m_fixed[v] = true;
            if (settings.keepSharpEdges && onSharpEdge(int(v), adjacency.neighbours[v])) m_fixed[v] = true;
        }
    }

    /// Runs the collapses and writes the result into `mesh`; returns the number of vertices removed.
    int run(Mesh& mesh) {
        struct Candidate {
            double length;
            int a, b;
            unsigned stampA, stampB;
            bool operator<(Candidate const& other) const { return length > other.length; }  // shortest first
        };
        std::priority_queue<Candidate> queue;
        // Queues an edge only when it is strictly shorter than the limit, so a minEdgeLength of 0
        // queues nothing. The stamps record the state of both ends at this moment for the
        // comparison in the loop below.
        auto push = [&](int a, int b) {
            double const length = (m_vertices[std::size_t(a)] - m_vertices[std::size_t(b)]).norm();
            if (length < m_settings.minEdgeLength)
                queue.push({length, a, b, m_stamp[std::size_t(a)], m_stamp[std::size_t(b)]});
        };
        // Both faces of an inner edge push it; the second entry is skipped or rejected like the first.
        for (Eigen::Vector3i const& f : m_faces)
            for (int i = 0; i < 3; ++i) push(std::min(f[i], f[(i + 1) % 3]), std::max(f[i], f[(i + 1) % 3]));

        std::vector<bool> removed(m_vertices.size(), false);
        int removedCount = 0;
        while (!queue.empty()) {
            Candidate const c = queue.top();
            queue.pop();
            // A dropped vertex keeps its stamp, so the stamp test below would not catch its old
            // entries.
            if (removed[std::size_t(c.a)] || removed[std::size_t(c.b)]) continue;
            // An entry for (3, 7) queued at stamps 0 and 0 is skipped once vertex 3 stands at 1;
            // the edge was then queued anew if it was still short enough.
            if (c.stampA != m_stamp[std::size_t(c.a)] || c.stampB != m_stamp[std::size_t(c.b)]) continue;
            int keep = c.a, drop = c.b;
            // A fixed vertex has to be the one that is kept. If both ends are fixed, drop is still
            // fixed after the swap and the edge is left alone.
            if (m_fixed[std::size_t(drop)]) std::swap(keep, drop);
            if (m_fixed[std::size_t(drop)]) continue;
            Eigen::Vector3d const target =
                m_fixed[std::size_t(keep)]
                    ? m_vertices[std::size_t(keep)]
                    : 0.5 * (m_vertices[std::size_t(keep)] + m_vertices[std::size_t(drop)]);
            // A refused edge leaves the queue and returns only when a later collapse keeps one of
            // its ends.
            if (!collapsible(keep, drop, target)) continue;
            collapse(keep, drop, target);
            removed[std::size_t(drop)] = true;
            ++removedCount;
            // The stamp rises before the pushes, so that the new entries carry the new value while
            // older ones of this vertex turn stale. Their lengths start from the position that
            // collapse has just stored.
            ++m_stamp[std::size_t(keep)];
            for (int n : neighbours(keep)) push(std::min(keep, n), std::max(keep, n));
        }
        compact(mesh, removed);
        return removedCount;
    }

private:
    Eigen::Vector3d faceNormal(int f) const {
        Eigen::Vector3i const& face = m_faces[std::size_t(f)];
        Eigen::Vector3d const n =
            (m_vertices[std::size_t(face[1])] - m_vertices[std::size_t(face[0])])
                .cross(m_vertices[std::size_t(face[2])] - m_vertices[std::size_t(face[0])]);
        double const length = n.norm();
        return length > 0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
    }

    // Rebuilt from the living faces on each call, since collapses rewrite them. The result is
    // sorted and free of duplicates, as set_intersection and the comparison in collapsible need
    // it.
    std::vector<int> neighbours(int v) const {
        std::vector<int> result;
        for (int f : m_vertexFaces[std::size_t(v)]) {
            if (!m_faceAlive[std::size_t(f)]) continue;
            for (int i = 0; i < 3; ++i)
                if (m_faces[std::size_t(f)][i] != v) result.push_back(m_faces[std::size_t(f)][i]);
        }
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    }

    // Gathers the normals of the faces at each edge from v and compares them when there are
    // exactly two, so border edges do not count as sharp. Normals 90 degrees apart have the dot
    // product 0, below the limit of 0.5, and make the edge sharp. It does not check m_faceAlive,
    // because the constructor calls it while all faces are alive.
    bool onSharpEdge(int v, std::vector<int> const& around) const {
        double const cosLimit = std::cos(60.0 * M_PI / 180.0);
        for (int n : around) {
            std::vector<Eigen::Vector3d> normals;
            for (int f : m_vertexFaces[std::size_t(v)])
                if ((m_faces[std::size_t(f)].array() == n).any()) normals.push_back(faceNormal(f));
            if (normals.size() == 2 && normals[0].dot(normals[1]) < cosLimit) return true;
        }
        return false;
    }

    /// The link condition (the two ends share exactly the vertices opposite the edge), no face
    /// folding over or collapsing to a sliver, no edge longer than allowed, and the error bound.
    bool collapsible(int keep, int drop, Eigen::Vector3d const& target) const {
        std::vector<int> const aroundKeep = neighbours(keep), aroundDrop = neighbours(drop);
        std::vector<int> common;
        std::set_intersection(aroundKeep.begin(), aroundKeep.end(), aroundDrop.begin(), aroundDrop.end(),
                              std::back_inserter(common));
        std::vector<int> opposite;
        for (int f : m_vertexFaces[std::size_t(keep)]) {
            Eigen::Vector3i const& face = m_faces[std::size_t(f)];
            if (!m_faceAlive[std::size_t(f)] || !(face.array() == drop).any()) continue;
            for (int i = 0; i < 3; ++i)
                if (face[i] != keep && face[i] != drop) opposite.push_back(face[i]);
        }
        std::sort(opposite.begin(), opposite.end());
        // An inner edge with faces towards c and d has the opposite set {c, d}. If both ends also
        // neighbour e, common is {c, d, e}, and a collapse would fuse the two edges to e with no
        // face between them. Two faces on the same three vertices list their corner twice and are
        // refused as well.
        if (common != opposite || opposite.empty()) return false;

        for (int v : {keep, drop}) {
            for (int f : m_vertexFaces[std::size_t(v)]) {
                Eigen::Vector3i face = m_faces[std::size_t(f)];
                // Faces that hold both ends vanish in the collapse, so only the remaining ones are
                // tested, with v moved to the target.
                if (!m_faceAlive[std::size_t(f)] ||
                    ((face.array() == keep).any() && (face.array() == drop).any()))
                    continue;
                Eigen::Vector3d const before = faceNormal(f);
                std::array<Eigen::Vector3d, 3> corners;
                for (int i = 0; i < 3; ++i)
                    corners[std::size_t(i)] = face[i] == v ? target : m_vertices[std::size_t(face[i])];
                Eigen::Vector3d const after = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
                double const area = after.norm();
                // The value in area is twice the triangle's area, used only to detect zero and to
                // normalise. The limit 0.2 lets a face turn by up to about 78 degrees. A face that
                // had no area before has a zero normal, yields 0 and blocks the collapse.
                if (area <= 0 || before.dot(after / area) < 0.2) return false;
                // Edges at the kept end are measured even when it is fixed, so one that is already
                // too long blocks the collapse.
                for (int i = 0; i < 3; ++i)
                    if (face[i] != v &&
                        (target - m_vertices[std::size_t(face[i])]).norm() > m_settings.maxEdgeLength)
                        return false;
            }
        }
        if (std::isfinite(m_settings.maxError)) {
            Eigen::Matrix4d const q = m_quadrics[std::size_t(keep)] + m_quadrics[std::size_t(drop)];
            Eigen::Vector4d const p = target.homogeneous();
            // A target 0.3 away from the common plane of two summed faces gives sqrt(2 * 0.09),
            // about 0.42. A face touching both ends is in both quadrics and counts twice. Rounding
            // can make the sum slightly negative, hence the max before the root.
            if (std::sqrt(std::max(0.0, p.dot(q * p))) > m_settings.maxError) return false;
        }
        return true;
    }

    // Faces with both ends die; the others around drop are rewritten to keep and join its list.
    // Only the lists of these two vertices are tidied: the third corner of a dead face still lists
    // it, which is why readers of m_vertexFaces test m_faceAlive.
    void collapse(int keep, int drop, Eigen::Vector3d const& target) {
        for (int f : m_vertexFaces[std::size_t(drop)]) {
            if (!m_faceAlive[std::size_t(f)]) continue;
            Eigen::Vector3i& face = m_faces[std::size_t(f)];
            if ((face.array() == keep).any()) {
                m_faceAlive[std::size_t(f)] = false;
                continue;
            }
            for (int i = 0; i < 3; ++i)
                if (face[i] == drop) face[i] = keep;
            m_vertexFaces[std::size_t(keep)].push_back(f);
        }
        m_vertexFaces[std::size_t(drop)].clear();
        auto& around = m_vertexFaces[std::size_t(keep)];
        around.erase(
            std::remove_if(around.begin(), around.end(), [&](int f) { return !m_faceAlive[std::size_t(f)]; }),
            around.end());
        m_vertices[std::size_t(keep)] = target;
        // The sum carries the planes of the original faces along, so later errors are measured
        // against the starting surface and not against the already simplified one.
        m_quadrics[std::size_t(keep)] += m_quadrics[std::size_t(drop)];
    }

    // Renumbers the surviving vertices in their old order: of vertices 0 to 4 with 2 removed, 3
    // and 4 become 2 and 3. Vertices without a living face go too, even locked ones.
    void compact(Mesh& mesh, std::vector<bool> const& removed) {
        std::vector<int> number(m_vertices.size(), -1);
        std::vector<bool> used(m_vertices.size(), false);
        for (std::size_t f = 0; f < m_faces.size(); ++f)
            if (m_faceAlive[f])
                for (int i = 0; i < 3; ++i) used[std::size_t(m_faces[f][i])] = true;
        std::vector<Eigen::Vector3d> vertices;
        for (std::size_t v = 0; v < m_vertices.size(); ++v) {
            if (removed[v] || !used[v]) continue;
            number[v] = int(vertices.size());
            vertices.push_back(m_vertices[v]);
        }
        std::vector<Eigen::Vector3i> faces;
        for (std::size_t f = 0; f < m_faces.size(); ++f)
            if (m_faceAlive[f])
                faces.emplace_back(number[std::size_t(m_faces[f][0])], number[std::size_t(m_faces[f][1])],
                                   number[std::size_t(m_faces[f][2])]);
        store(mesh, std::move(vertices), std::move(faces));
    }

    // Members are initialised in this order, and the later ones take their sizes from m_vertices
    // and m_faces, which therefore have to stay ahead of them.
    SimplificationSettings m_settings;
    std::vector<Eigen::Vector3d> m_vertices;
    std::vector<Eigen::Vector3i> m_faces;
    std::vector<bool> m_faceAlive;
    std::vector<std::vector<int>> m_vertexFaces;
    std::vector<bool> m_fixed;
    std::vector<Eigen::Matrix4d> m_quadrics;
    std::vector<unsigned> m_stamp;  ///< changes when a vertex moves, so that stale queue entries are skipped
};

}  // namespace

int simplify(Mesh* mesh, SimplificationSettings const& settings, std::vector<int> const& lockedVertices) {
    if (!mesh || mesh->numberOfFaces() == 0) return 0;
    int const before = mesh->numberOfVertices();
    Simplifier(*mesh, settings, lockedVertices).run(*mesh);
    // Counts the unused vertices dropped by compact as well, so it can exceed the result of run:
    // 10 collapses and 3 unused vertices give 13.
    return before - mesh->numberOfVertices();
}

int subdivide(Mesh* mesh, int levels) {
    if (!mesh || levels <= 0 || mesh->numberOfFaces() == 0) return 0;
    int const before = mesh->numberOfVertices();
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    std::vector<Eigen::Vector3i> faces = mesh->faces();
    for (int level = 0; level < levels; ++level) {
        // Keyed by edge, so that faces sharing an edge also share its midpoint; separate midpoints
        // would open the surface there. A tetrahedron with 4 vertices and 6 edges grows to 10
        // vertices and 16 faces in one level.
        std::unordered_map<std::uint64_t, int> midpoints;
        auto midpoint = [&](int a, int b) {
            std::uint64_t const key =
                std::uint64_t(std::uint32_t(std::min(a, b))) << 32 | std::uint32_t(std::max(a, b));
            // The index is that of the next vertex to be appended, so the push has to follow at
            // once when the edge is new.
            auto [entry, added] = midpoints.emplace(key, int(vertices.size()));
            if (added) vertices.push_back(0.5 * (vertices[std::size_t(a)] + vertices[std::size_t(b)]));
            return entry->second;
        };
        std::vector<Eigen::Vector3i> finer;
        finer.reserve(faces.size() * 4);
        for (Eigen::Vector3i const& f : faces) {
            int const ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            // All four faces run in the turning direction of f: three at its corners, then the
            // middle one.
            finer.emplace_back(f[0], ab, ca);
            finer.emplace_back(ab, f[1], bc);
            finer.emplace_back(ca, bc, f[2]);
            finer.emplace_back(ab, bc, ca);
        }
        faces = std::move(finer);
    }
    store(*mesh, std::move(vertices), std::move(faces));
    return mesh->numberOfVertices() - before;
}

void smooth(Mesh* mesh, int iterations, int mode) {
    if (!mesh || iterations <= 0 || mesh->numberOfFaces() == 0) return;
    // Smoothing moves vertices but leaves the faces alone, so one adjacency serves all passes.
    Adjacency const adjacency = adjacencyOf(mesh->faces(), mesh->vertices().size());
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    auto step = [&](double factor) {
        // Results go into a copy, so that each mean reads positions from before the step and the
        // outcome does not depend on vertex order.
        std::vector<Eigen::Vector3d> moved = vertices;
        for (std::size_t v = 0; v < vertices.size(); ++v) {
            auto const& around = adjacency.neighbours[v];
            if (adjacency.border[v] || around.empty()) continue;
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (int n : around) mean += vertices[std::size_t(n)];
            mean /= double(around.size());
            // With factor 0.5 a vertex at 0 whose neighbours average 2 moves to 1; a negative
            // factor pushes it away from the mean instead.
            moved[v] = vertices[v] + factor * (mean - vertices[v]);
        }
        vertices = std::move(moved);
    };
    for (int i = 0; i < iterations; ++i) {
        step(0.5);
        if (mode != Laplacian) step(-0.53);
    }
    bool const hadNormals = mesh->hasNormals();
    mesh->setVertices(std::move(vertices));
    if (hadNormals) mesh->computeVertexNormals();
}

}  // namespace Kalvenor::MeshProcessing::Remeshing
