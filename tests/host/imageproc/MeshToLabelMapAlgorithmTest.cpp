/*
 * Checks how meshes become label volumes, and how open meshes are closed first so that they can be
 * filled. fill() runs the label map algorithm with 3 for inside and 9 for outside, and count()
 * tallies one label, so cubes of known size give voxel counts that can be worked out by hand.
 * Without a reference image the grid follows from the mesh, the spacing and the margin; with one,
 * the reference's grid and pose are used. The last test runs the hole closing on a cube and passes
 * the result through fill().
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/MeshProcessingAlgorithm.h"
#include "host/imageproc/MeshToLabelMapAlgorithm.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/MeshBuilders.h"

using namespace Kalvenor;

namespace {

std::unique_ptr<SharedImageSet> fill(Mesh const& mesh, SharedImageSet const* reference, double spacing,
                                     int margin, int& status) {
    MeshToLabelMapAlgorithm algorithm(&mesh, reference);
    algorithm.setOutSpacing(spacing);
    algorithm.setMargin(margin);
    // Both labels differ from zero, so a voxel that was never written would be missing from both
    // counts.
    algorithm.setValues(3, 9);
    algorithm.compute();
    status = algorithm.status();
    return algorithm.takeOutput().extractFirstImage(0, 0);
}

int count(SharedImageSet const& set, unsigned char value) {
    // Valid only for sets with unsigned char pixels, since the cast is not checked.
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*set.mem(0));
    return int(std::count(image.pointer(), image.pointer() + image.elementCount(), value));
}

}  // namespace

TEST(MeshToLabelMapAlgorithm, FillsTheCubeOnItsOwnGridWithAMargin) {
    // A 6 mm cube at (10, -4, 2) on 1 mm voxels with 2 voxels of margin: 10 voxels a side, the 6^3
    // inner ones inside, whatever the cube's faces' turning.
    auto cube = Testing::makeCube({10, -4, 2}, 6.0);
    int status = -1;
    auto labels = fill(*cube, nullptr, 1.0, 2, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    EXPECT_EQ(labels->img(0)->dimensions(), Eigen::Vector3i(10, 10, 10));
    EXPECT_EQ(count(*labels, 3), 216);
    EXPECT_EQ(count(*labels, 9), 1000 - 216);
    // The voxels sit in the world where the cube is.
    Eigen::Vector3d const corner = labels->get(0)->pixelToWorld({2, 2, 2});
    // The cube's low corner is (7, -7, -1); the first inner voxel's centre lies half a voxel
    // further in on each axis.
    EXPECT_TRUE(corner.isApprox(Eigen::Vector3d(7.5, -6.5, -0.5)));
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(image.value(2, 2, 2), 3);
    // With a margin of 2, indices 2 to 7 are inside on each axis, so 1 and 8 are the first voxels
    // outside on either side.
    EXPECT_EQ(image.value(1, 2, 2), 9);
    EXPECT_EQ(image.value(7, 7, 7), 3);
    EXPECT_EQ(image.value(8, 7, 7), 9);
}

TEST(MeshToLabelMapAlgorithm, FillsOntoAPosedReferenceGrid) {
    // The reference is posed with a rotation; the cube is filled where it lies in the world.
    auto reference =
        Testing::makeImageSet(Testing::ImageSetOptions{5126, {24, 24, 24}, 1, 1, 0, {0.5, 0.5, 0.5}, false});
    Eigen::Vector3d const centre = reference->get(0)->pixelToWorld({12, 11, 10});
    auto cube = Testing::makeCube(centre, 4.0);
    int status = -1;
    // A spacing of 0 is accepted here because the reference supplies the grid; without a reference
    // it is refused with status 2.
    auto labels = fill(*cube, reference.get(), 0.0, 0, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(labels->img(0)->dimensions(), Eigen::Vector3i(24, 24, 24));
    EXPECT_TRUE(labels->matrix().isApprox(reference->matrix()));
    auto const& image = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
    EXPECT_EQ(image.value(12, 11, 10), 3);
    EXPECT_EQ(image.value(0, 0, 0), 9);
    // About 4^3 mm^3 in voxels of 0.125 mm^3.
    EXPECT_NEAR(count(*labels, 3), 512, 80);
}

TEST(MeshToLabelMapAlgorithm, RefusesMissingMeshesAndBadSettings) {
    auto cube = Testing::makeCube({0, 0, 0}, 2.0);
    Mesh empty;
    struct Case {
        Mesh const* mesh;
        double spacing;
        int inside;
        int status;
    };
    // A null mesh and an empty one both count as missing input, status 3. The label 256 does not
    // fit the unsigned char voxels, and a spacing of 1e-6 would cut the 2 mm cube into two million
    // voxels a side; both give status 2, like the zero and negative spacings.
    for (Case c :
         {Case{nullptr, 1.0, 1, 3}, Case{&empty, 1.0, 1, 3}, Case{cube.get(), 0.0, 1, 2},
          Case{cube.get(), -1.0, 1, 2}, Case{cube.get(), 1.0, 256, 2}, Case{cube.get(), 1e-6, 1, 2}}) {
        Log::ScopedCapture capture;
        MeshToLabelMapAlgorithm algorithm(c.mesh, nullptr);
        algorithm.setOutSpacing(c.spacing);
        algorithm.setValues(c.inside, 0);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status) << c.spacing;
        EXPECT_TRUE(algorithm.takeOutput().empty());
        EXPECT_EQ(capture.count("", Log::Error), 1);
    }
}

TEST(MeshProcessingAlgorithm, ClosesHolesSoThatTheSolidFills) {
    auto cube = Testing::makeCube({0, 0, 0}, 6.0);
    std::vector<Eigen::Vector3i> faces = cube->faces();
    // The later pair goes first, so that the indices of the first pair are still right for the
    // next erase.
    faces.erase(faces.begin() + 2, faces.begin() + 4);  // the top face open
    faces.erase(faces.begin(), faces.begin() + 2);      // and the bottom face
    cube->setFaces(faces);
    ASSERT_FALSE(cube->isClosed());

    MeshProcessingAlgorithm copying(cube.get());
    copying.compute();
    EXPECT_EQ(copying.status(), 0);
    auto output = copying.takeOutput();
    EXPECT_FALSE(cube->isClosed());  // not in place: the input stays open
    EXPECT_EQ(output.size(), 1);

    MeshProcessingAlgorithm closing(cube.get());
    // In place, the algorithm changes the caller's cube itself, which is why the checks below look
    // at cube and not at an output.
    closing.inPlace.setValue(true);
    closing.compute();
    EXPECT_EQ(closing.status(), 0);
    EXPECT_TRUE(cube->isClosed());
    // The eight corners plus one new vertex for each of the two closed holes.
    EXPECT_EQ(cube->numberOfVertices(), 10);
    int status = -1;
    auto labels = fill(*cube, nullptr, 1.0, 1, status);
    ASSERT_EQ(status, 0);
    // The caps are flat, so the closed cube fills the same 6^3 voxels as an intact one.
    EXPECT_EQ(count(*labels, 3), 216);

    MeshProcessingAlgorithm unknown(cube.get());
    // An operation the algorithm does not know is refused with status 2, as opposed to 3 for the
    // missing mesh below.
    unknown.operation.setValue(1);
    Log::ScopedCapture capture;
    unknown.compute();
    EXPECT_EQ(unknown.status(), 2);
    MeshProcessingAlgorithm none(nullptr);
    none.compute();
    EXPECT_EQ(none.status(), 3);
}
