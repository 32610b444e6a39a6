/*
 * Runs the command-line host in process on an algorithm that returns a mesh, a point set and an
 * item without a file format, and checks what reaches the output folder. SetUp() has the host
 * write sample data as input and registers the algorithm in the process-wide registry, where the
 * run finds it as "Test.Geometry". TearDown() removes it again under the same owner name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/app/CommandLineHost.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/testing/MeshBuilders.h"
#include "host/testing/TemporaryFolder.h"
#include "tests/host/app/FakeAlgorithm.h"
#include "tests/host/io/PlyTestReader.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

/// Hands out a mesh, a point set and an item without a file format.
class GeometryAlgorithm : public Algorithm {
public:
    explicit GeometryAlgorithm(DataList const& data) : Algorithm(data) {}
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        // A null pointer asks just whether the data fits; otherwise the caller receives a raw new
        // object through it.
        if (algorithm) *algorithm = new GeometryAlgorithm(data);
        return true;
    }
    void compute() override {
        m_output.add(Testing::makeCube(Eigen::Vector3d(1, 2, 3), 2.0, "Mesh 1"));
        // The two dots and the slash in front of the name each become an underscore, so ../points
        // is written as ___points.xyz.
        m_output.add(std::make_unique<PointCloud>(std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6}},
                                                  std::vector<Eigen::Vector3d>{}, 0, 0, "../points"));
        m_output.add(std::make_unique<Testing::FakeData>());
        setStatus(0);
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

private:
    OwningDataList m_output;
};

class CommandLineGeometryOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CommandLineHost(out, err).run({"sample", temporary.path("in")}), 0) << err.str();
        auto factory = std::make_unique<AlgorithmFactory>("Test", true);
        factory->registerAlgorithm<GeometryAlgorithm>("Geometry", "Segmentation;Geometry");
        FactoryRegistry::get().addFactory(std::move(factory), "Test.CliGeometry");
    }
    void TearDown() override { FactoryRegistry::get().removeOwner("Test.CliGeometry"); }

    Testing::TemporaryFolder temporary{"kalvenor-cli-geometry"};
    // Refers to what temporary hands out, so temporary has to be declared first: members are
    // initialised in declaration order.
    fs::path const& folder = temporary.folder();
    std::ostringstream out, err;
};

}  // namespace

TEST_F(CommandLineGeometryOutputTest, MeshesBecomePlyAndPointSetsText) {
    int const code =
        CommandLineHost(out, err).run({"run", "Test.Geometry", "--input", (folder / "in/sample.mhd").string(),
                                       "--output", (folder / "out").string()});
    EXPECT_EQ(code, 0) << err.str();

    auto const ply = Testing::readPly((folder / "out/Mesh_1.ply").string());
    ASSERT_TRUE(ply) << out.str();
    EXPECT_EQ(ply->positions, Testing::cubeVertices(Eigen::Vector3d(1, 2, 3), 2.0));
    EXPECT_EQ(ply->faces, Testing::cubeFaces());

    std::ifstream points(folder / "out/___points.xyz");
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string const text((std::istreambuf_iterator<char>(points)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1 2 3\n4 5 6\n");
    EXPECT_FALSE(fs::exists(folder / "points.xyz")) << "names never become paths";

    // The item without a format is reported and skipped; the run still succeeds.
    EXPECT_NE(err.str().find("output 3"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("has no file format; not written"), std::string::npos);
    int files = 0;
    for (auto const& entry : fs::directory_iterator(folder / "out")) files += entry.is_regular_file();
    // Mesh_1.ply and ___points.xyz; a file for the third output would make this 3.
    EXPECT_EQ(files, 2);
}
