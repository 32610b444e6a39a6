/*
 * Runs the command line host inside the test process to check settings that are listed only once
 * another setting is on. Two algorithms put "depth" into their configuration only while a boolean
 * parameter is true, though their configure reads it at any time. The fixture writes a sample
 * image and registers both algorithms. One test runs the first with --set arguments and looks at
 * the exit code, the messages and the written tensor; the other compares the help text of the
 * second.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/app/CommandLineHost.h"
#include "host/core/properties/Parameter.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/TensorBase.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

/// A tensor whose record is the text "depth <n>".
class DepthTensor : public TensorBase {
public:
    // The name decides the file name of the written result: "Depth" becomes Depth.tensor.
    explicit DepthTensor(int depth) : m_depth(depth) { setName("Depth"); }
    // The reported shape agrees with itself: one dimension holding one element of 8 bytes. The
    // text record does not depend on it.
    int order() const override { return 1; }
    std::uint64_t bufferLength() const override { return 1; }
    std::uint64_t bufferSize() const override { return 8; }
    std::vector<std::uint64_t> size() const override { return {1}; }
    // The record has no line end, so depth 4 gives exactly "depth 4". The stream's state is
    // returned, so a failed write is reported.
    bool serialize(std::ostream& os) const override {
        os << "depth " << m_depth;
        return os.good();
    }
    bool deserialize(std::istream&) override { return false; }

private:
    int m_depth;
};

/// Lists "depth" only while "showAll" is true, as panels with advanced controls do, and hands out a
/// tensor of the depth it ran with.
class AdvancedAlgorithm : public Algorithm {
public:
    explicit AdvancedAlgorithm(DataList const& data) : Algorithm(data) {}
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new AdvancedAlgorithm(DataList());
        return true;
    }
    // Both keys are read whatever showAll says, so a depth given together with showAll takes
    // effect in the same call.
    void configure(Properties const* properties) override {
        showAll.configure(properties);
        depth.configure(properties);
    }
    // This listing decides which keys exist for a caller. A new instance lists showAll alone, and
    // depth joins it only after showAll has been set to true.
    void configuration(Properties* properties) const override {
        showAll.configuration(properties);
        if (showAll.value()) depth.configuration(properties);
    }
    void compute() override {
        // The tensor takes the current depth, so the written file shows which value reached the
        // run.
        m_output.add(std::make_unique<DepthTensor>(depth.value()));
        setStatus(0);
    }
    // Moving the list passes ownership of the tensor to the caller, so the result can be taken
    // once for each run.
    OwningDataList takeOutput() override { return std::move(m_output); }

    Parameter<bool> showAll{"showAll", false};
    Parameter<int> depth{"depth", 1};

private:
    OwningDataList m_output;
};

/// Lists "depth" only while "showAdvancedControls", the setting that shows advanced settings, is
/// true.
class AdvancedControlsAlgorithm : public Algorithm {
public:
    // The label and the range are there for the help text, which prints them as "depth (Depth)"
    // and "from 1 to 8".
    explicit AdvancedControlsAlgorithm(DataList const& data) : Algorithm(data) {
        depth.setLabel("Depth");
        depth.setRange(1, 8);
    }
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new AdvancedControlsAlgorithm(DataList());
        return true;
    }
    void configure(Properties const* properties) override {
        showAdvancedControls.configure(properties);
        depth.configure(properties);
    }
    void configuration(Properties* properties) const override {
        showAdvancedControls.configuration(properties);
        if (showAdvancedControls.value()) depth.configuration(properties);
    }
    void compute() override { setStatus(0); }

    Parameter<bool> showAdvancedControls{"showAdvancedControls", false};
    Parameter<int> depth{"depth", 1};
};

class CommandLineAdvancedSettingsTest : public ::testing::Test {
protected:
    // The sample image is the input of the runs. If writing it fails, the fatal assertion keeps
    // the test body from running.
    void SetUp() override {
        ASSERT_EQ(CommandLineHost(out, err).run({"sample", temporary.path("in")}), 0) << err.str();
        auto factory = std::make_unique<AlgorithmFactory>("Test", true);
        factory->registerAlgorithm<AdvancedAlgorithm>("Advanced", "Segmentation;Advanced");
        factory->registerAlgorithm<AdvancedControlsAlgorithm>("Controls", "Segmentation;Controls");
        FactoryRegistry::get().addFactory(std::move(factory), "Test.CliAdvanced");
    }
    // The owner must be the string used in SetUp. GoogleTest calls this after a failed test too,
    // so the factory does not stay in the shared registry.
    void TearDown() override { FactoryRegistry::get().removeOwner("Test.CliAdvanced"); }

    // Both streams are emptied first, so their text belongs to this run alone. Each setting
    // becomes its own --set pair, in the order given.
    int run(std::vector<std::string> settings) {
        out.str("");
        err.str("");
        std::vector<std::string> arguments = {"run",      "Test.Advanced",
                                              "--input",  temporary.path("in/sample.mhd"),
                                              "--output", temporary.path("out")};
        for (auto const& setting : settings) arguments.insert(arguments.end(), {"--set", setting});
        return CommandLineHost(out, err).run(arguments);
    }

    Testing::TemporaryFolder temporary{"kalvenor-cli-advanced"};
    std::ostringstream out, err;
};

}  // namespace

// Alone, depth=4 is refused with exit code 2 because showAll is still false. With showAll=true it
// is accepted, although depth comes first on the command line, so the order of the settings does
// not matter.
TEST_F(CommandLineAdvancedSettingsTest, KeysListedOnlyWithAnotherSettingAreAcceptedWithIt) {
    EXPECT_EQ(run({"depth=4"}), 2);
    EXPECT_NE(err.str().find("has no parameter depth"), std::string::npos) << err.str();

    EXPECT_EQ(run({"depth=4", "showAll=true"}), 0) << err.str();
    std::ifstream file(temporary.path("out/Depth.tensor"), std::ios::binary);
    std::string const record((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(record, "depth 4") << "the tensor is written as its own record";
    EXPECT_NE(out.str().find("Depth.tensor"), std::string::npos) << out.str();

    // The revealed keys are checked like any other.
    EXPECT_EQ(run({"showAll=true", "depth=deep"}), 2);
    EXPECT_NE(err.str().find("depth"), std::string::npos) << err.str();
    // An explicit false hides depth just as the default does.
    EXPECT_EQ(run({"showAll=false", "depth=4"}), 2);
}

// The whole text is compared, so order and wording count. The hidden key follows the one that
// reveals it, and its line names the setting it needs.
TEST_F(CommandLineAdvancedSettingsTest, HelpListsTheAdvancedSettingsMarkedAsSuch) {
    out.str("");
    ASSERT_EQ(CommandLineHost(out, err).run({"help", "Test.Controls"}), 0) << err.str();
    EXPECT_EQ(out.str(),
              "Test.Controls: Segmentation;Controls\n"
              "Settings (--set KEY=VALUE):\n"
              "  showAdvancedControls: bool, default false\n"
              "  depth (Depth): int, default 1, from 1 to 8, advanced (with showAdvancedControls=true)\n");
}
