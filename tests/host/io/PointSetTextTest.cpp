/*
 * Saves point sets as text and parses them back into rows of numbers, one row for each point. A
 * row holds the world coordinates, followed by the normal if the cloud has normals, so the tests
 * check column counts as well as values. The clouds are placed either by their own matrix or by
 * the image frame their point belongs to. An empty set and a target that cannot be created are
 * covered too.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/io/PointSetText.h"
#include "host/testing/TemporaryFolder.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

class PointSetTextTest : public ::testing::Test {
protected:
    std::string path(std::string const& name) const { return m_temporary.path(name); }

    /// The numbers of each line.
    std::vector<std::vector<double>> readRows(std::string const& name) const {
        // A file that cannot be opened yields no rows, which is why the tests assert the row count
        // before indexing.
        std::ifstream in(m_dir / name);
        std::vector<std::vector<double>> rows;
        for (std::string line; std::getline(in, line);) {
            std::istringstream numbers(line);
            // Keeps the point as the decimal separator even if the global locale uses a comma.
            numbers.imbue(std::locale::classic());
            std::vector<double> row;
            // Reading stops at the first text that is no number, so a stray word shortens the row
            // and fails the size checks.
            for (double v; numbers >> v;) row.push_back(v);
            rows.push_back(row);
        }
        return rows;
    }

    Testing::TemporaryFolder m_temporary{"kalvenor-xyz"};
    // Must follow m_temporary, which owns the folder referred to.
    fs::path const& m_dir = m_temporary.folder();
};

}  // namespace

TEST_F(PointSetTextTest, PointsReadBackExactlyInTheWorld) {
    // -2/3 has no finite decimal form, so the exact comparison below fails if the writer rounds to
    // a fixed small number of digits.
    std::vector<Eigen::Vector3d> const points = {{0.1, -2.0 / 3.0, 1e-300}, {12345.678901234567, 0, -7.5}};
    PointCloud cloud(points, {{0, 0, 1}, {1, 0, 0}}, 0, 0, "points");
    cloud.setMatrix(Testing::nonIdentityMatrix());
    ASSERT_TRUE(PointSetText::save(cloud, path("points.xyz")));

    auto const rows = readRows("points.xyz");
    ASSERT_EQ(rows.size(), 2u);
    Eigen::Matrix4d const toWorld = Testing::nonIdentityMatrix().inverse();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(rows[i].size(), 6u);
        Eigen::Vector3d const world = (toWorld * points[i].homogeneous()).hnormalized();
        EXPECT_EQ(Eigen::Vector3d(rows[i][0], rows[i][1], rows[i][2]), world) << "shortest round-trip digits";
        Eigen::Vector3d const normal = toWorld.topLeftCorner<3, 3>() * cloud.normals()[i];
        EXPECT_TRUE(Eigen::Vector3d(rows[i][3], rows[i][4], rows[i][5]).isApprox(normal, 1e-12));
    }
}

TEST_F(PointSetTextTest, FrameBasedPointsAreWrittenWhereTheirFramesPutThem) {
    // Declared before the cloud, which receives its address, so that it is destroyed after it.
    TrackedSharedImageSet sweep;
    sweep.add(std::shared_ptr<Image>(Testing::rampImage<unsigned char>(4, 4)), Testing::nonIdentityMatrix());
    FrameBasedPointCloud cloud({&sweep}, {0}, {{1, 2, 0}}, "");
    ASSERT_TRUE(PointSetText::save(cloud, path("frames.xyz")));
    auto const rows = readRows("frames.xyz");
    ASSERT_EQ(rows.size(), 1u);
    // This cloud has no normals, so the row ends after the three coordinates.
    ASSERT_EQ(rows[0].size(), 3u);
    EXPECT_TRUE(Eigen::Vector3d(rows[0][0], rows[0][1], rows[0][2]).isApprox(cloud.points()[0]));

    // An empty set gives an empty file; a file that cannot be made gives false and a log line.
    ASSERT_TRUE(PointSetText::save(PointCloud(), path("empty.xyz")));
    EXPECT_EQ(fs::file_size(m_dir / "empty.xyz"), 0u);
    Log::ScopedCapture capture;
    EXPECT_FALSE(PointSetText::save(cloud, path("missing/frames.xyz")));
    EXPECT_TRUE(capture.contains("Cannot write the point set", Log::Error));
}
