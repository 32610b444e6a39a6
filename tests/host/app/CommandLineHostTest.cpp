#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include "host/app/CommandLineHost.h"
#include "host/app/SampleData.h"
#include "host/core/properties/Parameter.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

/// Copies its first input into two outputs (one with a name that tries to leave the folder) and
/// records what it was given.
class CopyAlgorithm : public Algorithm {
public:
    static inline int lastInputCount = 0;
    static inline int lastInputModality = -1;

    explicit CopyAlgorithm(DataList const& data) : Algorithm(data) {
        mode.setAttribute("values", "Labelmap, Probability");
    }
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (data.getImages().empty()) return false;
        if (algorithm) *algorithm = new CopyAlgorithm(data);
        return true;
    }
    void compute() override {
        lastInputCount = input().size();
        lastInputModality = input()[input().size() - 1]->modality();
        lastMode = mode.value();
        lastScale = scale.value();
        if (status.value() != 0) return setStatus(status.value());
        for (char const* name : {"../escape/copy", "result"}) {
            auto copy = input().getImage()->clone();
            copy->setName(name);
            m_output.add(std::move(copy));
        }
        setStatus(0);
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

    Parameter<int> status{"status", 0, this};
    Parameter<int> mode{"mode", 0, this};
    Parameter<double> scale{"scale", 1.0, this};
    static inline int lastMode = -1;
    static inline double lastScale = 0;

private:
    OwningDataList m_output;
};

/// Labels the first column of its label map (the last input) with 3 in place, handing out nothing;
/// "announce" says whether it reports the change.
class LabelInPlaceAlgorithm : public Algorithm {
public:
    explicit LabelInPlaceAlgorithm(DataList const& data) : Algorithm(data) {}
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (data.getImages().empty()) return false;
        if (algorithm) *algorithm = new LabelInPlaceAlgorithm(data);
        return true;
    }
    void compute() override {
        auto* labels = dynamic_cast<SharedImageSet*>(input()[input().size() - 1]);
        auto& frame = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
        for (int z = 0; z < frame.slices(); ++z)
            for (int y = 0; y < frame.height(); ++y) frame.setValue(3, 0, y, z);
        labels->get(0)->setDirtyMem();
        setStatus(0);
        if (announce.value()) outputChanged.emitSignal();
    }
    Parameter<bool> announce{"announce", true, this};
};

class CommandLineHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kalvenor-cli-test-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto factory = std::make_unique<AlgorithmFactory>("Test", true);
        factory->registerAlgorithm<CopyAlgorithm>("Copy", "Segmentation;Copy");
        factory->registerAlgorithm<LabelInPlaceAlgorithm>("InPlace", "Segmentation;In Place");
        FactoryRegistry::get().addFactory(std::move(factory), "Test.Cli");
    }
    void TearDown() override {
        FactoryRegistry::get().removeOwner("Test.Cli");
        fs::remove_all(folder);
    }

    int run(std::vector<std::string> arguments) {
        out.str("");
        err.str("");
        return CommandLineHost(out, err).run(arguments);
    }

    /// Writes the sample data into the test folder.
    void writeSample() { ASSERT_EQ(run({"sample", (folder / "in").string()}), 0) << err.str(); }

    std::string path(char const* name) const { return (folder / name).string(); }

    fs::path folder;
    std::ostringstream out, err;
};

}  // namespace

TEST_F(CommandLineHostTest, ListShowsIdTabMenuPath) {
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(out.str(), "Test.Copy\tSegmentation;Copy\nTest.InPlace\tSegmentation;In Place\n");
}

TEST_F(CommandLineHostTest, SampleWritesAVolumeWithBlobsAndSeedLabels) {
    writeSample();
    auto volume = MetaImage::load(path("in/sample.mhd"));
    auto labels = MetaImage::load(path("in/sample-labels.mhd"));
    ASSERT_TRUE(volume && labels);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    auto const* image = dynamic_cast<TypedImage<unsigned char> const*>(volume->mem(0));
    auto const* seeds = dynamic_cast<TypedImage<unsigned char> const*>(labels->mem(0));
    ASSERT_TRUE(image && seeds);
    for (auto const& blob : SampleData::blobs())
        EXPECT_EQ(image->value(blob.center.x(), blob.center.y(), blob.center.z()), blob.intensity);
    auto const first = SampleData::blobs().front().center;
    EXPECT_EQ(seeds->value(first.x(), first.y(), first.z()), 1);
    EXPECT_TRUE(volume->matrix().isApprox(SampleData::matrix(), 1e-9));
}

TEST_F(CommandLineHostTest, RunConfiguresComputesAndWritesOutputsInsideTheFolder) {
    writeSample();
    int const code =
        run({"run", "Test.Copy", "--input", path("in/sample.mhd"), "--labels", path("in/sample-labels.mhd"),
             "--set", "mode=Probability", "--set", "scale=2.5", "--output", path("out")});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_NE(out.str().find("status 0\n"), std::string::npos);
    EXPECT_EQ(CopyAlgorithm::lastInputCount, 2);
    EXPECT_EQ(CopyAlgorithm::lastInputModality, Data::LABEL);
    EXPECT_EQ(CopyAlgorithm::lastMode, 1) << "an entry name of a values list selects its index";
    EXPECT_DOUBLE_EQ(CopyAlgorithm::lastScale, 2.5);
    EXPECT_TRUE(fs::exists(path("out/result.mhd")));
    EXPECT_TRUE(fs::exists(path("out/___escape_copy.mhd"))) << "names never become paths";
    EXPECT_FALSE(fs::exists(folder / "escape"));
    auto written = MetaImage::load(path("out/result.mhd"));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->mem(0)->descriptor().dimensions(), SampleData::dimensions());
}

TEST_F(CommandLineHostTest, FailingStatusIsPrintedAndGivesExitCodeOne) {
    writeSample();
    EXPECT_EQ(run({"run", "Test.Copy", "--input", path("in/sample.mhd"), "--set", "status=2", "--output",
                   path("out")}),
              1);
    EXPECT_NE(out.str().find("status 2\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(path("out")));
}

TEST_F(CommandLineHostTest, UnreadableInputFails) {
    EXPECT_EQ(run({"run", "Test.Copy", "--input", path("missing.mhd"), "--output", path("out")}), 1);
    EXPECT_NE(err.str().find("cannot read the input"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(CommandLineHostTest, BadArgumentsGiveExitCodeTwoAndAMessage) {
    writeSample();
    std::string const input = path("in/sample.mhd");
    struct Case {
        std::vector<std::string> arguments;
        char const* message;
    };
    std::vector<Case> const cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"sample"}, "sample needs exactly one folder"},
        {{"run"}, "run needs an algorithm id"},
        {{"run", "Test.Copy", "--output", path("out")}, "run needs at least one --input"},
        {{"run", "Test.Copy", "--input", input}, "run needs --output"},
        {{"run", "Test.Copy", "--input"}, "--input needs a value"},
        {{"run", "Test.Copy", "--input", input, "--bogus", "1", "--output", path("out")},
         "unknown option --bogus"},
        {{"run", "Test.Copy", "--input", input, "--set", "scale", "--output", path("out")},
         "--set needs KEY=VALUE"},
        {{"run", "Test.Copy", "--input", input, "--set", "nope=1", "--output", path("out")},
         "algorithm Test.Copy has no parameter nope"},
        {{"run", "Test.Copy", "--input", input, "--set", "scale=big", "--output", path("out")},
         "cannot read 'big' as the double parameter scale"},
        {{"run", "Test.Copy", "--input", input, "--set", "mode=Other", "--output", path("out")},
         "cannot read 'Other' as the int parameter mode"},
        {{"run", "Test.Unknown", "--input", input, "--output", path("out")},
         "unknown algorithm Test.Unknown"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(run(c.arguments), 2) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(CommandLineHostTest, LabelMapChangedInPlaceIsWrittenWithItsLabelCounts) {
    writeSample();
    auto seeds = MetaImage::load(path("in/sample-labels.mhd"));
    ASSERT_TRUE(seeds);
    std::array<std::uint64_t, 256> counts{};
    auto const& seedFrame = static_cast<TypedImage<unsigned char> const&>(*seeds->mem(0));
    for (std::uint64_t e = 0; e < seedFrame.elementCount(); ++e) ++counts[seedFrame.pointer()[e]];
    Eigen::Vector3i const size = SampleData::dimensions();
    counts[3] = std::uint64_t(size.y()) * std::uint64_t(size.z());  // column 0 holds no seeds

    int const code = run({"run", "Test.InPlace", "--input", path("in/sample.mhd"), "--labels",
                          path("in/sample-labels.mhd"), "--output", path("out")});
    EXPECT_EQ(code, 0) << err.str();
    std::string const expected = "status 0\nwrote " + path("out/sample-labels.mhd") +
                                 "\n  label 1: " + std::to_string(counts[1]) +
                                 " voxels\n  label 2: " + std::to_string(counts[2]) +
                                 " voxels\n  label 3: " + std::to_string(counts[3]) + " voxels\n";
    EXPECT_EQ(out.str(), expected);
    auto written = MetaImage::load(path("out/sample-labels.mhd"));
    ASSERT_TRUE(written);
    EXPECT_EQ(static_cast<TypedImage<unsigned char> const&>(*written->mem(0)).value(0, 5, 5), 3);

    // Without the announcement nothing is known to have changed, and nothing is written.
    EXPECT_EQ(run({"run", "Test.InPlace", "--input", path("in/sample.mhd"), "--labels",
                   path("in/sample-labels.mhd"), "--set", "announce=false", "--output", path("quiet")}),
              0);
    EXPECT_TRUE(fs::is_empty(path("quiet")));
}
