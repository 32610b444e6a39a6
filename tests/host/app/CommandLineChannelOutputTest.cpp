/*
 * Checks how the command line writes image results with several channels: up to four share one
 * file, more are split into a file for each channel, and a new result replaces the files of an
 * earlier one of its name. A small algorithm makes frames whose values encode frame, channel and
 * pixel, so a value read back shows where it came from. The fixture writes a sample input and
 * registers the algorithm. Its run method starts a new host with a channel count and an output
 * folder, and the tests then compare the printed text and the files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/app/CommandLineHost.h"
#include "host/core/properties/Parameter.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

namespace {

/// Hands out "scores": two float frames of 3 x 2 pixels with "channels" channels, channel c of pixel p
/// in frame f holding 100 f + 10 c + p.
class ChannelsAlgorithm : public Algorithm {
public:
    explicit ChannelsAlgorithm(DataList const& data) : Algorithm(data) {}
    static bool createCompatible(DataList const&, Algorithm** algorithm) {
        if (algorithm) *algorithm = new ChannelsAlgorithm(DataList());
        return true;
    }
    void compute() override {
        auto set = std::make_unique<SharedImageSet>();
        for (int f = 0; f < 2; ++f) {
            auto frame =
                std::make_unique<TypedImage<float>>(ImageDescriptor(Float, 3, 2, 1, channels.value()));
            // The channels of a pixel lie next to each other. With 6 channels, pixel 2 of channel
            // 3 is at index 2 * 6 + 3 = 15, and in frame 1 it holds 100 + 30 + 2 = 132. Pixels and
            // channels stay below 10 in these tests, so no two values are the same.
            for (int p = 0; p < 6; ++p)
                for (int c = 0; c < channels.value(); ++c)
                    frame->pointer()[p * channels.value() + c] = float(100 * f + 10 * c + p);
            set->add(std::shared_ptr<Image>(std::move(frame)));
        }
        // The name becomes the start of the file names: scores.mhd, or scores-channel0.mhd and so
        // on.
        set->setName("scores");
        m_output.add(std::move(set));
        setStatus(0);
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

    // Passing this ties the parameter to the algorithm, so --set reaches it without configure or
    // configuration being overridden here.
    Parameter<int> channels{"channels", 6, this};

private:
    OwningDataList m_output;
};

class CommandLineChannelOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CommandLineHost(out, err).run({"sample", temporary.path("in")}), 0) << err.str();
        auto factory = std::make_unique<AlgorithmFactory>("Test", true);
        factory->registerAlgorithm<ChannelsAlgorithm>("Channels", "Segmentation;Channels");
        FactoryRegistry::get().addFactory(std::move(factory), "Test.CliChannels");
    }
    // The registry is shared by the whole process, so the factory must go after each test.
    void TearDown() override { FactoryRegistry::get().removeOwner("Test.CliChannels"); }

    // The output is a folder name inside the temporary folder, so two calls with the same name
    // write to the same place. The streams are emptied first, which allows exact comparison of the
    // text.
    int run(int channels, std::string const& output) {
        out.str("");
        err.str("");
        return CommandLineHost(out, err).run(
            {"run", "Test.Channels", "--input", temporary.path("in/sample.mhd"), "--set",
             "channels=" + std::to_string(channels), "--output", temporary.path(output)});
    }

    Testing::TemporaryFolder temporary{"kalvenor-cli-channels"};
    std::ostringstream out, err;
};

}  // namespace

// The counts lie around the limit: 4 is the last that shares a file and 5 the first that is split.
TEST_F(CommandLineChannelOutputTest, UpToFourChannelsShareAFileAndMoreGetOneFileEach) {
    ASSERT_EQ(run(4, "four"), 0) << err.str();
    EXPECT_EQ(out.str(), "status 0\nwrote " + temporary.path("four/scores.mhd") + "\n");
    auto four = MetaImage::load(temporary.path("four/scores.mhd"));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->img(0)->channels(), 4);

    for (int channels : {5, 6}) {
        SCOPED_TRACE(channels);
        std::string const folder = "many" + std::to_string(channels);
        ASSERT_EQ(run(channels, folder), 0) << err.str();
        // The program prints the status first and then one line for each file in channel order; 5
        // channels give scores-channel0.mhd to scores-channel4.mhd.
        std::string expected = "status 0\n";
        for (int c = 0; c < channels; ++c)
            expected +=
                "wrote " + temporary.path(folder + "/scores-channel" + std::to_string(c) + ".mhd") + "\n";
        EXPECT_EQ(out.str(), expected);
        for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(c);
            auto single =
                MetaImage::load(temporary.path(folder + "/scores-channel" + std::to_string(c) + ".mhd"));
            ASSERT_NE(single, nullptr);
            // Only the channels are split up: each file still holds both frames.
            ASSERT_EQ(single->size(), 2);
            for (int f = 0; f < 2; ++f) {
                ASSERT_EQ(single->img(f)->channels(), 1);
                ASSERT_EQ(single->img(f)->pixelType(), Float);
                // This is the algorithm's own formula: pixel 5 of channel 4 in frame 1 must be
                // 145. Such small whole numbers are exact in float, so no tolerance is needed.
                for (int p = 0; p < 6; ++p)
                    EXPECT_EQ(single->mem(f)->element(std::size_t(p)), 100.0 * f + 10.0 * c + p);
            }
        }
    }
}

// A result replaces the files of the earlier result of its name in the folder: the channel files
// of a result with more channels, or its single file, with their data files. Files this program did
// not write stay.
TEST_F(CommandLineChannelOutputTest, AResultReplacesTheFilesOfTheEarlierResultOfItsName) {
    std::string const folder = temporary.path("same");
    // The folder is made before the first run so that the user's files are already there when
    // results arrive.
    std::filesystem::create_directories(folder);
    // A user's header and data of a channel file's name.
    std::string const userHeader =
        "ObjectType = Image\nNDims = 3\nDimSize = 3 2 1\nElementType = MET_UCHAR\nElementDataFile = "
        "mine.raw\n";
    // Channel 9 is beyond the counts used here, so no run writes this name, yet it has the form of
    // a channel file and tests that a name alone does not get a file removed.
    std::ofstream(folder + "/scores-channel9.mhd") << userHeader;
    // Six bytes match the header's 3 x 2 x 1 elements of one byte each.
    std::ofstream(folder + "/mine.raw") << "123456";

    // The files in the folder, each header with the data file it names.
    auto contents = [&] {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder)) {
            std::string const name = entry.path().filename().string();
            if (entry.path().extension() != ".mhd") continue;
            std::ifstream in(entry.path());
            std::string line, data;
            // The prefix is 18 characters long, spaces included, so the rest of the line is the
            // data file's name. The position 0 makes rfind match only at the start of the line.
            while (std::getline(in, line))
                if (line.rfind("ElementDataFile = ", 0) == 0) data = line.substr(18);
            EXPECT_TRUE(std::filesystem::exists(folder + "/" + data)) << name;
            names.push_back(name);
        }
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        std::size_t const files =
            std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
        // A data file left behind without its header would break this count. Six channels and the
        // user's pair make 7 headers and 14 files.
        EXPECT_EQ(files, 2 * names.size()) << "one data file for each header";
        return names;
    };
    // The user's header is part of each expected list, since it must survive every run.
    auto channelFiles = [](int count) {
        std::vector<std::string> names;
        for (int c = 0; c < count; ++c) names.push_back("scores-channel" + std::to_string(c) + ".mhd");
        names.push_back("scores-channel9.mhd");
        std::sort(names.begin(), names.end());
        return names;
    };
    // The runs go through the changes in turn: from 6 to 5 channels scores-channel5.mhd must go,
    // with 2 a single file replaces the channel files, and with 6 again the single file must go.
    ASSERT_EQ(run(6, "same"), 0) << err.str();
    EXPECT_EQ(contents(), channelFiles(6));
    ASSERT_EQ(run(5, "same"), 0) << err.str();
    EXPECT_EQ(contents(), channelFiles(5));
    ASSERT_EQ(run(2, "same"), 0) << err.str();
    // The order is that of the sort, in which the hyphen comes before the dot.
    EXPECT_EQ(contents(), (std::vector<std::string>{"scores-channel9.mhd", "scores.mhd"}));
    ASSERT_EQ(run(6, "same"), 0) << err.str();
    EXPECT_EQ(contents(), channelFiles(6));

    // The name being present does not show that the file was left alone, so its text is compared
    // as well.
    std::ifstream user(folder + "/scores-channel9.mhd");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), {}), userHeader);
}
