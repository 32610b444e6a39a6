// Label statistics and the narrow band run headless through the command-line host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/app/CommandLineHost.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"
#include "host/testing/TemporaryFolder.h"
#include "plugin/SegAlgorithmFactory.h"

using namespace Kalvenor;

namespace {

// Registers the plug-in's factory for the length of one test and runs commands in a temporary
// folder. Each run() gets a fresh host, so one command passes its results to the next through
// files in that folder.
class LabelMapsCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(), "Test.Seg");
    }
    void TearDown() override { FactoryRegistry::get().removeOwner("Test.Seg"); }

    int run(std::vector<std::string> const& arguments) {
        // Cleared so that the checks after a run see its text alone.
        out.str("");
        err.str("");
        return CommandLineHost(out, err).run(arguments);
    }

    Testing::TemporaryFolder folder{"label-maps-cli"};
    std::ostringstream out, err;
};

}  // namespace

TEST_F(LabelMapsCommandLineTest, StatisticsWriteTheirCsvFileAndTheNarrowBandItsLabelMap) {
    // Writes the image and label files that the commands below read, hence the ASSERT.
    ASSERT_EQ(run({"sample", folder.path("in")}), 0) << err.str();
    std::string const image = folder.path("in/sample.mhd");
    std::string const labels = folder.path("in/sample-labels.mhd");

    EXPECT_EQ(run({"run", "Seg.LabelStatistics", "--input", image, "--labels", labels, "--set",
                   "csvPath=" + folder.path("table.csv"), "--output", folder.path("out")}),
              0)
        << err.str();
    // The status printed for the algorithm is checked apart from the exit code.
    EXPECT_NE(out.str().find("status 0"), std::string::npos);
    std::ifstream csv(folder.path("table.csv"));
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header, ";Label;Minimum;Maximum;Mean;SD;Volume (mm\u00b3);#Pixels");

    // A setting's name may contain spaces; the value follows the equals sign. The output keeps the
    // file name of its input, so the result is band/sample-labels.mhd.
    EXPECT_EQ(run({"run", "Seg.LabelsToNarrowBand", "--input", labels, "--set", "Narrow Band Width=4",
                   "--output", folder.path("band")}),
              0)
        << err.str();
    auto band = MetaImage::load(folder.path("band/sample-labels.mhd"));
    auto seeds = MetaImage::load(labels);
    ASSERT_TRUE(band && seeds);
    auto const* in = dynamic_cast<TypedImage<unsigned char> const*>(seeds->mem(0));
    // From here on `out` is the image and hides the fixture's stream.
    auto const* out = dynamic_cast<TypedImage<unsigned char> const*>(band->mem(0));
    ASSERT_TRUE(in && out);
    // Both images are walked with one index, so their sizes have to agree first.
    ASSERT_EQ(in->elementCount(), out->elementCount());
    std::size_t kept = 0;
    for (std::size_t k = 0; k < in->elementCount(); ++k) {
        EXPECT_TRUE(out->pointer()[k] == 0 || out->pointer()[k] == in->pointer()[k]) << k;
        kept += out->pointer()[k] != 0;
    }
    // A band of zeros would pass the loop above, so at least one label must have survived.
    EXPECT_GT(kept, 0u);
}

// Marking changes no pixel of a non-binary image, only its modality and label component; that is a
// change of the input all the same, and it is written.
TEST_F(LabelMapsCommandLineTest, MarkingAnImageAsLabelMapWritesTheMarkedImage) {
    ASSERT_EQ(run({"sample", folder.path("in")}), 0) << err.str();
    EXPECT_EQ(run({"run", "Seg.MarkAsLabelMap", "--input", folder.path("in/sample.mhd"), "--output",
                   folder.path("out")}),
              0)
        << err.str();
    // The two lines are matched as one string, so the file has to be reported right after the
    // status.
    EXPECT_NE(out.str().find("status 0\nwrote " + folder.path("out/sample.mhd") + "\n"), std::string::npos)
        << out.str();
    auto marked = MetaImage::load(folder.path("out/sample.mhd"));
    auto image = MetaImage::load(folder.path("in/sample.mhd"));
    ASSERT_TRUE(marked && image);
    EXPECT_EQ(marked->modality(), Data::LABEL);
    EXPECT_NE(image->modality(), Data::LABEL) << "the input file is not touched";
    auto const* labels = marked->components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    // The modality the image had before is kept in the component, since marking replaces it on the
    // image itself.
    EXPECT_EQ(labels->sourceModality(), image->modality());
}
