/*
 * Runs the mesh algorithms on small cubes whose volumes, part counts and vertex counts are known
 * by hand. Volume and merging depend on connectivity: a cube built as loose triangles is refused
 * by computeVolume() and has twelve parts, until mergeCloseVertices() joins its corners and makes
 * it one closed surface. Refused volumes are recognised by a result of -1 and a logged warning,
 * which a capture object counts. Null meshes are passed to each algorithm as well.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

/// The cube with every face turned inside out.
std::unique_ptr<Mesh> invertedCube(Eigen::Vector3d const& center, double side) {
    // Swapping two corners of a triangle reverses its winding and so its normal, while the
    // vertices and the shared edges stay as they were; the surface is still closed.
    auto cube = Testing::makeCube(center, side);
    std::vector<Eigen::Vector3i> faces = cube->faces();
    for (Eigen::Vector3i& f : faces) std::swap(f[1], f[2]);
    cube->setFaces(faces);
    return cube;
}

}  // namespace

TEST(MeshProcessing, VolumeOfCubes) {
    using MeshProcessing::Statistics::computeVolume;
    auto cube = Testing::makeCube(Eigen::Vector3d(100, -50, 20), 2.0);
    EXPECT_NEAR(computeVolume(cube.get()), 8.0, 1e-9);

    // A rigid pose changes nothing; a scaling pose scales the volume with its determinant.
    cube->setMatrix(Testing::nonIdentityMatrix());
    // The volume is measured in the world, so the matrix counts even though the vertices are
    // untouched.
    EXPECT_NEAR(computeVolume(cube.get()), 8.0, 1e-9);
    Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
    scaling.diagonal().head<3>() =
        Eigen::Vector3d(0.5, 0.5, 0.5);  // world to mesh: the mesh is twice as large in the world
    cube->setMatrix(scaling);
    // The matrix has determinant 0.5 * 0.5 * 0.5 = 0.125 and maps world to mesh, so the volume is
    // divided by it: 8 / 0.125 = 64.
    EXPECT_NEAR(computeVolume(cube.get()), 64.0, 1e-9);

    // Inward faces give a negative signed sum, yet the reported volume is positive.
    EXPECT_NEAR(computeVolume(invertedCube(Eigen::Vector3d::Zero(), 2.0).get()), 8.0, 1e-9);
    // Separate parts add up: 1 + 8 = 9.
    EXPECT_NEAR(computeVolume(Testing::makeTwoCubes({0, 0, 0}, 1.0, {5, 0, 0}, 2.0).get()), 9.0, 1e-9);

    // A hollow shell: an outer cube with outward faces and an inner one facing inwards.
    auto shell = Testing::makeTwoCubes({0, 0, 0}, 3.0, {0, 0, 0}, 1.0);
    std::vector<Eigen::Vector3i> faces = shell->faces();
    // The second cube's triangles follow the first cube's twelve, so index 12 starts the inner
    // one. Its reversed faces subtract their volume: 27 - 1 = 26.
    for (std::size_t f = 12; f < faces.size(); ++f) std::swap(faces[f][1], faces[f][2]);
    shell->setFaces(faces);
    EXPECT_NEAR(computeVolume(shell.get()), 26.0, 1e-9);
}

TEST(MeshProcessing, VolumeIsRefusedForOpenOrMissingMeshes) {
    using MeshProcessing::Statistics::computeVolume;
    auto open = Testing::makeCube(Eigen::Vector3d::Zero(), 1.0);
    std::vector<Eigen::Vector3i> faces = open->faces();
    // Dropping two of the twelve triangles leaves edges with a face on one side only, which is
    // what makes the mesh open.
    faces.resize(10);
    open->setFaces(faces);
    // The capture has to exist before the calls below, since it counts their warnings: one each
    // for the open, the null and the unconnected mesh.
    Log::ScopedCapture capture;
    EXPECT_EQ(computeVolume(open.get()), -1.0);
    EXPECT_EQ(computeVolume(nullptr), -1.0);
    EXPECT_EQ(computeVolume(Testing::makeCubeSoup(Eigen::Vector3d::Zero(), 1.0).get()), -1.0);
    EXPECT_EQ(capture.count("not closed", Log::Warning), 3);
}

TEST(MeshProcessing, ConnectedComponentsOfOneAndTwoCubes) {
    using MeshProcessing::ConnectedComponents::labelConnectedComponents;
    // The stale entry 7 shows that the output vector is replaced, not appended to.
    std::vector<int> labels = {7};
    EXPECT_EQ(labelConnectedComponents(Testing::makeCube(Eigen::Vector3d::Zero(), 1.0).get(), &labels), 1);
    EXPECT_EQ(labels, std::vector<int>(12, 0));

    auto two = Testing::makeTwoCubes({0, 0, 0}, 1.0, {3, 0, 0}, 1.0);
    EXPECT_EQ(labelConnectedComponents(two.get(), &labels), 2);
    // One label per face, in face order: twelve zeros for the first cube, then twelve ones for the
    // second.
    std::vector<int> expected(12, 0);
    expected.resize(24, 1);
    EXPECT_EQ(labels, expected);

    // Parts are numbered by their first face; an unused vertex is no part.
    std::vector<Eigen::Vector3i> faces = two->faces();
    // Moving the second cube's faces to the front makes that cube part 0, which shows that the
    // numbering follows the face order and not the vertex order.
    std::rotate(faces.begin(), faces.begin() + 12, faces.end());
    two->setFaces(faces);
    std::vector<Eigen::Vector3d> vertices = two->vertices();
    vertices.emplace_back(50, 50, 50);
    two->setGeometry(vertices, faces);
    EXPECT_EQ(labelConnectedComponents(two.get(), &labels), 2);
    EXPECT_EQ(labels.front(), 0);
    EXPECT_EQ(labels.back(), 1);

    EXPECT_EQ(labelConnectedComponents(nullptr, &labels), 0);
    // A null mesh clears the labels left by the call before, so no outdated result remains.
    EXPECT_TRUE(labels.empty());
    // No two soup triangles share a vertex index, so each is a part of its own although their
    // corners coincide. The label output may be left out.
    EXPECT_EQ(labelConnectedComponents(Testing::makeCubeSoup(Eigen::Vector3d::Zero(), 1.0).get()), 12);
}

TEST(MeshProcessing, MergingCoincidentVerticesJoinsATriangleSoup) {
    auto soup = Testing::makeCubeSoup(Eigen::Vector3d(1, 2, 3), 2.0);
    // Normals are computed before merging so that there is something to combine; here each vertex
    // belongs to one triangle and carries that triangle's normal.
    soup->computeVertexNormals(Mesh::Unweighted);
    ASSERT_EQ(soup->numberOfVertices(), 36);
    EXPECT_FALSE(soup->isClosed());

    // The result is the number of vertices removed: 12 * 3 = 36 corners become 8, so 28 go.
    // Tolerance 0 joins equal positions only.
    EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(soup.get(), 0.0, false), 28);
    EXPECT_EQ(soup->numberOfVertices(), 8);
    EXPECT_EQ(soup->numberOfFaces(), 12);
    EXPECT_TRUE(soup->isClosed());
    EXPECT_EQ(MeshProcessing::ConnectedComponents::labelConnectedComponents(soup.get()), 1);
    EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(soup.get()), 8.0, 1e-9);
    // The merged normals average the faces' normals at each corner.
    ASSERT_EQ(soup->normals().size(), 8u);
    for (int v = 0; v < 8; ++v) {
        Eigen::Vector3d const outward = soup->vertex(v) - Eigen::Vector3d(1, 2, 3);
        // A cube face meets a corner with one or two triangles, so the average can lean off the
        // diagonal. With counts 2, 1, 1 the cosine is 4 / sqrt(18), about 0.943, hence the bound
        // of 0.9 and not an exact match.
        EXPECT_GT(soup->normals()[std::size_t(v)].dot(outward.normalized()), 0.9) << v;
        EXPECT_NEAR(soup->normals()[std::size_t(v)].norm(), 1.0, 1e-12);
    }
    // Nothing left to merge.
    EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(soup.get(), 0.0, false), 0);
}

TEST(MeshProcessing, MergingWithinAToleranceAndItsPositions) {
    // Vertices 0.1 apart chained along x, then one far away and one with NaN.
    double const nan = std::nan("");
    std::vector<Eigen::Vector3d> const points = {{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0},
                                                 {5, 0, 0}, {nan, 0, 0}, {nan, 0, 0}};
    struct Case {
        double tolerance;
        bool average;
        int removed;
        Eigen::Vector3d first;
    };
    // With 0.15 the ends at 0 and 0.2 are too far apart to pair directly, yet both join through
    // 0.1, so two vertices go. The survivor keeps the first position, or takes the mean 0.1 when
    // averaging is on. The NaN vertices do not merge even with each other, and a negative or NaN
    // tolerance removes nothing here.
    for (Case const& c : {Case{0.0, false, 0, {0, 0, 0}}, Case{0.05, false, 0, {0, 0, 0}},
                          Case{0.15, false, 2, {0, 0, 0}}, Case{0.15, true, 2, {0.1, 0, 0}},
                          Case{-1.0, false, 0, {0, 0, 0}}, Case{nan, false, 0, {0, 0, 0}}}) {
        Mesh mesh(points, {});
        EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(&mesh, c.tolerance, c.average), c.removed)
            << c.tolerance << " " << c.average;
        EXPECT_TRUE(mesh.vertex(0).isApprox(c.first)) << c.tolerance << " " << c.average;
        EXPECT_EQ(mesh.numberOfVertices(), 6 - c.removed);
    }

    // -0 and +0 are one place; a face that loses a corner is removed.
    Mesh mesh({{0, 0, 0}, {-0.0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {1, 0, 2}, {1, 2, 3}});
    EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(&mesh, 0.0, false), 1);
    // Old indices 0, 1, 2, 3 become 0, 0, 1, 2. The middle face turns into (0, 0, 1) and is
    // dropped; the other two both become (0, 1, 2), and the duplicate is kept.
    EXPECT_EQ(mesh.faces(), (std::vector<Eigen::Vector3i>{{0, 1, 2}, {0, 1, 2}}));
    EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(nullptr, 0.0, false), 0);
}
