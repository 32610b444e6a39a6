/*
 * Drives the command-line host in process through its list, help, sample and run commands and
 * checks exit codes, printed text and written files. The fixture registers three small algorithms
 * in the process-wide registry; the host creates the instances itself, so they leave what they saw
 * in static members for the tests to read. Those statics outlast a run, which is why tests that
 * count runs reset them first. Tests that need input files call writeSample() before anything
 * else, and run() clears both streams so that checks see one command's text. The last test calls
 * the escaping function directly, without a host.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/app/CommandLineHost.h"
#include "host/app/CommandLineHostText.h"
#include "host/app/SampleData.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

namespace {

/// Copies its first input into two outputs (one with a name that tries to leave the folder),
/// reports its progress and records what it was given.
class CopyAlgorithm : public Algorithm {
public:
    // Written by compute(), so a run that is refused before computing leaves the previous run's
    // values here.
    static inline int lastInputCount = 0;
    static inline int lastInputModality = -1;

    // Needs at least one image, which createCompatible() checks first. The attributes, ranges and
    // label set here are what the help text prints and what --set values are checked against.
    explicit CopyAlgorithm(DataList const& data) : Algorithm(data) {
        // The position in this list is the stored value: Labelmap is 0 and Probability is 1, so
        // "mode=Probability" and "mode=1" both give 1.
        mode.setAttribute("values", "Labelmap, Probability");
        scale.setRange(0.0, 10.0);
        sigma.setRange(0.01f, 2.0f);
        label.setLabel("Label value");
        // Declares an upper bound alone; help then shows the smallest int as the lower one.
        smoothing.setAttribute("max", "16");
        // Set from the input, as a default that depends on the image.
        int const width = input().getImage()->img(0)->width();
        // Integer division: a width of 64 gives 64 / 3 = 21 and 64 / 2 + 10 = 42. This replaces
        // the declared (-1, -1) before help or a run reads the setting.
        radii.setValue(Eigen::Vector2i(width / 3, width / 2 + 10));
    }
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        // Guards the constructor, which reads the first image's width without a check of its own.
        if (data.getImages().empty()) return false;
        if (algorithm) *algorithm = new CopyAlgorithm(data);
        return true;
    }
    void compute() override {
        lastInputCount = input().size();
        // The label map comes after the volume in the inputs, so with --labels given the last item
        // is the label map.
        lastInputModality = input()[input().size() - 1]->modality();
        lastMode = mode.value();
        lastScale = scale.value();
        lastGain = gain.value();
        lastSigma = sigma.value();
        lastPadding = padding.value();
        // Four steps of 25% each, so the progress line passes through the 0%, 50% and 100% that
        // the terminal test looks for.
        Progress::Task task(progress(), 4, "Copying");
        for (int i = 0; i < 4; ++i) task.incrementStep();
        // Leaves before any output is added, so a run with a non-zero status has nothing to write.
        // The values recorded above are kept even then.
        if (status.value() != 0) return setStatus(status.value());
        // As a path, the first name would lead out of the output folder. With dots and slashes
        // turned into underscores it becomes ___escape_copy.
        for (char const* name : {"../escape/copy", "result"}) {
            auto copy = input().getImage()->clone();
            copy->setName(name);
            m_output.add(std::move(copy));
        }
        setStatus(0);
    }
    // Moves the list out, so the outputs can be taken once per compute().
    OwningDataList takeOutput() override { return std::move(m_output); }

    // Lets a test choose the result of the run through --set; 0 means success.
    Parameter<int> status{"status", 0, this};
    Parameter<int> mode{"mode", 0, this};
    Parameter<double> scale{"scale", 1.0, this};
    Parameter<float> gain{"gain", 1.0f, this};
    Parameter<float> sigma{"sigma", 0.25f, this};
    Parameter<unsigned char> label{"label", 1, this};
    Parameter<std::vector<double>> weights{"weights", {0.5, 2.0}, this};
    Parameter<int> smoothing{"smoothing", 2, this};
    Parameter<Eigen::Vector2i> radii{"radii", Eigen::Vector2i(-1, -1), this};
    // The host treats this enum setting as an int: the help test expects PadWithEdge to show as
    // default 2, with 0 and 2 as the accepted numbers.
    Parameter<ImageProcessing::PaddingMode> padding{"padding", ImageProcessing::PadWithEdge, this};
    static inline int lastMode = -1;
    static inline int lastPadding = -1;
    static inline double lastScale = 0;
    static inline float lastGain = 0;
    static inline float lastSigma = 0;

private:
    OwningDataList m_output;
};

/// Takes label maps only, and at least one.
class LabelAlgorithm : public Algorithm {
public:
    static inline int runs = 0;
    using Algorithm::Algorithm;
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        // The size check is needed because an empty list would pass the comparison as 0 == 0. With
        // a volume and a label map the sizes are 1 and 2, so the mix is rejected.
        if (data.size() == 0 || data.getImages(0, Data::LABEL).size() != std::size_t(data.size()))
            return false;
        if (algorithm) *algorithm = new LabelAlgorithm(data);
        return true;
    }
    void compute() override {
        ++runs;
        setStatus(0);
    }
};

/// Labels the first column of its label map (the last input) with 3 in place, handing out nothing;
/// "announce" says whether it reports the change.
class LabelInPlaceAlgorithm : public Algorithm {
public:
    explicit LabelInPlaceAlgorithm(DataList const& data) : Algorithm(data) {}
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        // One label map among the inputs is enough, so a volume may come along with it. compute()
        // relies on this when it calls back() on the same selection.
        if (data.getImages(0, Data::LABEL).empty()) return false;
        if (algorithm) *algorithm = new LabelInPlaceAlgorithm(data);
        return true;
    }
    void compute() override {
        ++runs;
        SharedImageSet* labels = input().getImages(0, Data::LABEL).back();
        // The cast is unchecked and holds for label maps with unsigned char pixels, the type the
        // sample test confirms for the generated seeds.
        auto& frame = static_cast<TypedImage<unsigned char>&>(*labels->mem(0));
        // Sets x = 0 for each row of each slice, which makes height times slices voxels.
        for (int z = 0; z < frame.slices(); ++z)
            for (int y = 0; y < frame.height(); ++y) frame.setValue(3, 0, y, z);
        // Has to follow the direct pixel writes. With announce off, this is the one call here that
        // tells of the edit.
        labels->get(0)->setDirtyMem();
        setStatus(0);
        if (announce.value()) outputChanged.emitSignal();
    }
    // Turned off by a test to show that the edited label map is written without the signal too.
    Parameter<bool> announce{"announce", true, this};
    static inline int runs = 0;
};

/// Arguments and the message they must produce.
struct ArgumentCase {
    std::vector<std::string> arguments;
    // Searched for in the error output. A message may hold {} in place of the test folder, whose
    // path is not known before SetUp().
    char const* message;
};

class CommandLineHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Removing the folder first clears what an aborted process with the same id may
        // have left.
        folder = fs::temp_directory_path() / ("kalvenor-cli-test-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The factory name and the algorithm name join to the id used on the command line: "Test"
        // and "Copy" give Test.Copy.
        auto factory = std::make_unique<AlgorithmFactory>("Test", true);
        factory->registerAlgorithm<CopyAlgorithm>("Copy", "Segmentation;Copy");
        factory->registerAlgorithm<LabelAlgorithm>("Labels", "Segmentation;Labels only");
        factory->registerAlgorithm<LabelInPlaceAlgorithm>("InPlace", "Segmentation;In Place");
        FactoryRegistry::get().addFactory(std::move(factory), "Test.Cli");
    }
    void TearDown() override {
        // The registry outlives the fixture, so without this the next test would register the same
        // ids a second time. The owner name must match the one given to addFactory().
        FactoryRegistry::get().removeOwner("Test.Cli");
        fs::remove_all(folder);
    }

    // Runs one command on a fresh host and returns its exit code; out and err then hold the text
    // of that command alone. A null terminal means that no progress is drawn.
    int run(std::vector<std::string> arguments, std::ostream* terminal = nullptr) {
        out.str("");
        err.str("");
        CommandLineHost host(out, err);
        host.setProgressTerminal(terminal);
        return host.run(arguments);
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
    // Compares the whole text, so the algorithms must come in the order of registration and no
    // other factory may be left in the registry.
    EXPECT_EQ(
        out.str(),
        "Test.Copy\tSegmentation;Copy\nTest.Labels\tSegmentation;Labels only\nTest.InPlace\tSegmentation;In "
        "Place\n");
}

TEST_F(CommandLineHostTest, HelpAndVersionFollowTheUsualConventions) {
    // Covers help as an option, as a command and after another command. "run --help" must print
    // the usage instead of complaining about the missing algorithm id.
    for (std::vector<std::string> const& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"run", "--help"}, {"list", "-h"}}) {
        EXPECT_EQ(run(arguments), 0) << arguments[0];
        EXPECT_EQ(out.str(), CommandLineHost::usage());
        EXPECT_EQ(err.str(), "");
    }
    EXPECT_EQ(run({"--version"}), 0);
    // The version number is spelt out here, so it has to change together with the host's.
    EXPECT_EQ(out.str(), "kalvenor-cli 4.4.6\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(CommandLineHostTest, HelpOfAnAlgorithmListsWhatSetAccepts) {
    // No input is given although CopyAlgorithm cannot be made without an image, so the host has to
    // supply data of its own to read the settings from.
    EXPECT_EQ(run({"help", "Test.Copy"}), 0) << err.str();
    std::string const text = out.str();
    EXPECT_NE(text.find("Test.Copy: Segmentation;Copy\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Settings (--set KEY=VALUE):\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  status: int, default 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  mode: int, default 0, one of Labelmap, Probability (name or index)\n"),
              std::string::npos)
        << text;
    // Bounds are printed with six decimals while the default stays short, hence "1" beside
    // "10.000000".
    EXPECT_NE(text.find("  scale: double, default 1, from 0.000000 to 10.000000\n"), std::string::npos)
        << text;
    // The label follows the name in parentheses for reading only; --set still goes by the name, as
    // in "label=256".
    EXPECT_NE(text.find("  label (Label value): uchar, default 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  weights: double[], default 0.5,2\n"), std::string::npos) << text;

    // The label-only algorithm is made on the generated label map.
    EXPECT_EQ(run({"help", "Test.Labels"}), 0) << err.str();
    EXPECT_EQ(out.str(), "Test.Labels: Segmentation;Labels only\nNo settings.\n");

    // An unknown id counts as a bad argument, so it gives 2 and not 1.
    EXPECT_EQ(run({"help", "Test.Unknown"}), 2);
    EXPECT_NE(err.str().find("unknown algorithm Test.Unknown"), std::string::npos);
}

TEST_F(CommandLineHostTest, SampleWritesAVolumeWithBlobsAndSeedLabels) {
    writeSample();
    auto volume = MetaImage::load(path("in/sample.mhd"));
    auto labels = MetaImage::load(path("in/sample-labels.mhd"));
    ASSERT_TRUE(volume && labels);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    // The dynamic casts also test the pixel type: a file loaded with another type gives null and
    // stops the test at the assertion below.
    auto const* image = dynamic_cast<TypedImage<unsigned char> const*>(volume->mem(0));
    auto const* seeds = dynamic_cast<TypedImage<unsigned char> const*>(labels->mem(0));
    ASSERT_TRUE(image && seeds);
    for (auto const& blob : SampleData::blobs())
        EXPECT_EQ(image->value(blob.center.x(), blob.center.y(), blob.center.z()), blob.intensity);
    auto const first = SampleData::blobs().front().center;
    // The seed at the centre of the first blob carries label 1.
    EXPECT_EQ(seeds->value(first.x(), first.y(), first.z()), 1);
    // Compared with a tolerance because the matrix has been written to the header as decimal text
    // and read back.
    EXPECT_TRUE(volume->matrix().isApprox(SampleData::matrix(), 1e-9));
}

TEST_F(CommandLineHostTest, RunConfiguresComputesAndWritesOutputsInsideTheFolder) {
    writeSample();
    int const code =
        run({"run", "Test.Copy", "--input", path("in/sample.mhd"), "--labels", path("in/sample-labels.mhd"),
             "--set", "mode=Probability", "--set", "scale=2.5", "--output", path("out")});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_NE(out.str().find("status 0\n"), std::string::npos);
    // The volume and the label map arrive as two items of one input list.
    EXPECT_EQ(CopyAlgorithm::lastInputCount, 2);
    EXPECT_EQ(CopyAlgorithm::lastInputModality, Data::LABEL);
    EXPECT_EQ(CopyAlgorithm::lastMode, 1) << "an entry name of a values list selects its index";
    EXPECT_DOUBLE_EQ(CopyAlgorithm::lastScale, 2.5);
    EXPECT_TRUE(fs::exists(path("out/result.mhd")));
    EXPECT_TRUE(fs::exists(path("out/___escape_copy.mhd"))) << "names never become paths";
    // This is where ../escape/copy would lead when resolved from the output folder.
    EXPECT_FALSE(fs::exists(folder / "escape"));
    auto written = MetaImage::load(path("out/result.mhd"));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->mem(0)->descriptor().dimensions(), SampleData::dimensions());
}

TEST_F(CommandLineHostTest, OptionsTakeTheirValueAfterAnEqualsSign) {
    writeSample();
    // Only the first equals sign ends the option name: "--set=gain=0.25" is the option --set with
    // the value "gain=0.25", which is then split into key and value.
    EXPECT_EQ(run({"run", "Test.Copy", "--input=" + path("in/sample.mhd"), "--set=gain=0.25", "--set",
                   "mode=1", "--output=" + path("out")}),
              0)
        << err.str();
    EXPECT_FLOAT_EQ(CopyAlgorithm::lastGain, 0.25f);
    EXPECT_EQ(CopyAlgorithm::lastMode, 1) << "an index of a values list";
    EXPECT_TRUE(fs::exists(path("out/result.mhd")));
}

TEST_F(CommandLineHostTest, LabelMapsAloneAreEnoughAndLabelInputsStayLabelMaps) {
    writeSample();
    // The counter is shared by the whole process, so it starts from zero here for the check of two
    // runs below.
    LabelAlgorithm::runs = 0;
    EXPECT_EQ(run({"run", "Test.Labels", "--labels", path("in/sample-labels.mhd"), "--output", path("out")}),
              0)
        << err.str();
    EXPECT_EQ(run({"run", "Test.Labels", "--input", path("in/sample-labels.mhd"), "--output", path("out")}),
              0)
        << "a header that says LABEL makes a label map: " << err.str();
    EXPECT_EQ(LabelAlgorithm::runs, 2);
    // The arguments are well formed but the algorithm rejects a plain volume, so this is exit code
    // 1 and not the 2 of a bad command line.
    EXPECT_EQ(run({"run", "Test.Labels", "--input", path("in/sample.mhd"), "--output", path("out")}), 1);
    EXPECT_NE(err.str().find("does not accept these inputs"), std::string::npos);
}

TEST_F(CommandLineHostTest, LabelMapChangedInPlaceIsWrittenWithItsLabelCounts) {
    writeSample();
    auto seeds = MetaImage::load(path("in/sample-labels.mhd"));
    ASSERT_TRUE(seeds);
    // One counter for each value an unsigned char can take, so a pixel can index it without a
    // range check.
    std::array<std::uint64_t, 256> counts{};
    auto const& seedFrame = static_cast<TypedImage<unsigned char> const&>(*seeds->mem(0));
    for (std::uint64_t e = 0; e < seedFrame.elementCount(); ++e) ++counts[seedFrame.pointer()[e]];
    Eigen::Vector3i const size = SampleData::dimensions();
    // The run paints one voxel per row and slice: a height of 4 and 3 slices would give 12. Labels
    // 1 and 2 keep their counts because no seed is painted over; counts[0] is now too high but is
    // not used below.
    counts[3] = std::uint64_t(size.y()) * std::uint64_t(size.z());  // column 0 holds no seeds

    int const code = run({"run", "Test.InPlace", "--input", path("in/sample.mhd"), "--labels",
                          path("in/sample-labels.mhd"), "--output", path("out")});
    EXPECT_EQ(code, 0) << err.str();
    // The whole output is compared: labels come in ascending order, the background label 0 is not
    // listed, and the file takes its name from the label map that was read.
    std::string const expected = "status 0\nwrote " + path("out/sample-labels.mhd") +
                                 "\n  label 1: " + std::to_string(counts[1]) +
                                 " voxels\n  label 2: " + std::to_string(counts[2]) +
                                 " voxels\n  label 3: " + std::to_string(counts[3]) + " voxels\n";
    EXPECT_EQ(out.str(), expected);
    auto written = MetaImage::load(path("out/sample-labels.mhd"));
    ASSERT_TRUE(written);
    // Any voxel with x = 0 would do, since the algorithm paints the full column.
    EXPECT_EQ(static_cast<TypedImage<unsigned char> const&>(*written->mem(0)).value(0, 5, 5), 3);

    // Without the announcement the frames' change counts still show the change: the painted label
    // map is written all the same, so no edit is lost.
    EXPECT_EQ(run({"run", "Test.InPlace", "--input", path("in/sample.mhd"), "--labels",
                   path("in/sample-labels.mhd"), "--set", "announce=false", "--output", path("quiet")}),
              0);
    // A separate output folder, so the file cannot be a leftover of the announced run above.
    auto unannounced = MetaImage::load(path("quiet/sample-labels.mhd"));
    ASSERT_TRUE(unannounced);
    EXPECT_EQ(static_cast<TypedImage<unsigned char> const&>(*unannounced->mem(0)).value(0, 5, 5), 3);
}

// A folder holding an input's header, pixel data or components would let a result of the same name
// replace that input: such an output folder is refused before anything is computed, naming the
// input, whichever way the folder is spelt. A folder inside the input's is fine.
TEST_F(CommandLineHostTest, OutputIntoAFolderOfAnInputIsRefusedBeforeComputing) {
    writeSample();
    // A header whose pixel data lies in a subfolder: that subfolder holds the input too.
    fs::create_directories(path("split/data"));
    {
        // Copies the header line by line and changes just the line that names the pixel file. The
        // enclosing block closes both streams, so the new header is complete on disk before the
        // host reads it.
        std::ifstream source(path("in/sample-labels.mhd"));
        std::ofstream header(path("split/labels.mhd"));
        std::string const key = "ElementDataFile = ";
        for (std::string line; std::getline(source, line);) {
            // True when the line starts with the key; the rest of the line is then the pixel
            // file's name, relative to the header's folder.
            if (line.rfind(key, 0) == 0) {
                fs::copy_file(folder / "in" / line.substr(key.size()), path("split/data/pixels.raw"));
                line = key + "data/pixels.raw";
            }
            header << line << "\n";
        }
    }
    // A second name for the same folder, so a comparison of path texts alone would miss the match.
    fs::create_directory_symlink(path("in"), path("link"));
    std::string const labels = path("in/sample-labels.mhd");
    // Taken before the first run and compared twice below, to show that neither the refused nor
    // the accepted runs rewrite the input.
    auto const written = fs::last_write_time(labels);
    struct Case {
        std::string labels;
        std::string output;
    };
    // In order: the plain folder, a spelling with dots, a link as output, a link in the input
    // path, the folder of the pixel data, and the folder of the header whose pixels lie elsewhere.
    Case const refused[] = {
        {labels, path("in")},
        {labels, path("in/../in/.")},
        {labels, path("link")},
        {path("link/sample-labels.mhd"), path("in")},
        {path("split/labels.mhd"), path("split/data")},
        {path("split/labels.mhd"), path("split")},
    };
    LabelInPlaceAlgorithm::runs = 0;
    for (Case const& c : refused) {
        EXPECT_EQ(run({"run", "Test.InPlace", "--labels", c.labels, "--output", c.output}), 2) << c.output;
        // Both paths must appear as they were typed, not in resolved form, so that the user
        // recognises them.
        EXPECT_NE(
            err.str().find("kalvenor-cli: the output folder " + c.output + " holds the input " + c.labels +
                           ", which writing the results could replace; give another folder to --output\n"),
            std::string::npos)
            << err.str();
        EXPECT_EQ(out.str(), "") << "nothing was computed";
    }
    EXPECT_EQ(LabelInPlaceAlgorithm::runs, 0);
    EXPECT_EQ(fs::last_write_time(labels), written);

    // The output keeps the input's file name, but one folder deeper, so it cannot replace the
    // input. The algorithm edits the label map in memory, and the file that was read stays as it
    // was.
    EXPECT_EQ(run({"run", "Test.InPlace", "--labels", labels, "--output", path("in/out")}), 0) << err.str();
    EXPECT_TRUE(fs::exists(path("in/out/sample-labels.mhd")));
    EXPECT_EQ(
        run({"run", "Test.InPlace", "--labels", path("split/labels.mhd"), "--output", path("split/out")}), 0)
        << err.str();
    // Exactly the two accepted runs since the reset; the six refused ones added nothing.
    EXPECT_EQ(LabelInPlaceAlgorithm::runs, 2);
    EXPECT_EQ(fs::last_write_time(labels), written);
}

TEST_F(CommandLineHostTest, ProgressIsDrawnOnlyOnATerminal) {
    writeSample();
    // A string stream takes the place of the terminal, so everything drawn, control characters
    // included, can be searched.
    std::ostringstream terminal;
    std::vector<std::string> const arguments = {"run",      "Test.Copy", "--input", path("in/sample.mhd"),
                                                "--output", path("out")};
    EXPECT_EQ(run(arguments, &terminal), 0) << err.str();
    std::string const drawn = terminal.str();
    EXPECT_NE(drawn.find("Copying: 0%"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("Copying: 50%"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("Copying: 100%"), std::string::npos) << drawn;
    // The sequence is four characters long: a carriage return, then escape, [ and K, which erase
    // to the end of the line.
    EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
    EXPECT_EQ(err.str(), "");

    // The same arguments without a terminal; writing to the same output folder again is accepted.
    EXPECT_EQ(run(arguments), 0);
    EXPECT_EQ(err.str(), "") << "no terminal, no progress";
}

// A failing status gives exit code 1; status 2, a run the algorithm refused for its inputs or
// settings, gives 2, as bad arguments do.
TEST_F(CommandLineHostTest, FailingStatusIsPrintedLoggedAndGivesItsExitCode) {
    writeSample();
    struct Case {
        int status;
        int exitCode;
        char const* message;
    } const cases[] = {
        {1, 1, "algorithm Test.Copy failed with status 1"},
        {2, 2, "algorithm Test.Copy refused the run (status 2): see its error above"},
        {3, 1, "algorithm Test.Copy failed with status 3"},
    };
    for (Case const& c : cases) {
        std::string const status = std::to_string(c.status);
        // Made anew for each case and before the run, so the count of 1 below covers this run's
        // messages alone.
        Log::ScopedCapture capture;
        EXPECT_EQ(run({"run", "Test.Copy", "--input", path("in/sample.mhd"), "--set", "status=" + status,
                       "--output", path("out")}),
                  c.exitCode);
        EXPECT_NE(out.str().find("status " + status + "\n"), std::string::npos);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(capture.count("Execution of algorithm failed, returned status code: " + status, Log::Error),
                  1);
        // The output folder must exist even after a failed run, since is_empty() throws for a
        // missing path. It is empty because compute() returns before adding outputs.
        EXPECT_TRUE(fs::is_empty(path("out")));
    }
}

TEST_F(CommandLineHostTest, MissingOrSpecialInputsAreNamedAsSuch) {
    writeSample();
    // A folder with the extension of an image file, so the refusal cannot come from the name.
    fs::create_directories(path("folder.mhd"));
    std::vector<ArgumentCase> const cases = {
        {{"run", "Test.Copy", "--input", path("missing.mhd"), "--output", path("out")},
         "the input {}/missing.mhd does not exist"},
        {{"run", "Test.Copy", "--input", path("folder.mhd"), "--output", path("out")},
         "the input {}/folder.mhd is not a regular file"},
        {{"run", "Test.Copy", "--input", path("in/sample.mhd"), "--labels", path("missing.mhd"), "--output",
          path("out")},
         "the label map {}/missing.mhd does not exist"},
    };
    for (auto const& c : cases) {
        std::string message = c.message;
        // Fills in the test folder: {}/missing.mhd becomes the full path that the host was given.
        message.replace(message.find("{}"), 2, folder.string());
        // The command line itself is well formed, so an unusable input file gives 1, not 2.
        EXPECT_EQ(run(c.arguments), 1) << message;
        EXPECT_NE(err.str().find("kalvenor-cli: " + message + "\n"), std::string::npos) << err.str();
    }
    // The inputs are checked before the output folder is created, so a refused run leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(CommandLineHostTest, BadArgumentsGiveExitCodeTwoAndTheirOwnMessage) {
    writeSample();
    std::string const input = path("in/sample.mhd");
    std::string const output = path("out");
    // Puts the extra arguments into a command that is otherwise complete, so the extra part is the
    // only reason for the refusal.
    auto runWith = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"run", "Test.Copy", "--input", input};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), {"--output", output});
        return arguments;
    };
    // Some cases sit on a limit. An option name is not taken as the value of the option before it,
    // so "--input --output" lacks a value. 1e300 fits a double but not a float, whose largest
    // value is about 3.4e38, and 1e400 fits neither. 256 is one above the largest uchar, mode=2 is
    // one past the last index, and list items are counted from 1, so the inf in "1,inf" is item 2.
    std::vector<ArgumentCase> const cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--version", "now"}, "--version takes no arguments"},
        {{"list", "extra"}, "list takes no arguments"},
        {{"sample"}, "sample needs exactly one folder"},
        {{"run"}, "run needs an algorithm id"},
        {{"run", "Test.Copy", "--output", output}, "run needs at least one --input or --labels"},
        {{"run", "Test.Copy", "--input", input}, "run needs --output"},
        {{"run", "Test.Copy", "--input"}, "--input needs a value"},
        {{"run", "Test.Copy", "--input", "--output", output}, "--input needs a value"},
        {{"run", "Test.Copy", "--input=", "--output", output}, "--input needs a value"},
        {{"run", "Test.Copy", "stray", "--input", input, "--output", output},
         "unexpected argument 'stray' (options start with --)"},
        {{"run", "Test.Copy", "--input", input, "-x", "--output", output}, "unknown option -x"},
        {{"run", "Test.Copy", "--input", input, "--help=yes", "--output", output},
         "option --help takes no value"},
        {{"help", "Test.Copy", "--output", output}, "help takes no --output option"},
        {runWith({"--bogus", "1"}), "unknown option --bogus"},
        {runWith({"--labels", input, "--labels", input}), "--labels may be given once"},
        {runWith({"--set", "scale"}), "--set needs KEY=VALUE, got 'scale'"},
        {runWith({"--set", "threshold=1"}),
         "algorithm Test.Copy has no parameter threshold (kalvenor-cli help Test.Copy lists them)"},
        {runWith({"--set", "Scal=1"}), "algorithm Test.Copy has no parameter Scal; did you mean scale?"},
        {runWith({"--set", "scale=big"}), "cannot read 'big' as the double parameter scale"},
        {runWith({"--set", "scale=11"}),
         "the double parameter scale takes values from 0.000000 to 10.000000, not '11'"},
        {runWith({"--set", "gain=1e300"}), "'1e300' is out of range for the float parameter gain"},
        {runWith({"--set", "scale=1e400"}), "'1e400' is out of range for the double parameter scale"},
        {runWith({"--set", "gain=inf"}), "the float parameter gain takes finite numbers only, not 'inf'"},
        {runWith({"--set", "scale=-inf"}),
         "the double parameter scale takes finite numbers only, not '-inf'"},
        {runWith({"--set", "scale=nan"}), "the double parameter scale takes finite numbers only, not 'nan'"},
        {runWith({"--set", "weights=1,inf"}),
         "the double[] parameter weights takes finite numbers only, not 'inf' (item 2)"},
        {runWith({"--set", "status=99999999999"}),
         "'99999999999' is out of range for the int parameter status"},
        {runWith({"--set", "label=256"}), "'256' is out of range for the uchar parameter label"},
        {runWith({"--set", "label=-1"}), "'-1' is out of range for the uchar parameter label"},
        {runWith({"--set", "mode=Other"}),
         "the int parameter mode takes one of: Labelmap, Probability (by name or index), not 'Other'"},
        {runWith({"--set", "mode=2"}),
         "the int parameter mode takes one of: Labelmap, Probability (by name or index), not '2'"},
        {{"run", "Test.Unknown", "--input", input, "--output", output},
         "unknown algorithm Test.Unknown (kalvenor-cli list shows the ids)"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(run(c.arguments), 2) << c.message;
        // The prefix and the line break are part of the search, so the message must fill its line
        // with nothing before or after it.
        EXPECT_NE(err.str().find("kalvenor-cli: " + std::string(c.message) + "\n"), std::string::npos)
            << err.str();
    }
    // Bad arguments are found before the output folder is created, also where the command names a
    // valid --output.
    EXPECT_FALSE(fs::exists(output));
}

// Help shows what a run takes: the value the algorithm set from its inputs (not the one its
// declaration writes), an integer's own limit where no bound is declared, and the numbers that a
// setting of the host's padding-mode type takes, which stays an integer.
TEST_F(CommandLineHostTest, HelpShowsTheValuesThatARunUsesAndTakes) {
    writeSample();
    std::string const input = path("in/sample.mhd");
    auto const sample = MetaImage::load(input);
    ASSERT_TRUE(sample);
    int const width = sample->img(0)->width();
    // Must repeat the formula of the CopyAlgorithm constructor, integer division included, and
    // read the width of the same file that --input names.
    std::string const radii = std::to_string(width / 3) + "," + std::to_string(width / 2 + 10);
    ASSERT_EQ(run({"help", "Test.Copy", "--input", input}), 0) << err.str();
    std::string const text = out.str();
    EXPECT_NE(text.find("  radii: vec2i, default " + radii + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  smoothing: int, default 2, from -2147483648 to 16\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  padding: int, default 2, one of 0, 2\n"), std::string::npos) << text;

    // The default printed by help is passed back through --set, so the text form of a vec2i must
    // be readable as well as printed.
    ASSERT_EQ(run({"run", "Test.Copy", "--input", input, "--set", "radii=" + radii, "--set", "padding=0",
                   "--output", path("out")}),
              0)
        << err.str();
    EXPECT_EQ(CopyAlgorithm::lastPadding, 0);
    struct Case {
        char const* setting;
        char const* message;
    } const refused[] = {
        {"padding=9", "the int parameter padding takes one of: 0, 2, not '9'"},
        {"padding=1", "the int parameter padding takes one of: 0, 2, not '1'"},
        {"padding=Edge", "cannot read 'Edge' as the int parameter padding"},
        {"smoothing=17", "the int parameter smoothing takes values from -2147483648 to 16, not '17'"},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(run({"run", "Test.Copy", "--input", input, "--set", c.setting, "--output", path("out")}),
                  2);
        EXPECT_NE(err.str().find("kalvenor-cli: " + std::string(c.message) + "\n"), std::string::npos)
            << err.str();
    }
}

// A declared bound is itself a value the setting takes, also where the bound's "%f" text does not
// equal it as a double: a float setting from 0.01 to 2 takes 0.01, which as a float lies below the
// double 0.01.
TEST_F(CommandLineHostTest, DeclaredBoundsAreAcceptedInTheSettingsOwnType) {
    writeSample();
    struct Case {
        char const* setting;
        // Zero can stand for a refusal because it lies below sigma's lower bound and so is never
        // an accepted value.
        float expected;  // 0: refused
    } const cases[] = {
        {"sigma=0.01", 0.01f},    {"sigma=0.010000", 0.01f}, {"sigma=2", 2.0f},
        {"sigma=2.000000", 2.0f}, {"sigma=0.0099", 0.0f},    {"sigma=2.0001", 0.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.setting);
        // Cleared for each case, so a value left by an earlier one cannot satisfy the check.
        CopyAlgorithm::lastSigma = 0.0f;
        int const code = run({"run", "Test.Copy", "--input", path("in/sample.mhd"), "--set", c.setting,
                              "--output", path("out")});
        if (c.expected != 0.0f) {
            EXPECT_EQ(code, 0) << err.str();
            // Exact comparison is intended: the text must give the same float as the literal, so
            // "0.01" and "0.010000" both end at 0.01f.
            EXPECT_EQ(CopyAlgorithm::lastSigma, c.expected);
        } else {
            // 0.0099 and 2.0001 lie just outside the bounds, which shows that accepting the bounds
            // themselves does not widen the range.
            EXPECT_EQ(code, 2);
            EXPECT_NE(err.str().find("the float parameter sigma takes values from 0.010000 to 2.000000"),
                      std::string::npos)
                << err.str();
        }
    }
}

TEST_F(CommandLineHostTest, ArgumentsAreEchoedEscaped) {
    writeSample();
    // Control characters come from a command, an algorithm id and a setting's value. The last case
    // holds the UTF-8 bytes of U+202E, which reverses the text direction; its literal is split
    // because the digits of "01" would otherwise be read as part of the hex escape.
    std::vector<ArgumentCase> const cases = {
        {{"frob\x1b]0;owned\a"}, "unknown command frob\\x1b]0;owned\\x07"},
        {{"run", "Test.\x1b[2J", "--input", path("in/sample.mhd"), "--output", path("out")},
         "unknown algorithm Test.\\x1b[2J"},
        {{"run", "Test.Copy", "--input", path("in/sample.mhd"), "--set", "scale=1\r\n2", "--output",
          path("out")},
         "cannot read '1\\r\\n2' as the double parameter scale"},
        {{"run", "Test.Copy", "--input", path("in/sample.mhd"), "--set",
          "scale=\xe2\x80\xae"
          "01",
          "--output", path("out")},
         "cannot read '\\u202e01' as the double parameter scale"},
    };
    for (auto const& c : cases) {
        run(c.arguments);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find('\x1b'), std::string::npos)
            << "no raw escape character reaches the terminal";
        // A raw carriage return would let the rest of the message overwrite the start of its line.
        EXPECT_EQ(err.str().find('\r'), std::string::npos);
    }
}

TEST(CommandLineHostText, PrintableEscapesWhatATerminalWouldInterpret) {
    struct Case {
        char const* text;
        char const* printed;
    };
    Case const cases[] = {
        {"plain/path-1.mhd", "plain/path-1.mhd"},
        {"tab\tnew\nline\rbell\a", "tab\\tnew\\nline\\rbell\\x07"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},  // UTF-8 passes
        {"c1\xc2\x9b"
         "31m",
         "c1\\u009b31m"},                    // C1 control introducer
        {"bad\xff\xc3", "bad\\xff\\xc3"},    // not UTF-8
        {"over\xc0\xaf", "over\\xc0\\xaf"},  // overlong '/'
        {"rtl\xe2\x80\xaetxt", "rtl\\u202etxt"},
    };
    for (auto const& c : cases) EXPECT_EQ(CommandLineHostText::printable(c.text), c.printed) << c.printed;
}
