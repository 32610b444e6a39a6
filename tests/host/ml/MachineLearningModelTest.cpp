#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "host/ml/MachineLearningModel.h"
#include "host/ml/ModelConfiguration.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

std::string const models = std::string(KALVENOR_SOURCE_DIR) + "/tests/host/ml/models/";

/// A 2 x 2 x 2 float frame holding 50, 100, 125, 150, 200, 250, NaN and -inf, placed off the origin.
std::unique_ptr<SharedImageSet> rampImage() {
    auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(2, 2, 2));
    float const values[8] = {50, 100, 125, 150, 200, 250, std::nanf(""), -INFINITY};
    std::copy(values, values + 8, image->pointer());
    image->setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0), true);
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(image));
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(3, -1, 7);
    set->setMatrix(matrix);
    return set;
}

std::unique_ptr<SharedImageSet> runModel(SharedImageSet& image, std::string const& path, int& status) {
    ML::MachineLearningModel model(&image);
    Properties settings;
    settings.setParam("configPath", path);
    model.configure(&settings);
    model.compute();
    status = model.status();
    return model.takeOutput().extractFirstImage(0, 0);
}

}  // namespace

TEST(MachineLearningModel, MapsTheWindowOntoProbabilitiesOnTheInputGrid) {
    auto image = rampImage();
    int status = -1;
    auto prediction = runModel(*image, models + "window.yaml", status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(prediction);
    auto const* values = dynamic_cast<TypedImage<float> const*>(prediction->mem(-1));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->dimensions(), Eigen::Vector3i(2, 2, 2));
    EXPECT_EQ(values->channels(), 1);
    EXPECT_TRUE(values->spacing().isApprox(Eigen::Vector3d(0.5, 1.0, 2.0)));
    EXPECT_TRUE(prediction->matrix().isApprox(image->matrix()));
    float const expected[8] = {0.0f, 0.0f, 0.25f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(values->pointer()[i], expected[i]) << i;
}

TEST(MachineLearningModel, ResolvesRelativePathsUnderTheModelRoot) {
    auto image = rampImage();
    ::setenv("KALVENOR_MODEL_ROOT", models.c_str(), 1);
    int status = -1;
    auto prediction = runModel(*image, "window.yaml", status);
    ::unsetenv("KALVENOR_MODEL_ROOT");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(prediction);
}

TEST(MachineLearningModel, SmoothsAndResamplesButAnswersOnTheInputGrid) {
    // A step from 0 to 1 across x on a 1 mm grid: blurred, it rises gradually; the output keeps
    // the input's 16 x 4 x 1 grid although the model works on 2 mm.
    auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(16, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) image->pointer()[y * 16 + x] = x < 8 ? 0.0f : 1.0f;
    SharedImageSet set{std::shared_ptr<Image>(image)};
    int status = -1;
    auto prediction = runModel(set, models + "smoothed.yaml", status);
    ASSERT_EQ(status, 0);
    auto const* values = dynamic_cast<TypedImage<float> const*>(prediction->mem(-1));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->dimensions(), Eigen::Vector3i(16, 4, 1));
    float const* row = values->pointer() + 16;
    EXPECT_LT(row[0], 0.05f);
    EXPECT_GT(row[15], 0.95f);
    EXPECT_GT(row[7], 0.05f);
    EXPECT_LT(row[8], 0.95f);
    for (int x = 1; x < 16; ++x) EXPECT_GE(row[x], row[x - 1] - 1e-6f) << x;
}

TEST(MachineLearningModel, ABlurWiderThanTheFrameAveragesEveryLine) {
    // Gaussian taps as wide as the frame all weigh about the same, whatever the sigma: the 0/1
    // step becomes its mean, 0.5, everywhere. The tap count is held to the frame before it is made
    // an integer, so a sigma of 1e300 mm blurs like any other wide one.
    auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(16, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) image->pointer()[y * 16 + x] = x < 8 ? 0.0f : 1.0f;
    SharedImageSet set{std::shared_ptr<Image>(image)};
    Testing::TemporaryFolder folder("ml-wide-blur");
    for (char const* sigma : {"1e6", "1e300"}) {
        std::ofstream(folder.path("wide.yaml"))
            << "engine: builtin-intensity\nwindow: [0.0, 1.0]\nsmoothing: " << sigma << "\n";
        int status = -1;
        auto prediction = runModel(set, folder.path("wide.yaml"), status);
        ASSERT_EQ(status, 0) << sigma;
        auto const* values = dynamic_cast<TypedImage<float> const*>(prediction->mem(-1));
        ASSERT_TRUE(values);
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(values->pointer()[i], 0.5f, 1e-5f) << sigma << " " << i;
    }
}

TEST(MachineLearningModel, FailsWithStatusThreeNamingKindAndFile) {
    Testing::TemporaryFolder folder("ml-model");
    struct Case {
        std::string path;
        std::string logged;
    };
    Case const cases[] = {
        {models + "torch.yaml", "Model kind 'torch'"},
        {models + "malformed.yaml", "Malformed model configuration file"},
        {models + "reversed.yaml", "'window'"},
        {models + "missing.yaml", "not an existing regular file"},
        {folder.folder().string(), "not an existing regular file"},
        {"", "not an existing regular file"},
    };
    auto image = rampImage();
    for (Case const& c : cases) {
        Log::ScopedCapture capture;
        int status = -1;
        auto prediction = runModel(*image, c.path, status);
        EXPECT_EQ(status, 3) << c.path;
        EXPECT_FALSE(prediction) << c.path;
        EXPECT_TRUE(capture.contains(c.logged, Log::Error)) << c.path;
        if (!c.path.empty()) EXPECT_TRUE(capture.contains(c.path, Log::Error)) << c.path;
    }
}

TEST(ModelConfiguration, ReadsTheBuiltInKindAndRefusesBadValues) {
    struct Case {
        char const* text;
        bool accepted;
    };
    Case const cases[] = {
        {"engine: builtin-intensity\nwindow: [-1, 2.5]\nsmoothing: 0\nresampleTo: 1.5\n", true},
        {"engine: onnx\n", true},
        {"engine: builtin-intensity\n", false},
        {"engine: builtin-intensity\nwindow: [1, 1]\n", false},
        {"engine: builtin-intensity\nwindow: [0, .nan]\n", false},
        {"engine: builtin-intensity\nwindow: [0, 1, 2]\n", false},
        {"engine: builtin-intensity\nwindow: [a, b]\n", false},
        {"engine: builtin-intensity\nwindow: [0, 1]\nsmoothing: -1\n", false},
        {"engine: builtin-intensity\nwindow: [0, 1]\nresampleTo: [1]\n", false},
        {"- engine\n", false},
        {"window: [0, 1]\n", false},
        {"", false},
        {"engine: {", false},
    };
    for (Case const& c : cases) {
        std::string error;
        auto configuration = ML::ModelConfiguration::parse(c.text, error);
        EXPECT_EQ(configuration.has_value(), c.accepted) << c.text;
        EXPECT_EQ(error.empty(), c.accepted) << c.text;
    }
    std::string error;
    auto configuration = ML::ModelConfiguration::parse(
        "engine: builtin-intensity\nwindow: [-1, 2.5]\nresampleTo: 1.5\n", error);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->low, -1.0);
    EXPECT_EQ(configuration->high, 2.5);
    EXPECT_EQ(configuration->smoothing, 0.0);
    EXPECT_EQ(configuration->resampleTo, 1.5);
}

TEST(ModelConfiguration, RefusesDeepNestingWithoutRecursing) {
    std::string error;
    EXPECT_FALSE(ML::ModelConfiguration::parse("engine: " + std::string(100000, '['), error));
    EXPECT_FALSE(error.empty());
}

TEST(MLAlgorithmFactory, OffersTheModelThroughTheRegistry) {
    auto image = rampImage();
    DataList list;
    list.add(image.get());
    EXPECT_FALSE(FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel", list));
    ML::MLAlgorithmFactory::registerWithHost();
    ML::MLAlgorithmFactory::registerWithHost();
    auto model = FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel", list);
    ASSERT_TRUE(model);
    EXPECT_TRUE(dynamic_cast<ML::MachineLearningModel*>(model.get()));
    int factories = 0;
    for (auto const* factory : FactoryRegistry::get().factories()) factories += factory->name() == "ML";
    EXPECT_EQ(factories, 1);
    DataList empty;
    EXPECT_FALSE(FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel", empty));
}
