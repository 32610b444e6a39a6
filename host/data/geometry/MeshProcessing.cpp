/*
 * Merges coinciding vertices, labels connected parts and computes the enclosed volume of triangle
 * meshes. Merging and labelling share one union-find over vertex indices: the first joins vertices
 * by position through hash maps, the second joins the corners of each face. The volume requires a
 * mesh closed by index, so triangles that merely touch must have their vertices merged beforehand.
 * Merging is the one operation that changes the mesh, and it writes back through the setters.
 */
#include "host/data/geometry/MeshProcessing.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"

namespace Kalvenor::MeshProcessing {

namespace {

constexpr char const* kCategory = "Data.Geometry";

/// Union-find over vertex indices; the root of a group is always its smallest index, so the group
/// keeps its first vertex.
class Groups {
public:
    explicit Groups(std::size_t n) : m_parent(n) { std::iota(m_parent.begin(), m_parent.end(), 0); }
    int root(int i) {
        // Each step links the entry to its grandparent, which shortens the path for later calls
        // without recursion.
        while (m_parent[std::size_t(i)] != i)
            i = m_parent[std::size_t(i)] = m_parent[std::size_t(m_parent[std::size_t(i)])];
        return i;
    }
    void join(int a, int b) {
        a = root(a), b = root(b);
        if (a != b) m_parent[std::size_t(std::max(a, b))] = std::min(a, b);
    }

private:
    std::vector<int> m_parent;
};

// Folds the three parts in one after another in unsigned arithmetic, where overflow wraps by
// definition. Colliding hashes are harmless, since the map compares whole keys.
struct CellHash {
    std::size_t operator()(std::array<std::int64_t, 3> const& key) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::int64_t v : key) h = (h ^ std::uint64_t(v)) * 1099511628211ull;
        return std::size_t(h);
    }
};

/// Exact coordinates as a key; -0 and +0 are the same place.
std::array<std::int64_t, 3> exactKey(Eigen::Vector3d const& p) {
    std::array<std::int64_t, 3> key{};
    for (int i = 0; i < 3; ++i) {
        // Adding +0.0 turns -0 into +0; the copied bits would otherwise differ and give two keys.
        double const v = p[i] + 0.0;
        std::memcpy(&key[std::size_t(i)], &v, sizeof v);
    }
    return key;
}

std::array<std::int64_t, 3> cellKey(Eigen::Vector3d const& p, double cell) {
    // Far-away points share the outermost cells; the distance test still decides.
    constexpr double limit = 4.0e18;
    // Rounding down keeps cells equally wide around zero: with cell 0.5, -0.2 falls in cell -1 and
    // 0.2 in cell 0, where a plain cast would put both in 0. The limit lies below the 64-bit
    // maximum of about 9.2e18, so the cast is defined and callers can still step one cell further.
    std::array<std::int64_t, 3> key{};
    for (int i = 0; i < 3; ++i)
        key[std::size_t(i)] = std::int64_t(std::clamp(std::floor(p[i] / cell), -limit, limit));
    return key;
}

void groupExactDuplicates(std::vector<Eigen::Vector3d> const& vertices, Groups& groups) {
    std::unordered_map<std::array<std::int64_t, 3>, int, CellHash> first;
    for (int i = 0; i < int(vertices.size()); ++i) {
        // A vertex with a NaN or infinite coordinate is never joined and stays as it is.
        if (!vertices[std::size_t(i)].allFinite()) continue;
        auto const [entry, inserted] = first.emplace(exactKey(vertices[std::size_t(i)]), i);
        if (!inserted) groups.join(entry->second, i);
    }
}

// Cells are as wide as the tolerance, so a partner within it lies in the same or a neighbouring
// cell. Joins chain: with tolerance 1, vertices at x = 0, 0.8 and 1.6 form one group although its
// ends are 1.6 apart.
void groupWithinTolerance(std::vector<Eigen::Vector3d> const& vertices, double tolerance, Groups& groups) {
    std::unordered_map<std::array<std::int64_t, 3>, std::vector<int>, CellHash> cells;
    for (int i = 0; i < int(vertices.size()); ++i) {
        Eigen::Vector3d const& p = vertices[std::size_t(i)];
        if (!p.allFinite()) continue;
        auto const key = cellKey(p, tolerance);
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    auto const found = cells.find({key[0] + dx, key[1] + dy, key[2] + dz});
                    if (found == cells.end()) continue;
                    for (int j : found->second)
                        if ((vertices[std::size_t(j)] - p).norm() <= tolerance) groups.join(i, j);
                }
        // Entered after the search, so a vertex never meets itself and each pair is tested once.
        cells[key].push_back(i);
    }
}

}  // namespace

int Cleaning::mergeCloseVertices(Mesh* mesh, double tolerance, bool averagePositions) {
    if (!mesh) return 0;
    std::vector<Eigen::Vector3d> const& vertices = mesh->vertices();
    std::size_t const n = vertices.size();
    Groups groups(n);
    // A zero, negative, NaN or infinite tolerance falls back to merging exact duplicates.
    if (tolerance > 0.0 && std::isfinite(tolerance))
        groupWithinTolerance(vertices, tolerance, groups);
    else
        groupExactDuplicates(vertices, groups);

    // New numbering in the order of each group's first vertex.
    std::vector<int> newIndex(n, -1);
    std::vector<Eigen::Vector3d> merged;
    std::vector<int> members;
    std::vector<Eigen::Vector3d> normals;
    bool const hasNormals = mesh->hasNormals();
    for (std::size_t i = 0; i < n; ++i) {
        int const root = groups.root(int(i));
        if (root == int(i)) {
            newIndex[i] = int(merged.size());
            merged.push_back(vertices[i]);
            members.push_back(1);
            if (hasNormals) normals.push_back(mesh->normals()[i]);
        } else {
            // The root is the group's smallest index, so its new number is already set. If vertex
            // 2 of four joins vertex 0, the new numbers are 0, 1, 0, 2.
            int const target = newIndex[std::size_t(root)];
            newIndex[i] = target;
            if (averagePositions) merged[std::size_t(target)] += vertices[i];
            ++members[std::size_t(target)];
            if (hasNormals) normals[std::size_t(target)] += mesh->normals()[i];
        }
    }
    int const removed = int(n - merged.size());
    // With nothing merged the mesh is left untouched, revision included.
    if (removed == 0) return 0;
    if (averagePositions)
        for (std::size_t k = 0; k < merged.size(); ++k) merged[k] /= double(members[k]);
    // Opposite normals can sum to zero; they stay zero rather than being divided by their length.
    for (Eigen::Vector3d& normal : normals)
        if (normal.norm() > 0.0) normal.normalize();

    std::vector<Eigen::Vector3i> faces;
    faces.reserve(mesh->faces().size());
    for (Eigen::Vector3i const& f : mesh->faces()) {
        Eigen::Vector3i const g(newIndex[std::size_t(f[0])], newIndex[std::size_t(f[1])],
                                newIndex[std::size_t(f[2])]);
        // A face whose corners were merged has shrunk to an edge or a point and is dropped.
        if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]) faces.push_back(g);
    }
    // The local vertices reference points into the mesh, so all reading from it must be finished
    // before this call.
    mesh->setGeometry(std::move(merged), std::move(faces));
    // Normals go in second, because their count is checked against the merged vertices and
    // setGeometry() clears the old ones when the count changes.
    if (hasNormals) mesh->setNormals(std::move(normals));
    return removed;
}

int ConnectedComponents::labelConnectedComponents(Mesh const* mesh, std::vector<int>* faceLabels) {
    if (faceLabels) faceLabels->clear();
    if (!mesh) return 0;
    Groups groups(std::size_t(mesh->numberOfVertices()));
    for (Eigen::Vector3i const& f : mesh->faces()) {
        groups.join(f[0], f[1]);
        groups.join(f[1], f[2]);
    }
    std::unordered_map<int, int> partOfRoot;
    for (Eigen::Vector3i const& f : mesh->faces()) {
        // The map's size before insertion is the next free label, so parts are numbered 0, 1, 2 in
        // the order of their first faces. Parts that share a single vertex count as one, and
        // vertices without a face count for nothing.
        auto const [entry, inserted] = partOfRoot.emplace(groups.root(f[0]), int(partOfRoot.size()));
        if (faceLabels) faceLabels->push_back(entry->second);
    }
    return int(partOfRoot.size());
}

double Statistics::computeVolume(Mesh const* mesh) {
    if (!mesh || mesh->numberOfFaces() == 0 || !mesh->isClosed()) {
        KALVENOR_LOG(Log::Warning, kCategory, "No volume: the mesh is missing, empty or not closed");
        // A real result is never negative, so -1 cannot be mistaken for a volume.
        return -1.0;
    }
    Eigen::Matrix4d const toWorld = mesh->matrixToWorld();
    std::vector<Eigen::Vector3d> world;
    world.reserve(mesh->vertices().size());
    for (Eigen::Vector3d const& v : mesh->vertices())
        world.push_back((toWorld * v.homogeneous()).hnormalized());
    // Tetrahedra against a point near the surface rather than the origin, so that a mesh far from
    // the origin does not lose digits to cancellation.
    Eigen::Vector3d const reference = mesh->bounds().center();
    double sixfold = 0.0;
    for (Eigen::Vector3i const& f : mesh->faces()) {
        Eigen::Vector3d const a = world[std::size_t(f[0])] - reference;
        Eigen::Vector3d const b = world[std::size_t(f[1])] - reference;
        Eigen::Vector3d const c = world[std::size_t(f[2])] - reference;
        // Each triple product is six times the signed volume of one tetrahedron; parts outside the
        // surface cancel if all faces are wound the same way. A unit cube sums to 6 or -6, hence
        // the absolute value and the division that give 1.
        sixfold += a.dot(b.cross(c));
    }
    return std::abs(sixfold) / 6.0;
}

}  // namespace Kalvenor::MeshProcessing
