#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/ml/MLAlgorithmFactory.h"
#include "host/ml/MachineLearningModel.h"
#include "host/ml/ModelConfiguration.h"
#include "host/testing/ChildProcess.h"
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

// A working spacing is bounded by the image before anything is allocated: a 32 x 32 x 16 CT of
// 1 x 1 x 2 mm at 0.001 mm would need 65 TB, at 0.04 mm 2 GB, at 0.02 mm 16 GB; at 1e300 mm no voxel
// would be left, and the resampler's index arithmetic would overflow. Four times as fine on every
// axis (64 times the voxels) is the most a configuration may ask.
TEST(MachineLearningModel, AWorkingSpacingTheImageCannotTakeFailsTheConfiguration) {
    auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(32, 32, 16));
    image->fill(150.0f);
    image->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
    SharedImageSet set{std::shared_ptr<Image>(image)};
    set.setModality(Data::CT);
    Testing::TemporaryFolder folder("ml-resample");
    struct Case {
        char const* resampleTo;
        char const* logged;  // empty: the model runs
    } const cases[] = {
        {"0.001", "more than 64 times the input's 16384"},
        {"0.04", "more than 64 times the input's 16384"},
        {"0.02", "more than 64 times the input's 16384"},
        {"0.25", "more than 64 times the input's 16384"},  // 128^3 voxels, 128 times
        {"1e300", "leaves no pixel along x"},
        {"65", "leaves no pixel along x"},  // less than half a voxel along each 32 mm
        {"1", ""},                          // 32^3 voxels, twice the input's
        {"64", ""},                         // one voxel
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.resampleTo);
        std::string const path = folder.path("resample.yaml");
        std::ofstream(path) << "engine: builtin-intensity\nwindow: [100, 200]\nresampleTo: " << c.resampleTo
                            << "\n";
        Log::ScopedCapture capture;
        int status = -1;
        auto prediction = runModel(set, path, status);
        if (*c.logged) {
            EXPECT_EQ(status, 3);
            EXPECT_FALSE(prediction);
            EXPECT_TRUE(capture.contains("asks for 'resampleTo'", Log::Error));
            EXPECT_TRUE(capture.contains(c.logged, Log::Error));
        } else {
            EXPECT_EQ(status, 0);
            ASSERT_TRUE(prediction);
            EXPECT_EQ(prediction->img(-1)->dimensions(), Eigen::Vector3i(32, 32, 16));
        }
    }
}

// A working grid that the memory the process can have does not hold is refused by the resampling
// before it allocates; the model is refused with it (status 2), not failed.
TEST(MachineLearningModel, AWorkingGridBeyondTheMemoryRefusesTheRun) {
    auto image = std::make_shared<TypedImage<float>>(Eigen::Vector3i(32, 32, 16));
    image->fill(150.0f);
    image->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
    SharedImageSet set{std::shared_ptr<Image>(image)};
    Testing::TemporaryFolder folder("ml-resample-memory");
    std::string const path = folder.path("fine.yaml");
    // 0.5 mm: 64 x 64 x 64 voxels, 1 MB for the result alone.
    std::ofstream(path) << "engine: builtin-intensity\nwindow: [100, 200]\nresampleTo: 0.5\n";
    std::uint64_t const before = MemoryBudget::refusals();
    Log::ScopedCapture capture;
    int status = -1;
    std::unique_ptr<SharedImageSet> prediction;
    {
        MemoryBudget::ScopedCap const cap(512 * 1024);
        prediction = runModel(set, path, status);
    }
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(prediction);
    EXPECT_EQ(MemoryBudget::refusals(), before + 1);
    EXPECT_TRUE(capture.contains("The resampling needs", Log::Error));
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
        if (!c.path.empty()) {
            EXPECT_TRUE(capture.contains(c.path, Log::Error)) << c.path;
        }
    }
}

// A run whose process cannot open one more file fails with status 3 and a line naming the
// configuration file and the reason. The run goes in a child process whose limit of open files is
// the lowest free number, so that its next open fails.
TEST(MachineLearningModel, AConfigurationThatCannotBeOpenedIsNamedWithTheReason) {
    auto image = rampImage();
    std::string const path = models + "window.yaml";
    int status = -1;
    // What the run sets up on first use is then in place in the child.
    runModel(*image, path, status);
    ASSERT_EQ(status, 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int const lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limited{};
        ::getrlimit(RLIMIT_NOFILE, &limited);
        limited.rlim_cur = rlim_t(lowestFree);
        Log::ScopedCapture capture;
        int childStatus = -1;
        bool const limitSet = lowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &limited) == 0;
        runModel(*image, path, childStatus);
        bool const named =
            capture.contains("'" + path + "': it cannot be opened: Too many open files", Log::Error);
        ::_exit(!limitSet ? 1 : childStatus != 3 ? 2 : !named ? 3 : 0);
    }
    int waitStatus = 0;
    bool const ended = Testing::waitForExit(child, waitStatus, std::chrono::seconds(30));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &waitStatus, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 0)
        << "1: no limit set, 2: another status than 3, 3: the file or the reason not named";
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
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// Nesting counts as the reader counts it: brackets inside quoted text or comments and deep
// indentation that opens no collection are no nesting, and collections nest as deep as the reader
// follows them.
TEST(ModelConfiguration, NestingIsCountedAsTheReaderCountsIt) {
    std::string const head = "engine: builtin-intensity\nwindow: [0, 1]\n";
    auto nested = [](int depth) {
        return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
    };
    auto mappings = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{a: ";
        return text + "1" + std::string(std::size_t(depth), '}');
    };
    struct Case {
        char const* name;
        std::string text;
        bool accepted;
    } const cases[] = {
        {"brackets in a quoted string", head + "note: \"" + std::string(100, '[') + "\"\n", true},
        {"brackets in a comment", head + "# " + std::string(100, '[') + "\n", true},
        {"indented past 256 under an ignored key", head + "notes:\n" + std::string(300, ' ') + "text: 1\n",
         true},
        {"a block scalar indented past 256", head + "notes: |\n" + std::string(300, ' ') + "text\n", true},
        {"a sequence 200 deep under an ignored key", head + "extra: " + nested(200) + "\n", true},
        {"a sequence 600 deep", head + "extra: " + nested(600) + "\n", false},
        {"a mapping 200 deep", head + "extra: " + mappings(200) + "\n", true},
        {"a mapping 600 deep", head + "extra: " + mappings(600) + "\n", false},
    };
    for (Case const& c : cases) {
        std::string error;
        EXPECT_EQ(ML::ModelConfiguration::parse(c.text, error).has_value(), c.accepted)
            << c.name << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("nested too deeply"), std::string::npos) << c.name << ": " << error;
        }
    }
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
