/*
 * Closes the open borders of a triangle mesh by adding one centroid vertex and a fan of faces per
 * border loop. compute() validates the mesh and the operation, picks the given mesh or a copy as
 * target and runs closeHoles only if the target is not closed yet. The result stays in the given
 * mesh or waits in m_output for takeOutput.
 */
#include "host/imageproc/MeshProcessingAlgorithm.h"

#include <map>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"

namespace Kalvenor {

namespace {

/// Caps every border loop with a fan around its centroid. A border edge is one that a single face
/// uses; the cap runs along it in the opposite direction, so the cap turns like its neighbours.
void closeHoles(Mesh& mesh) {
    // Keyed by the smaller index first, so both directions of an edge count as one.
    std::map<std::pair<int, int>, int> uses;
    for (Eigen::Vector3i const& face : mesh.faces())
        for (int k = 0; k < 3; ++k) {
            int const a = face[k], b = face[(k + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    // Border edges reversed: from the face's second corner to its first.
    std::multimap<int, int> next;
    // A multimap, because a vertex where two holes touch starts more than one border edge.
    for (Eigen::Vector3i const& face : mesh.faces())
        for (int k = 0; k < 3; ++k) {
            int const a = face[k], b = face[(k + 1) % 3];
            if (uses[{std::min(a, b), std::max(a, b)}] == 1) next.emplace(b, a);
        }
    std::vector<Eigen::Vector3d> vertices = mesh.vertices();
    std::vector<Eigen::Vector3i> faces = mesh.faces();
    // Each pass removes at least the edge it starts from, so the loop ends. The lone face (0, 1,
    // 2) gives the loop 0, 2, 1 and, with centroid vertex 3, the faces (0, 2, 3), (2, 1, 3) and
    // (1, 0, 3).
    while (!next.empty()) {
        int const start = next.begin()->first;
        std::vector<int> loop{start};
        int current = start;
        for (;;) {
            auto edge = next.find(current);
            if (edge == next.end()) break;
            current = edge->second;
            next.erase(edge);
            if (current == start) break;
            loop.push_back(current);
        }
        if (loop.size() < 3 && current != start) continue;
        Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
        for (int v : loop) centroid += vertices[std::size_t(v)];
        centroid /= double(loop.size());
        int const centre = int(vertices.size());
        vertices.push_back(centroid);
        for (std::size_t i = 0; i < loop.size(); ++i)
            faces.emplace_back(loop[i], loop[(i + 1) % loop.size()], centre);
    }
    // Read before the geometry is replaced; recomputing gives the new centroid vertices normals as
    // well.
    bool const hadNormals = mesh.hasNormals();
    mesh.setGeometry(std::move(vertices), std::move(faces));
    if (hadNormals) mesh.computeVertexNormals();
}

}  // namespace

MeshProcessingAlgorithm::MeshProcessingAlgorithm(Mesh* mesh) : m_mesh(mesh) {}

// Defined here, where Mesh is a complete type, as the unique_ptr member requires.
MeshProcessingAlgorithm::~MeshProcessingAlgorithm() = default;

void MeshProcessingAlgorithm::compute() {
    m_output.reset();
    if (!m_mesh) {
        KALVENOR_LOG(Log::Error, "MeshProcessing", "No mesh to process");
        setStatus(3);
        return;
    }
    if (operation.value() != CloseHoles) {
        KALVENOR_LOG(Log::Error, "MeshProcessing",
                     "Unknown mesh operation " + std::to_string(operation.value()));
        setStatus(2);
        return;
    }
    Mesh* target = m_mesh;
    // The copy is made even when the mesh is already closed, so takeOutput still has a mesh to
    // hand out.
    if (!inPlace.value()) {
        m_output = std::make_unique<Mesh>(*m_mesh);
        target = m_output.get();
    }
    if (!target->isClosed()) closeHoles(*target);
    setStatus(0);
}

OwningDataList MeshProcessingAlgorithm::takeOutput() {
    OwningDataList output;
    // Moves the mesh out, so a second call returns an empty list, as does a run in place.
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
