/*
 * Checks the mesh container: building and editing vertices and faces, computing vertex normals,
 * copying, and world bounds. The rule behind many of the checks is that stored faces name existing
 * vertices and that normals match the vertices in number; input that breaks it is dropped with a
 * logged warning. Edits that take effect move the revision on, so it can tell users of the mesh
 * that something changed. The matrix maps world to mesh, which is why bounds use its inverse.
 * Cubes with known corners serve as the main sample.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/model/DataList.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

TEST(Mesh, CubeIsAClosedSurfaceWithOutwardFaces) {
    auto cube = Testing::makeCube(Eigen::Vector3d(1, 2, 3), 2.0);
    EXPECT_EQ(cube->kind(), Data::MeshKind);
    EXPECT_EQ(cube->numberOfVertices(), 8);
    EXPECT_EQ(cube->numberOfFaces(), 12);
    EXPECT_TRUE(cube->isClosed());
    for (int f = 0; f < cube->numberOfFaces(); ++f) {
        // Outward: the normal points away from the centre.
        Eigen::Vector3i const face = cube->face(f);
        // The centroid of the triangle; the vector from the cube's centre to it has a positive dot
        // product with an outward normal.
        Eigen::Vector3d const middle =
            (cube->vertex(face[0]) + cube->vertex(face[1]) + cube->vertex(face[2])) / 3.0;
        EXPECT_GT(cube->faceNormal(f).dot(middle - Eigen::Vector3d(1, 2, 3)), 0.0) << f;
        EXPECT_NEAR(cube->faceNormal(f).norm(), 1.0, 1e-12);
    }

    std::vector<Eigen::Vector3i> faces = cube->faces();
    // Without its last triangle the mesh has edges used by a single face, so it no longer counts
    // as closed. A mesh with no faces at all does not count as closed either.
    faces.pop_back();
    cube->setFaces(faces);
    EXPECT_FALSE(cube->isClosed());
    EXPECT_FALSE(Mesh().isClosed());
}

TEST(Mesh, VertexAccessIgnoresBadIndicesAndChangesTheRevision) {
    auto cube = Testing::makeCube(Eigen::Vector3d::Zero(), 1.0);
    // The tests compare revisions only for being equal or different, so nothing here relies on the
    // size of the step.
    auto const before = cube->revision();
    cube->setVertex(3, Eigen::Vector3d(5, 6, 7));
    EXPECT_EQ(cube->vertex(3), Eigen::Vector3d(5, 6, 7));
    EXPECT_NE(cube->revision(), before);
    auto const after = cube->revision();
    // The valid indices are 0 to 7, so 8 is the first one past the end. Both bad writes are
    // ignored and leave the revision alone.
    cube->setVertex(8, Eigen::Vector3d(1, 1, 1));
    cube->setVertex(-1, Eigen::Vector3d(1, 1, 1));
    EXPECT_EQ(cube->revision(), after);
    // Reads outside the range return zero vectors instead of failing, so a caller cannot tell them
    // from a real vertex at the origin.
    EXPECT_EQ(cube->vertex(99), Eigen::Vector3d::Zero());
    EXPECT_EQ(cube->face(12), Eigen::Vector3i::Zero());
    EXPECT_EQ(cube->faceNormal(-1), Eigen::Vector3d::Zero());
}

TEST(Mesh, FacesThatNameMissingVerticesAreDropped) {
    // The constructor itself logs the dropped faces, so the capture must be in place before the
    // mesh is built.
    Log::ScopedCapture capture;
    // With three vertices, index 3 is one too high and -1 is negative. Each bad face is dropped
    // whole and the good one keeps its place.
    Mesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}, {-1, 0, 1}}, "bad");
    EXPECT_EQ(mesh.faces(), (std::vector<Eigen::Vector3i>{{0, 1, 2}}));
    EXPECT_TRUE(capture.contains("dropped 2 faces", Log::Warning));

    // Shrinking the vertices drops the faces that used the removed ones, and the normals.
    mesh.computeVertexNormals();
    // Two vertices remain, so the face (0, 1, 2) loses its corner 2.
    mesh.setVertices({{0, 0, 0}, {1, 0, 0}});
    EXPECT_TRUE(mesh.faces().empty());
    EXPECT_FALSE(mesh.hasNormals());

    // Emptying the capture makes sure that the next check sees a message from setNormals() and not
    // an earlier one.
    capture.clear();
    // A list of the wrong length is refused as a whole; it is not padded or partly used.
    mesh.setNormals({{0, 0, 1}});
    EXPECT_FALSE(mesh.hasNormals());
    EXPECT_TRUE(capture.contains("1 normals for 2 vertices", Log::Warning));
}

TEST(Mesh, SphereWeightedNormalsAreExactOnASphere) {
    // A fan around the north pole of the unit sphere with uneven neighbours: Max's weights give the
    // radial direction exactly; plain averaging of face normals does not.
    std::vector<Eigen::Vector3d> vertices = {{0, 0, 1}};
    // Azimuths rise and each gap, including the one back to the start, is below half a turn, so
    // the triangles wind counter-clockwise seen from +z and their normals point up.
    double const azimuths[] = {0.0, 0.9, 2.5, 3.1, 4.9};
    double const polars[] = {0.3, 0.6, 0.2, 0.45, 0.35};
    for (int k = 0; k < 5; ++k)
        vertices.emplace_back(std::sin(polars[k]) * std::cos(azimuths[k]),
                              std::sin(polars[k]) * std::sin(azimuths[k]), std::cos(polars[k]));
    std::vector<Eigen::Vector3i> faces;
    // The modulo closes the fan: for k = 4 the face is (0, 5, 1).
    for (int k = 0; k < 5; ++k) faces.emplace_back(0, 1 + k, 1 + (k + 1) % 5);
    Mesh fan(vertices, faces);

    fan.computeVertexNormals(Mesh::SphereWeighted);
    EXPECT_TRUE(fan.normals()[0].isApprox(Eigen::Vector3d::UnitZ(), 1e-12)) << fan.normals()[0].transpose();
    fan.computeVertexNormals(Mesh::Unweighted);
    // Guards the test itself: if the fan were too regular, plain averaging would also give the
    // pole's direction and the exact match above would prove little.
    EXPECT_GT((fan.normals()[0] - Eigen::Vector3d::UnitZ()).norm(), 1e-3);
    // These weightings only come near the radial direction, so the bound is loose, but the length
    // must still be 1.
    for (int weighting : {Mesh::AreaWeighted, Mesh::AngleWeighted}) {
        fan.computeVertexNormals(weighting);
        EXPECT_GT(fan.normals()[0].z(), 0.99) << weighting;
        EXPECT_NEAR(fan.normals()[0].norm(), 1.0, 1e-12) << weighting;
    }
}

TEST(Mesh, CubeCornerNormalsPointAlongTheDiagonals) {
    // Each cube face meets a corner at a right angle, split over one or two triangles; weighing by
    // angle, or by Max's weights, counts every face the same, so corners point along the diagonals.
    auto cube = Testing::makeCube(Eigen::Vector3d::Zero(), 2.0);
    for (int weighting : {Mesh::AngleWeighted, Mesh::SphereWeighted}) {
        cube->computeVertexNormals(weighting);
        ASSERT_EQ(cube->normals().size(), 8u);
        // The cube is centred on the origin, so a corner's own normalised position is its
        // diagonal.
        for (int v = 0; v < 8; ++v)
            EXPECT_TRUE(cube->normals()[std::size_t(v)].isApprox(cube->vertex(v).normalized(), 1e-12))
                << weighting << " " << v;
    }
    // A vertex that no face uses gets a zero normal.
    Mesh lonely({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
    lonely.computeVertexNormals();
    EXPECT_EQ(lonely.normals()[3], Eigen::Vector3d::Zero());
    // All faces at this vertex lie in z = 0 and wind counter-clockwise, so the normal is exactly
    // +z.
    EXPECT_EQ(lonely.normals()[0], Eigen::Vector3d::UnitZ());
}

TEST(Mesh, CopiesAreDeepAndBoundsFollowTheMatrix) {
    auto cube = Testing::makeCube(Eigen::Vector3d(1, 0, 0), 2.0, "original");
    cube->computeVertexNormals();
    // A pose other than the identity lets the copy check notice a lost matrix, and makes the
    // bounds below differ from those of the raw vertices.
    cube->setMatrix(Testing::nonIdentityMatrix());
    Mesh copy(*cube);
    EXPECT_EQ(copy.name(), "original");
    EXPECT_EQ(copy.vertices(), cube->vertices());
    EXPECT_EQ(copy.normals(), cube->normals());
    EXPECT_TRUE(copy.matrix().isApprox(cube->matrix()));
    // Changing the copy must not reach the source; shared vertex storage would show up in the next
    // check.
    copy.setVertex(0, Eigen::Vector3d(9, 9, 9));
    EXPECT_NE(cube->vertex(0), Eigen::Vector3d(9, 9, 9));

    Mesh assigned;
    assigned = *cube;
    EXPECT_EQ(assigned.faces(), cube->faces());

    // The box is that of the vertices taken to the world.
    Eigen::Matrix4d const toWorld = Testing::nonIdentityMatrix().inverse();
    Geometry::AlignedBox expected;
    // Each vertex is transformed before the box grows. Transforming just the two extreme corners
    // of the local box would give a wrong box under rotation.
    for (Eigen::Vector3d const& v : cube->vertices())
        expected.extend((toWorld * v.homogeneous()).hnormalized());
    EXPECT_TRUE(cube->bounds().min().isApprox(expected.min()));
    EXPECT_TRUE(cube->bounds().max().isApprox(expected.max()));
}

TEST(Mesh, DataListFindsTheSurfaces) {
    auto cube = Testing::makeCube(Eigen::Vector3d::Zero(), 1.0);
    auto other = Testing::makeCube(Eigen::Vector3d::Ones(), 1.0);
    // The list works with raw pointers while the unique_ptrs keep the meshes alive, so the same
    // addresses are expected back in the order given.
    Mesh* const second = other.get();
    DataList list({cube.get(), second});
    EXPECT_EQ(list.getSurfaces(), (std::vector<Mesh*>{cube.get(), second}));
    EXPECT_EQ(list.getAll(Data::MeshKind).size(), 2u);
    EXPECT_TRUE(list.getImages().empty());
}
