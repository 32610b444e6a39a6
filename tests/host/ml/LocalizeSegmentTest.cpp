/*
 * Runs a segmentation in two passes: a coarse model finds a region, a fine model segments it, and
 * the result lies on the input grid with zeros outside the region. The models are small
 * configuration files whose window maps intensities linearly onto 0 to 1, so each expected voxel
 * follows from the input. Every test goes through run(), which configures, computes, and then
 * takes the status and the output. Besides the region itself, the tests cover an empty region,
 * percentiles out of range and model paths that leave the root set in the environment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/ml/LocalizeSegment.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

/// A 24 x 20 x 16 float volume of 0.3 with an organ of 1.0 (x 8..15, y 6..13, z 4..11) and, far
/// from it, a patch of 0.8 (x 20..23, y 0..3, z 0..3).
std::unique_ptr<SharedImageSet> organVolume() {
    auto set = Testing::makeImageSet(5126, Eigen::Vector3i(24, 20, 16), 1, 2);
    // The cast is unchecked, so the voxel type requested above must stay float.
    auto* values = static_cast<TypedImage<float>*>(set->mem(-1));
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                bool const organ = x >= 8 && x <= 15 && y >= 6 && y <= 13 && z >= 4 && z <= 11;
                bool const patch = x >= 20 && y <= 3 && z <= 3;
                // The patch at 0.8 falls below the coarse window, which starts at 0.9, yet the
                // fine model would keep it as 0.8. Zeros there in the result therefore prove that
                // the fine model's answer is confined to the region.
                values->setValue(organ ? 1.0f : patch ? 0.8f : 0.3f, x, y, z);
            }
    return set;
}

class LocalizeSegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The coarse model sees only the organ; the fine one maps every value onto itself.
        std::ofstream(folder.path("coarse.yaml")) << "engine: builtin-intensity\nwindow: [0.9, 1.0]\n";
        std::ofstream(folder.path("fine.yaml")) << "engine: builtin-intensity\nwindow: [0.0, 1.0]\n";
        // The window starts above the volume's highest value, 1.0, so every voxel maps to 0 and no
        // region is found.
        std::ofstream(folder.path("nothing.yaml")) << "engine: builtin-intensity\nwindow: [5.0, 6.0]\n";
    }

    // Returns null when the algorithm refuses; the status comes back separately so that a test can
    // tell the reason for a missing image.
    std::unique_ptr<SharedImageSet> run(SharedImageSet& image, std::string const& low,
                                        std::string const& high, double percentile, int& status) {
        ML::LocalizeSegment algorithm(&image);
        Properties settings{{"lowResNetPath", low}, {"highResNetPath", high}, {"percentile", percentile}};
        algorithm.configure(&settings);
        algorithm.compute();
        status = algorithm.status();
        return algorithm.takeOutput().extractFirstImage(0, 0);
    }

    Testing::TemporaryFolder folder{"localize-segment"};
};

}  // namespace

TEST_F(LocalizeSegmentTest, SegmentsTheLocalisedRegionOnTheInputGrid) {
    auto image = organVolume();
    int status = -1;
    // Starts at a value no test expects, so a 0 must come from the run.
    auto result = run(*image, folder.path("coarse.yaml"), folder.path("fine.yaml"), 0.05, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(result);
    auto const* probability = dynamic_cast<TypedImage<float> const*>(result->mem(-1));
    ASSERT_TRUE(probability);
    ASSERT_EQ(probability->dimensions(), Eigen::Vector3i(24, 20, 16));
    EXPECT_TRUE(result->matrix().isApprox(image->matrix()));
    // The region is the organ grown by one voxel (a tenth of 8 voxels, plus one) on every side.
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                // Along x the organ covers 8..15, that is 8 voxels: a tenth is 0.8, which adds no
                // whole voxel, and the fixed one makes the margin 1, giving 7..16. In the same way
                // y 6..13 becomes 5..14 and z 4..11 becomes 3..12.
                bool const region = x >= 7 && x <= 16 && y >= 5 && y <= 14 && z >= 3 && z <= 12;
                float const expected =
                    region ? image->mem(-1)->element(std::size_t((z * 20 + y) * 24 + x)) : 0.0f;
                // The one-voxel shell around the organ expects the background's 0.3, not 0. At (7,
                // 5, 3) the input index is (3 * 20 + 5) * 24 + 7 = 1567.
                ASSERT_NEAR(probability->value(x, y, z), expected, 1e-6f) << x << " " << y << " " << z;
            }
}

TEST_F(LocalizeSegmentTest, NothingFoundGivesZeroEverywhere) {
    auto image = organVolume();
    int status = -1;
    auto result = run(*image, folder.path("nothing.yaml"), folder.path("fine.yaml"), 0.05, status);
    // Finding nothing is a valid answer, not a failure: the status is 0 and a full-sized image is
    // still returned.
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mem(-1)->valueRange(), std::make_pair(0.0, 0.0));
    EXPECT_EQ(result->mem(-1)->dimensions(), Eigen::Vector3i(24, 20, 16));
}

TEST_F(LocalizeSegmentTest, RefusesPercentilesOutsideTheirRangeAndPathsLeavingTheModelRoot) {
    auto image = organVolume();
    // NaN compares false with both bounds, so a check that only asks whether the value is below
    // one or above the other would accept it.
    for (double percentile : {-0.01, 0.51, std::nan(""), 1e300}) {
        Log::ScopedCapture capture;
        int status = -1;
        EXPECT_FALSE(run(*image, folder.path("coarse.yaml"), folder.path("fine.yaml"), percentile, status));
        EXPECT_EQ(status, 2) << percentile;
        EXPECT_TRUE(capture.contains("'percentile'", Log::Error)) << percentile;
    }
    std::filesystem::create_directories(folder.folder() / "root" / "models");
    std::ofstream(folder.path("root/models/coarse.yaml"))
        << "engine: builtin-intensity\nwindow: [0.9, 1.0]\n";
    ::setenv("KALVENOR_MODEL_ROOT", folder.path("root/models").c_str(), 1);
    struct Case {
        std::string low, high, key;
    };
    // From root/models the first path climbs to the coarse.yaml that SetUp wrote, so it is refused
    // for its place and not for a missing file. The second enters a folder before climbing, and
    // ends one level above the root. Its coarse path is valid, so the error must name the other
    // key.
    for (Case const& c : {Case{"../../coarse.yaml", "coarse.yaml", "lowResNetPath"},
                          Case{"coarse.yaml", "models/../../fine.yaml", "highResNetPath"}}) {
        Log::ScopedCapture capture;
        int status = -1;
        EXPECT_FALSE(run(*image, c.low, c.high, 0.05, status));
        EXPECT_EQ(status, 2) << c.key;
        EXPECT_TRUE(capture.contains("'" + c.key + "'", Log::Error)) << c.key;
        EXPECT_TRUE(capture.contains("model root", Log::Error)) << c.key;
    }
    // A link inside the root that points out of it is refused the same way.
    std::filesystem::create_symlink(folder.path("fine.yaml"), folder.path("root/models/linked.yaml"));
    Log::ScopedCapture capture;
    int status = -1;
    // The name contains no "..", so only resolving the link reveals that it ends outside the root.
    EXPECT_FALSE(run(*image, "coarse.yaml", "linked.yaml", 0.05, status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(capture.contains("'highResNetPath'", Log::Error));
    // Inside the root both paths run.
    std::ofstream(folder.path("root/models/fine.yaml")) << "engine: builtin-intensity\nwindow: [0.0, 1.0]\n";
    // No folder "sub" exists, so the path has to be reduced to fine.yaml before it is opened; the
    // system would fail to walk through "sub".
    EXPECT_TRUE(run(*image, "coarse.yaml", "./sub/../fine.yaml", 0.05, status));
    // The variable belongs to the whole process and is removed next. While it is set the checks
    // are EXPECT, since a failed ASSERT would return early and leave it to later tests.
    EXPECT_EQ(status, 0);
    ::unsetenv("KALVENOR_MODEL_ROOT");
}
