/*
 * Saves meshes as PLY files in a temporary folder and decodes the bytes with a reader that shares
 * no code with the writer, so an error in the format cannot cancel itself out. The tests compare
 * vertices, normals and faces with the source mesh moved into world coordinates. They also pin how
 * a save treats whatever already bears the target's name, and that a failure returns false, logs
 * an error and leaves nothing behind. The last test goes through DataWriter, which chooses the
 * format by the kind of data.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <filesystem>
#include <fstream>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/DataWriter.h"
#include "host/io/PlyMesh.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/TemporaryFolder.h"
#include "host/testing/ImageFixtures.h"
#include "tests/host/io/PlyTestReader.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

class PlyMeshTest : public ::testing::Test {
protected:
    std::string path(std::string const& name) const { return m_temporary.path(name); }
    std::vector<std::string> entries() const { return m_temporary.entries(); }

    Testing::TemporaryFolder m_temporary{"kalvenor-ply"};
    // Refers into m_temporary, so it must stay declared after it: members are initialised in
    // declaration order.
    fs::path const& m_dir = m_temporary.folder();
};

}  // namespace

TEST_F(PlyMeshTest, CubeReadsBackInWorldCoordinates) {
    // The line break in the name would split the header's comment line in two; the file is
    // expected to hold a space in its place.
    auto cube = Testing::makeCube(Eigen::Vector3d(1, 2, 3), 2.0, "liver\nsurface");
    cube->computeVertexNormals();
    cube->setMatrix(Testing::nonIdentityMatrix());
    ASSERT_TRUE(PlyMesh::save(*cube, path("cube.ply")));

    auto const ply = Testing::readPly(path("cube.ply"));
    ASSERT_TRUE(ply);
    EXPECT_EQ(ply->header.front(), "ply");
    EXPECT_EQ(ply->header[1], "format binary_little_endian 1.0");
    EXPECT_EQ(ply->header[2], "comment name liver surface");
    // The mesh's matrix leads from the world to its own coordinates, so the inverse takes its
    // vertices into the world.
    Eigen::Matrix4d const toWorld = Testing::nonIdentityMatrix().inverse();
    ASSERT_EQ(ply->positions.size(), 8u);
    ASSERT_EQ(ply->normals.size(), 8u);
    for (int v = 0; v < 8; ++v) {
        Eigen::Vector3d const world = (toWorld * cube->vertex(v).homogeneous()).hnormalized();
        // Exact equality also needs the writer's arithmetic to give the same bits as the
        // expression above, not just enough stored digits.
        EXPECT_EQ(ply->positions[std::size_t(v)], world) << v;  // doubles: no digit lost
        // Normals are directions, so only the 3 x 3 block applies and the translation is left out.
        Eigen::Vector3d const normal = toWorld.topLeftCorner<3, 3>() * cube->normals()[std::size_t(v)];
        EXPECT_TRUE(ply->normals[std::size_t(v)].isApprox(normal, 1e-12)) << v;
    }
    EXPECT_EQ(ply->faces, cube->faces());

    // The mesh read back is the same closed cube in the world.
    Mesh readBack(ply->positions, ply->faces);
    EXPECT_TRUE(readBack.isClosed());
    // An edge of 2 gives 2 x 2 x 2 = 8, which holds in the world only while the test matrix
    // preserves volumes.
    EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(&readBack), 8.0, 1e-9);
}

TEST_F(PlyMeshTest, MeshWithoutNormalsOrFacesIsStillAValidFile) {
    ASSERT_TRUE(PlyMesh::save(Mesh({{1, 2, 3}}, {}), path("point.ply")));
    auto const ply = Testing::readPly(path("point.ply"));
    ASSERT_TRUE(ply);
    EXPECT_EQ(ply->positions, (std::vector<Eigen::Vector3d>{{1, 2, 3}}));
    // The reader fills normals only when the header declares six double properties, so an empty
    // list means the columns are absent rather than zero.
    EXPECT_TRUE(ply->normals.empty());
    EXPECT_TRUE(ply->faces.empty());
    EXPECT_EQ(std::count(ply->header.begin(), ply->header.end(), "element face 0"), 1);
}

TEST_F(PlyMeshTest, ReplacesTheTargetAndNeverWritesThroughALink) {
    // A link at the target's name that points outside the folder is replaced, not followed.
    Testing::TemporaryFolder elsewhere("kalvenor-ply-elsewhere");
    fs::path const outside = elsewhere.path("target");
    { std::ofstream(outside) << "keep me"; }
    fs::create_symlink(outside, m_dir / "linked.ply");
    ASSERT_TRUE(PlyMesh::save(*Testing::makeCube(Eigen::Vector3d::Zero(), 1.0), path("linked.ply")));
    EXPECT_FALSE(fs::is_symlink(m_dir / "linked.ply"));
    EXPECT_TRUE(Testing::readPly(path("linked.ply")));
    // A save that followed the link would have overwritten this text.
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // Writing again replaces the file; no temporary file is left behind.
    ASSERT_TRUE(PlyMesh::save(*Testing::makeTwoCubes({0, 0, 0}, 1, {3, 0, 0}, 1), path("linked.ply")));
    // Each cube has 12 triangles, so 24 shows that the second mesh replaced the first.
    EXPECT_EQ(Testing::readPly(path("linked.ply"))->faces.size(), 24u);
    EXPECT_EQ(entries(), std::vector<std::string>{"linked.ply"});
}

TEST_F(PlyMeshTest, AFolderThatCannotBeWrittenGivesFalseAndALogLine) {
    Log::ScopedCapture capture;
    // The folder "missing" does not exist, and the save must not create it; the listing at the end
    // of the test confirms that.
    EXPECT_FALSE(PlyMesh::save(*Testing::makeCube(Eigen::Vector3d::Zero(), 1.0), path("missing/cube.ply")));
    EXPECT_TRUE(capture.contains("Cannot write the mesh cube", Log::Error));
    // A folder in the way of the file is not replaced.
    fs::create_directories(m_dir / "folder.ply");
    EXPECT_FALSE(PlyMesh::save(*Testing::makeCube(Eigen::Vector3d::Zero(), 1.0), path("folder.ply")));
    EXPECT_TRUE(fs::is_directory(m_dir / "folder.ply"));
    // The exact listing also shows that neither failed save left a temporary file here.
    EXPECT_EQ(entries(), std::vector<std::string>{"folder.ply"});
}

TEST_F(PlyMeshTest, DataWriterPicksTheFormatOfTheKind) {
    Mesh mesh;
    EXPECT_EQ(DataWriter::fileExtension(mesh), ".ply");
    EXPECT_EQ(DataWriter::fileExtension(PointCloud()), ".xyz");
    EXPECT_EQ(DataWriter::fileExtension(SharedImageSet()), ".mhd");
    ASSERT_TRUE(DataWriter::save(*Testing::makeCube(Eigen::Vector3d::Zero(), 1.0), path("cube.ply")));
    EXPECT_EQ(Testing::readPly(path("cube.ply"))->faces.size(), 12u);

    // A kind that DataWriter has no format for: the extension is empty and the save is refused
    // with an error, without falling back to another format.
    class Other : public Data {
    public:
        int kind() const override { return 12; }
    } other;
    Log::ScopedCapture capture;
    EXPECT_EQ(DataWriter::fileExtension(other), "");
    EXPECT_FALSE(DataWriter::save(other, path("other")));
    EXPECT_TRUE(capture.contains("No file format", Log::Error));
}
