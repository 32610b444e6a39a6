#include <gtest/gtest.h>

#include <fstream>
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
            for (int p = 0; p < 6; ++p)
                for (int c = 0; c < channels.value(); ++c)
                    frame->pointer()[p * channels.value() + c] = float(100 * f + 10 * c + p);
            set->add(std::shared_ptr<Image>(std::move(frame)));
        }
        set->setName("scores");
        m_output.add(std::move(set));
        setStatus(0);
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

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
    void TearDown() override { FactoryRegistry::get().removeOwner("Test.CliChannels"); }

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
            ASSERT_EQ(single->size(), 2);
            for (int f = 0; f < 2; ++f) {
                ASSERT_EQ(single->img(f)->channels(), 1);
                ASSERT_EQ(single->img(f)->pixelType(), Float);
                for (int p = 0; p < 6; ++p)
                    EXPECT_EQ(single->mem(f)->element(std::size_t(p)), 100.0 * f + 10.0 * c + p);
            }
        }
    }
}
