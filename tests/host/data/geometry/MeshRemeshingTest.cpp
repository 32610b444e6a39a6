#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <map>

#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/testing/MeshBuilders.h"

using namespace Kalvenor;
using namespace Kalvenor::MeshProcessing;

namespace {

double signedVolume(Mesh const& mesh) {
    double sixfold = 0.0;
    for (Eigen::Vector3i const& f : mesh.faces())
        sixfold += mesh.vertex(f[0]).dot(mesh.vertex(f[1]).cross(mesh.vertex(f[2])));
    return sixfold / 6.0;
}

/// A unit sphere refined from an octahedron by subdivision and projection, faces outwards.
std::unique_ptr<Mesh> sphere(int levels, double radius = 1.0) {
    std::vector<Eigen::Vector3d> vertices = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                             {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    std::vector<Eigen::Vector3i> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                          {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    auto mesh = std::make_unique<Mesh>(vertices, faces);
    Remeshing::subdivide(mesh.get(), levels);
    std::vector<Eigen::Vector3d> round = mesh->vertices();
    for (Eigen::Vector3d& v : round) v = radius * v.normalized();
    mesh->setVertices(round);
    return mesh;
}

/// An open n x n grid in the plane z = 0 with unit spacing, faces towards +z.
std::unique_ptr<Mesh> grid(int n) {
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Eigen::Vector3i> faces;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) vertices.emplace_back(x, y, 0);
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            int const i = y * n + x;
            faces.emplace_back(i, i + 1, i + n + 1);
            faces.emplace_back(i, i + n + 1, i + n);
        }
    return std::make_unique<Mesh>(vertices, faces);
}

double longestEdge(Mesh const& mesh) {
    double longest = 0;
    for (Eigen::Vector3i const& f : mesh.faces())
        for (int i = 0; i < 3; ++i)
            longest = std::max(longest, (mesh.vertex(f[i]) - mesh.vertex(f[(i + 1) % 3])).norm());
    return longest;
}

}  // namespace

// Each level splits every face into four at shared midpoints: the shape, the volume and the
// turning direction stay; normals are computed anew when the mesh had some.
TEST(MeshRemeshing, SubdivisionKeepsTheShape) {
    auto cube = Testing::makeCube({1, 2, 3}, 2.0);
    cube->computeVertexNormals();
    EXPECT_EQ(Remeshing::subdivide(cube.get(), 2), 98 - 8);
    EXPECT_EQ(cube->numberOfFaces(), 12 * 16);
    EXPECT_TRUE(cube->isClosed());
    EXPECT_NEAR(signedVolume(*cube), 8.0, 1e-9);
    EXPECT_NEAR(longestEdge(*cube), 2.0 * std::sqrt(2.0) / 4.0, 1e-12);
    ASSERT_TRUE(cube->hasNormals());
    EXPECT_EQ(int(cube->normals().size()), cube->numberOfVertices());

    EXPECT_EQ(Remeshing::subdivide(cube.get(), 0), 0);
    EXPECT_EQ(Remeshing::subdivide(nullptr, 2), 0);
}

// Taubin smoothing evens out noise without shrinking; the Laplacian filter shrinks. Border
// vertices of an open surface stay put.
TEST(MeshRemeshing, SmoothingEvensOutNoise) {
    auto noisy = sphere(4, 10.0);
    std::vector<Eigen::Vector3d> vertices = noisy->vertices();
    for (std::size_t i = 0; i < vertices.size(); ++i)
        vertices[i] *= 1.0 + 0.03 * (int((i * 7919) % 11) - 5) / 5.0;
    noisy->setVertices(vertices);
    auto roughness = [](Mesh const& mesh) {
        double sum = 0;
        for (Eigen::Vector3d const& v : mesh.vertices()) sum += std::abs(v.norm() - 10.0);
        return sum / mesh.numberOfVertices();
    };
    Mesh taubin(*noisy), laplacian(*noisy);
    Remeshing::smooth(&taubin, 5, Remeshing::Taubin);
    Remeshing::smooth(&laplacian, 5, Remeshing::Laplacian);
    EXPECT_LT(roughness(taubin), 0.5 * roughness(*noisy));
    double const volume = signedVolume(*noisy);
    EXPECT_NEAR(signedVolume(taubin) / volume, 1.0, 0.02);
    EXPECT_LT(signedVolume(laplacian) / volume, signedVolume(taubin) / volume - 0.02);

    auto open = grid(6);
    std::vector<Eigen::Vector3d> bumped = open->vertices();
    bumped[14].z() = 3.0;  // an inner vertex
    open->setVertices(bumped);
    Remeshing::smooth(open.get(), 3, Remeshing::Taubin);
    EXPECT_LT(open->vertex(14).z(), 2.0);
    for (int border : {0, 3, 5, 12, 30, 35}) EXPECT_EQ(open->vertex(border), bumped[std::size_t(border)]);
}

// Collapsing short edges coarsens a sphere to about the asked length, keeping it closed, its
// volume and its turning direction.
TEST(MeshRemeshing, SimplificationCoarsensToTheEdgeLength) {
    auto fine = sphere(5, 10.0);  // edges about 0.5 long
    double const volume = signedVolume(*fine);
    Remeshing::SimplificationSettings settings;
    settings.minEdgeLength = 2.0;
    settings.maxEdgeLength = 2.0;
    int const before = fine->numberOfVertices();
    int const removed = Remeshing::simplify(fine.get(), settings, {});
    EXPECT_EQ(before - removed, fine->numberOfVertices());
    EXPECT_LT(fine->numberOfVertices(), before / 4);
    EXPECT_TRUE(fine->isClosed());
    EXPECT_LE(longestEdge(*fine), 2.0 + 1e-9);
    EXPECT_NEAR(signedVolume(*fine) / volume, 1.0, 0.05);
}

// Locked vertices, the border (when kept) and the error bound hold vertices in place.
TEST(MeshRemeshing, SimplificationRespectsWhatMustStay) {
    Remeshing::SimplificationSettings settings;
    settings.minEdgeLength = 2.5;
    settings.maxEdgeLength = 4.0;

    auto flat = grid(8);
    settings.keepBoundary = true;
    Remeshing::simplify(flat.get(), settings, {27});
    std::map<std::pair<int, int>, int> positions;
    for (Eigen::Vector3d const& v : flat->vertices()) ++positions[{int(v.x()), int(v.y())}];
    for (int i = 0; i < 8; ++i)
        for (auto const& corner : {std::pair{i, 0}, std::pair{i, 7}, std::pair{0, i}, std::pair{7, i}})
            EXPECT_EQ(positions.count(corner), 1u) << corner.first << ", " << corner.second;
    EXPECT_EQ(positions.count({3, 3}), 1u);  // vertex 27 of the 8 x 8 grid
    EXPECT_LT(flat->numberOfVertices(), 64);
    for (Eigen::Vector3d const& v : flat->vertices()) EXPECT_EQ(v.z(), 0.0);

    // On a curved surface a tiny error bound allows no collapse at all.
    auto round = sphere(3, 10.0);
    settings.keepBoundary = false;
    settings.maxError = 1e-9;
    EXPECT_EQ(Remeshing::simplify(round.get(), settings, {}), 0);
}
