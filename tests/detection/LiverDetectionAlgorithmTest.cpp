/*
 * Runs the liver detection end to end on a small synthetic volume, with stub model configurations
 * in a temporary model root instead of trained networks. The algorithm picks a low and a high
 * resolution preset from the image's modality, runs one model or a localize-then-segment pair, and
 * turns the probabilities into a label map. KALVENOR_MODEL_ROOT links the two sides: the fixture
 * sets it before a test constructs its algorithm, and the preset paths are relative to it.
 * AlgorithmRunRecorder and the log capture show which model ran and why one failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "detection/LiverDetectionAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

// Paths relative to the model root. They must match the algorithm's presets character for
// character, because the tests compare them as strings and the fixture creates files at these
// places.
char const* const kCtLow = "Legacy/CT-Liver/torch/liver-coarse.yaml";
char const* const kCtHigh = "Legacy/CT-Liver/torch/liver.yaml";
char const* const kMrLow = "Legacy/MR-Liver/2020-03-09-segmentation_liver_coarse_mr/liver-coarse.yaml";
char const* const kMrHigh = "Legacy/MR-Liver/wholeliver_fine_segmentation_model_2mm/model.yaml";

/// A model root holding built-in configurations (window [100, 200]) at the preset paths, set as
/// the root for the fixture's lifetime.
class LiverDetection : public ::testing::Test {
protected:
    void SetUp() override {
        ML::MLAlgorithmFactory::registerWithHost();
        // All four files hold the same window, so the single-model and the two-model run are
        // expected to label the same voxels.
        for (char const* path : {kCtLow, kCtHigh, kMrLow, kMrHigh})
            write(path, "engine: builtin-intensity\nwindow: [100, 200]\n");
        ::setenv("KALVENOR_MODEL_ROOT", root.folder().c_str(), 1);
    }
    // The variable outlives the fixture, so it is removed here before the folder it points to goes
    // away with root.
    void TearDown() override { ::unsetenv("KALVENOR_MODEL_ROOT"); }

    void write(std::string const& path, std::string const& text) {
        std::filesystem::path const file = root.folder() / path;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on disk when
        // write returns.
        std::ofstream(file) << text;
    }

    Testing::TemporaryFolder root{"liver-models"};
};

/// A CT volume of 20 x 16 x 12 voxels posed by a non-identity matrix: a box x 6..13, y 4..11,
/// z 3..8 (the liver) holds values whose probabilities under the window [100, 200] are exactly
/// 0.5 (150), 1 (200) and beyond (250); around it values of probability 0.49 (149) and 0 (40).
std::unique_ptr<SharedImageSet> ctPhantom(int modality = 2) {
    auto set = Testing::makeImageSet(5123, Eigen::Vector3i(20, 16, 12), 1, modality);
    auto* values = static_cast<TypedImage<unsigned short>*>(set->mem(-1));
    for (int z = 0; z < 12; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x) {
                bool const liver = x >= 6 && x <= 13 && y >= 4 && y <= 11 && z >= 3 && z <= 8;
                unsigned short const inside[3] = {150, 200, 250};
                // Inside, the three values alternate along each axis: voxel (6, 4, 3) has sum 13,
                // and 13 % 3 = 1 picks 200. Outside, an odd x + y gives 149, so the box also
                // borders on voxels just below the threshold.
                values->setValue(liver ? inside[(x + y + z) % 3] : ((x + y) % 2 ? 149 : 40), x, y, z);
            }
    return set;
}

bool isLiver(int x, int y, int z) {
    // Repeats the box from ctPhantom; the two have to change together or the label comparison
    // counts false errors.
    return x >= 6 && x <= 13 && y >= 4 && y <= 11 && z >= 3 && z <= 8;
}

}  // namespace

TEST_F(LiverDetection, PresetsFollowTheModality) {
    struct Case {
        int modality;
        std::string low, high;
    };
    // Modality 2 is CT and 3 is MR here; 0 and 8 have no preset, so both paths stay empty.
    for (Case const& c :
         {Case{2, kCtLow, kCtHigh}, Case{3, kMrLow, kMrHigh}, Case{0, "", ""}, Case{8, "", ""}}) {
        auto volume = ctPhantom(c.modality);
        LiverDetectionAlgorithm algorithm(volume.get());
        EXPECT_EQ(algorithm.lowModelConfigFile.value(), c.low) << c.modality;
        EXPECT_EQ(algorithm.highModelConfigFile.value(), c.high) << c.modality;
        // Presets are values, not defaults: the defaults stay empty.
        algorithm.loadDefaults();
        EXPECT_EQ(algorithm.lowModelConfigFile.value(), "");
    }
    Properties settings;
    auto volume = ctPhantom();
    LiverDetectionAlgorithm(volume.get()).configuration(&settings);
    std::string low;
    // The presets are part of the exported settings, so they are visible there before a run.
    EXPECT_TRUE(settings.param("lowModelConfigFile", low));
    EXPECT_EQ(low, kCtLow);

    auto other = ctPhantom(0);
    LiverDetectionAlgorithm algorithm(other.get());
    Log::ScopedCapture capture;
    algorithm.compute();
    // Without a preset there is no model to run; that is status 3, distinct from the status 1 of a
    // model that can't be used.
    EXPECT_EQ(algorithm.status(), 3);
    EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(LiverDetection, OnlyOneCTOrMRVolumeIsCompatible) {
    auto ct = ctPhantom(2), mr = ctPhantom(3), pet = ctPhantom(0);
    auto image2d = Testing::makeImageSet(5123, Eigen::Vector3i(20, 16, 1), 1, 2);
    struct Case {
        char const* name;
        std::vector<SharedImageSet*> items;
        bool compatible;
    };
    Case const cases[] = {
        {"CT volume", {ct.get()}, true},
        {"MR volume", {mr.get()}, true},
        {"two volumes", {ct.get(), mr.get()}, false},
        {"2D CT image", {image2d.get()}, false},
        {"other modality", {pet.get()}, false},
        {"nothing", {}, false},
    };
    for (Case const& c : cases) {
        DataList list;
        for (SharedImageSet* item : c.items) list.add(item);
        // Starts at null, so the delete below is harmless for the incompatible lists, for which
        // nothing is created.
        Algorithm* created = nullptr;
        EXPECT_EQ(LiverDetectionAlgorithm::createCompatible(list, nullptr), c.compatible) << c.name;
        EXPECT_EQ(LiverDetectionAlgorithm::createCompatible(list, &created), c.compatible) << c.name;
        delete created;
    }
}

TEST_F(LiverDetection, ChoosesTheModelAndPassesItsKeys) {
    for (bool single : {true, false}) {
        auto volume = ctPhantom();
        LiverDetectionAlgorithm algorithm(volume.get());
        // An empty high resolution path selects the single-model route; with both paths set, the
        // two-stage route runs.
        if (single) algorithm.highModelConfigFile.setValue("");
        // Has to exist before compute() in order to record the runs that start there.
        AlgorithmRunRecorder recorder;
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0) << single;
        std::vector<AlgorithmRunRecorder::Run> const runs = recorder.runs();
        ASSERT_FALSE(runs.empty());
        // The first recorded run is the one the detection starts itself, so its settings show
        // which keys it passed on.
        Properties const& settings = runs.front().settings;
        std::string text;
        double percentile = 0.0;
        if (single) {
            EXPECT_EQ(runs.front().className, "MachineLearningModel");
            EXPECT_TRUE(settings.param("configPath", text));
            EXPECT_EQ(text, kCtLow);
        } else {
            EXPECT_EQ(runs.front().className, "LocalizeSegment");
            EXPECT_TRUE(settings.param("lowResNetPath", text));
            EXPECT_EQ(text, kCtLow);
            EXPECT_TRUE(settings.param("highResNetPath", text));
            EXPECT_EQ(text, kCtHigh);
            EXPECT_TRUE(settings.param("percentile", percentile));
            EXPECT_EQ(percentile, 0.05);
        }
    }
}

TEST_F(LiverDetection, LabelsExactlyTheClosedProbabilityRangeAsLiver) {
    for (bool single : {true, false}) {
        auto volume = ctPhantom();
        LiverDetectionAlgorithm algorithm(volume.get());
        // Both routes must give the same labels: 150 is probability (150 - 100) / 100 = 0.5 and
        // belongs to the liver, 149 is 0.49 and doesn't, and 250 lies beyond the window but still
        // counts.
        if (single) algorithm.highModelConfigFile.setValue("");
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0) << single;
        std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage(0, 0);
        ASSERT_TRUE(labels);
        // The result was handed over by the first call, so a second one finds nothing.
        EXPECT_TRUE(algorithm.takeOutput().empty());
        EXPECT_EQ(labels->modality(), 8);
        // The phantom's matrix is not the identity, so a label map that lost the volume's pose
        // would fail here.
        EXPECT_TRUE(labels->matrix().isApprox(volume->matrix()));
        auto const* component = labels->components().get<LabelDataComponent>();
        ASSERT_TRUE(component);
        auto const config = component->labelConfig(1);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->name, "Liver");
        auto const* map = dynamic_cast<TypedImage<unsigned char> const*>(labels->mem(-1));
        ASSERT_TRUE(map);
        ASSERT_EQ(map->dimensions(), Eigen::Vector3i(20, 16, 12));
        int wrong = 0;
        for (int z = 0; z < 12; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 20; ++x) wrong += map->value(x, y, z) != (isLiver(x, y, z) ? 1 : 0);
        EXPECT_EQ(wrong, 0) << single;
    }
}

TEST_F(LiverDetection, AMissingOrForeignModelFailsWithStatusOne) {
    write("torch.yaml", "engine: torch\nnetwork: liver.pt\n");
    // The folder must exist for "inside/../../outside-liver.yaml" to resolve to the file written
    // next to the root. That file is present and well formed, so those cases fail because the path
    // leaves the model root, not because nothing is there.
    std::filesystem::create_directories(root.folder() / "inside");
    std::ofstream(root.folder().parent_path() / "outside-liver.yaml")
        << "engine: builtin-intensity\nwindow: [0, 1]\n";
    struct Case {
        std::string low, high, logged;
    };
    Case const cases[] = {
        {"missing.yaml", "", "not an existing regular file"},
        {"torch.yaml", "", "Model kind 'torch'"},
        {kCtLow, "missing.yaml", "not an existing regular file"},
        {kCtLow, "torch.yaml", "Model kind 'torch'"},
        {"inside/../../outside-liver.yaml", "", "configPath"},
        {"inside/../../outside-liver.yaml", kCtHigh, "lowResNetPath"},
    };
    for (Case const& c : cases) {
        auto volume = ctPhantom();
        LiverDetectionAlgorithm algorithm(volume.get());
        algorithm.lowModelConfigFile.setValue(c.low);
        algorithm.highModelConfigFile.setValue(c.high);
        // A new capture per case keeps a message from an earlier case from satisfying this one.
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 1) << c.low << " " << c.high;
        EXPECT_TRUE(capture.contains(c.logged, Log::Error)) << c.low << " " << c.high;
        EXPECT_TRUE(algorithm.takeOutput().empty()) << c.low << " " << c.high;
    }
    // This file lies outside the temporary root, so it is removed by hand. The loop uses EXPECT
    // because a failing ASSERT would return before this line.
    std::filesystem::remove(root.folder().parent_path() / "outside-liver.yaml");
}
