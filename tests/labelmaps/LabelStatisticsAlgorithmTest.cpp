/*
 * Runs small images and label maps through compute() and compares the status, the records, the CSV
 * text, the log and the written file with values worked out by hand. The list of label maps may
 * start with a null entry, which stands for the whole image; the position in that list is also the
 * index that statistics() takes. Settings go on the algorithm before compute(), and results are
 * read after it. The table functions are also called directly, with rows that need no image. A log
 * capture has to exist before the call whose lines it inspects.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/RealWorldMappingDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/TemporaryFolder.h"
#include "labelmaps/LabelStatisticsAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
namespace Table = LabelStatisticsTable;

namespace {

/// A 4 x 2 float image "img" holding 0..7 (spacing 0.5 x 0.75 x 1.25) and a label map "seg" with the
/// labels {5, 5, 2, 2, 0, 0, 2, 9}.
struct Small {
    std::unique_ptr<SharedImageSet> image =
        Testing::filledSet<float>({4, 2, 1}, [](int x, int y, int) { return 4 * y + x; });
    std::unique_ptr<SharedImageSet> labels =
        Testing::filledSet<unsigned char>({4, 2, 1}, [](int x, int y, int) {
            // The labels are out of order and leave gaps, so the expected table shows that rows
            // come in ascending label order and that a label without pixels gets no row.
            int const values[] = {5, 5, 2, 2, 0, 0, 2, 9};
            return values[4 * y + x];
        });
    Small() {
        labels->setModality(Data::LABEL);
        image->setName("img");
        labels->setName("seg");
    }
    // Hands over plain pointers while this struct keeps ownership, so it has to outlive the
    // algorithm: compute() still reads the images and their names through them.
    LabelStatisticsAlgorithm algorithm() const {
        return LabelStatisticsAlgorithm(image.get(), {nullptr, labels.get()});
    }
};

// Binary mode keeps the line ends as written. A file that cannot be opened gives an empty string,
// just as an empty file does, so a caller that must tell the two apart has to check for existence
// itself.
std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The logged table (the info line starting with the colour prefix), without the prefix.
std::optional<std::string> loggedTable(Log::ScopedCapture const& capture) {
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test. The prefix is 7 characters, the escape character and "[0;11m", and substr(7) drops
    // just those. No match gives nullopt, which differs from a table that was logged empty.
    for (auto const& entry : capture.entries())
        if (entry.level == Log::Info && entry.text.rfind("\x1b[0;11m", 0) == 0) return entry.text.substr(7);
    return std::nullopt;
}

}  // namespace

// The SD divides by the number of pixels, not by one less. Label 2 covers the values 2, 3 and 6:
// the mean is 11/3, the squared deviations add up to 8.6667, and sqrt(8.6667 / 3) = 1.69967.
TEST(LabelStatisticsAlgorithm, TableOfTheWholeImageAndEveryLabel) {
    Small s;
    LabelStatisticsAlgorithm algorithm(s.image.get(), {nullptr, s.labels.get()});
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.csvText(),
              ";Label;Minimum;Maximum;Mean;SD;Area (mm\u00b2);#Pixels\n"
              "img;--;0;7;3.5;2.29129;3.75;8\n"
              "seg;0;4;5;4.5;0.5;0.9375;2\n"
              "seg;2;2;6;3.66667;1.69967;1.40625;3\n"
              "seg;5;0;1;0.5;0.5;0.9375;2\n"
              "seg;9;7;7;7;0;0.46875;1\n");
    // Index 1 is the label map and index 0 the null entry. The whole image keeps its record under
    // label 0, although its row shows "--" as the label.
    EXPECT_EQ(algorithm.statistics(1, 2).count, 3u);
    EXPECT_DOUBLE_EQ(algorithm.statistics(0, 0).mean, 3.5);
    std::optional<std::string> const table = loggedTable(capture);
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("img |    -- |"), std::string::npos) << *table;
}

TEST(LabelStatisticsAlgorithm, AsciiTableAlignsRightWithARuleOfTheTotalWidth) {
    // A column is as wide as its widest cell, header included: 2, 5 and 7 here. With two
    // separators of 3 characters the rule becomes 2 + 5 + 7 + 6 = 20 dashes.
    std::string const text = Table::ascii({{"ab", "cd", "efgh"}}, {"", "Label", "Minimum"});
    EXPECT_EQ(text,
              "   | Label | Minimum\n"
              "--------------------\n"
              "ab |    cd |    efgh\n");
    // The width is taken after escaping: the line feed becomes the four characters \x0A, so the
    // first column is 6 wide and the rule 6 + 3 + 1 = 10.
    EXPECT_EQ(Table::ascii({{"a\nb", "1"}}, {"x", "y"}), "     x | y\n----------\na\\x0Ab | 1\n")
        << "control characters are shown escaped";
}

TEST(LabelStatisticsAlgorithm, InconsistentTablesWriteNothing) {
    Log::ScopedCapture capture;
    // An empty row list gives empty text even though a header is present, and it must stay silent:
    // a run whose maps are all empty counts as a success.
    EXPECT_EQ(Table::csv({}, {"a"}), "");
    EXPECT_EQ(capture.count("", Log::Error), 0) << "no rows is no error";
    EXPECT_EQ(Table::csv({{"a", "b"}, {"c"}}, {"x", "y"}), "");
    EXPECT_TRUE(capture.contains("Cannot create table with different number of columns", Log::Error));
    // Here the rows agree with each other but have two cells for a header of one, which is a
    // separate check with its own message.
    EXPECT_EQ(Table::ascii({{"a", "b"}}, {"x"}), "");
    EXPECT_TRUE(capture.contains("Header has wrong amount of colums", Log::Error));
}

TEST(LabelStatisticsAlgorithm, NumberFormatsFollowPrecisionAndNotation) {
    // Notation 1 is fixed point and 2 scientific, where the precision counts decimals. Notations 3
    // and -1 count significant digits and drop trailing zeros, so precision 3 turns 2.29129 into
    // 2.29 and leaves 7 as it is. At precision 0 both 3.5 and 3.75 print as 4. The pixel count
    // stays a plain integer throughout.
    struct Case {
        int precision;
        int formatting;
        char const* row;
    };
    // The single row of a label map that labels all of the image: values 0..7.
    Case const cases[] = {
        {0, 0, "seg;--;0;7;4;2;4;8\n"},
        {2, 1, "seg;--;0.00;7.00;3.50;2.29;3.75;8\n"},
        {1, 2, "seg;--;0.0e+00;7.0e+00;3.5e+00;2.3e+00;3.8e+00;8\n"},
        {3, 3, "seg;--;0;7;3.5;2.29;3.75;8\n"},
        {3, -1, "seg;--;0;7;3.5;2.29;3.75;8\n"},
    };
    Small s;
    // One label everywhere gives one row with the statistics of the whole image. The map is the
    // first entry of the list, and its label cell reads "--" although the pixels hold 1.
    static_cast<TypedImage<unsigned char>&>(*s.labels->mem(0)).fill(1);
    for (Case const& c : cases) {
        LabelStatisticsAlgorithm algorithm(s.image.get(), {s.labels.get()});
        algorithm.floatPrecision.setValue(c.precision);
        algorithm.floatFormatting.setValue(c.formatting);
        algorithm.compute();
        std::string const& csv = algorithm.csvText();
        // Everything after the header line is compared, so a surplus row would fail as well as a
        // wrong number.
        EXPECT_EQ(csv.substr(csv.find('\n') + 1), c.row) << c.precision << " " << c.formatting;
    }
}

// The depth of the image picks the size column: more than one slice gives a volume in cubic
// millimetres, where the single-slice images of the other tests give an area.
TEST(LabelStatisticsAlgorithm, VolumesGetAVolumeColumn) {
    auto image = Testing::makeImageSet(Float, {2, 2, 2});
    auto labels = Testing::makeImageSet(UnsignedByte, {2, 2, 2}, 1, Data::LABEL);
    LabelStatisticsAlgorithm algorithm(image.get(), {labels.get()});
    algorithm.compute();
    EXPECT_EQ(algorithm.csvText().substr(0, algorithm.csvText().find('\n')),
              ";Label;Minimum;Maximum;Mean;SD;Volume (mm\u00b3);#Pixels");
    EXPECT_NE(algorithm.csvText().find(";3.75;8\n"), std::string::npos) << "8 pixels of 0.5 x 0.75 x 1.25";
}

TEST(LabelStatisticsAlgorithm, EmptyMapsGiveAnEmptyTableAndAnEmptyFile) {
    // A label map of two frames does not pair with a one-frame image: its map stays empty.
    Small s;
    auto twoFrames = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 2, Data::LABEL);
    Testing::TemporaryFolder folder("label-statistics");
    std::string const path = folder.path("out.csv");
    LabelStatisticsAlgorithm algorithm(s.image.get(), {twoFrames.get()});
    algorithm.csvPath.setValue(path);
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.csvText(), "");
    // The optional is compared, not just its text: the prefix has to be logged with nothing after
    // it, and a run that logs no table at all would fail.
    EXPECT_EQ(loggedTable(capture), std::optional<std::string>(""));
    // Existence comes first because readFile() would also return an empty string for a file that
    // was never written.
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(readFile(path), "");
}

TEST(LabelStatisticsAlgorithm, FailedRunsNeverLookSuccessful) {
    Small s;
    auto wrongSize = Testing::makeImageSet(UnsignedByte, {3, 2, 1}, 1, Data::LABEL);
    auto wrongType = Testing::makeImageSet(UnsignedShort, {4, 2, 1}, 1, Data::LABEL);
    // A wrong size and a wrong pixel type are both caught by inputValid(), and compute() then
    // reports 2 without the caller having to ask first.
    for (SharedImageSet const* labels : {wrongSize.get(), wrongType.get()}) {
        LabelStatisticsAlgorithm algorithm(s.image.get(), {labels});
        EXPECT_FALSE(algorithm.inputValid());
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2);
    }
    // An empty list passes inputValid(), so the failure shows only in compute(), with status 1 to
    // tell it from invalid input.
    LabelStatisticsAlgorithm nothing(s.image.get(), {});
    EXPECT_TRUE(nothing.inputValid());
    Log::ScopedCapture capture;
    nothing.compute();
    EXPECT_EQ(nothing.status(), 1) << "no statistics at all";
    EXPECT_EQ(capture.count("", Log::Error), 1);
    EXPECT_EQ(nothing.csvText(), "");
}

TEST(LabelStatisticsAlgorithm, MissingRecordsAreTheDefaultRecord) {
    Small s;
    LabelStatisticsAlgorithm algorithm = s.algorithm();
    algorithm.compute();
    // The pairs are an index before the list, an index just past its two entries, and a label
    // between 5 and 9 that no pixel has.
    for (auto [index, label] : {std::pair(-1, 1), std::pair(2, 1), std::pair(1, 7)}) {
        Statistics const record = algorithm.statistics(index, label);
        EXPECT_EQ(record.count, 0u);
        // The empty range is inverted, so that the first value seen replaces both ends. Code that
        // reads min or max has to look at count first, because these limits are no pixel values.
        EXPECT_EQ(record.min, std::numeric_limits<double>::max());
        EXPECT_EQ(record.max, -std::numeric_limits<double>::max());
        EXPECT_EQ(record.mean, 0.0);
    }
}

TEST(LabelStatisticsAlgorithm, NamesStayOneCellThroughWriterAndReader) {
    // Names that already start with an apostrophe are the hard cases: if "'=x" were written as it
    // stands, the reader would take the apostrophe for a guard and return "=x".
    std::vector<std::string> const names = {"a;b",        "x\ny", "=1+1", "-3", "+a", "@b",
                                            "say \"hi\"", "'=x",  "''-x", "'a", "--"};
    Table::Rows rows;
    // The guard depends on the column, not on the text: "-3" as a name gets an apostrophe, while
    // "-1" and "-2.5" in the number columns must stay numbers.
    for (auto const& name : names) rows.push_back({name, "-1", "-2.5"});
    std::vector<std::string> const header = {"", "Label (a;b)", "Mean"};
    std::string const csv = Table::csv(rows, header);
    EXPECT_NE(csv.find("\n'=1+1;-1;-2.5\n"), std::string::npos)
        << "formula names get an apostrophe, numbers not";
    // Every character a spreadsheet starts a formula with is guarded.
    for (std::string const name : {"=1+1", "-3", "+a", "@b", "--"})
        EXPECT_NE(csv.find("\n'" + name + ";"), std::string::npos) << name;
    // A cell holding the separator is put in quotes, and quotes inside a cell are doubled, so the
    // reader can tell them from the closing one.
    EXPECT_NE(csv.find("\n\"a;b\";"), std::string::npos);
    EXPECT_NE(csv.find("\n\"say \"\"hi\"\"\";"), std::string::npos);
    Table::Rows const read = Table::parseCsv(csv);
    // One row for each name plus the header: the line feed inside "x\ny" is quoted and must not
    // start a new row. The sizes are asserted because the loop indexes by them.
    ASSERT_EQ(read.size(), names.size() + 1);
    EXPECT_EQ(read[0], header);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(read[i + 1].size(), 3u) << names[i];
        EXPECT_EQ(read[i + 1][0], names[i]);
        EXPECT_EQ(read[i + 1][1], "-1");
    }
}

TEST(LabelStatisticsAlgorithm, DataNamesAreQuotedInTheCsvAndEscapedInTheLog) {
    Small s;
    // This name needs every protection at once: a leading formula character, quotes, the separator
    // and a line feed.
    s.labels->setName("=HYPERLINK(\"x\");\n");
    LabelStatisticsAlgorithm algorithm(s.image.get(), {s.labels.get()});
    Log::ScopedCapture capture;
    algorithm.compute();
    // The apostrophe goes in before the quoting, so it stands inside the quotes. The line feed
    // stays a real one within the quoted cell.
    EXPECT_NE(algorithm.csvText().find("\n\"'=HYPERLINK(\"\"x\"\");\n\";--;"), std::string::npos)
        << algorithm.csvText();
    std::optional<std::string> const table = loggedTable(capture);
    ASSERT_TRUE(table);
    // The log shows the name itself, without apostrophe or doubled quotes; only the line feed is
    // escaped, which keeps the row on one line.
    EXPECT_NE(table->find("=HYPERLINK(\"x\");\\x0A |"), std::string::npos) << *table;
}

TEST(LabelStatisticsAlgorithm, WritesTheCsvFileOnlyToPlainFilesInExistingFolders) {
    Testing::TemporaryFolder folder("label-statistics");
    Small s;
    {
        LabelStatisticsAlgorithm algorithm = s.algorithm();
        // The extension is matched without regard to case, so ".CSV" is accepted.
        algorithm.csvPath.setValue(folder.path("table.CSV"));
        algorithm.compute();
        EXPECT_FALSE(algorithm.csvFileFailed());
        EXPECT_EQ(readFile(folder.path("table.CSV")), algorithm.csvText());
    }
    // The temporary stream is closed at the end of this statement, so "keep" is on disk before the
    // link is made and the runs start.
    std::ofstream(folder.path("elsewhere.csv")) << "keep";
    std::filesystem::create_symlink(folder.path("elsewhere.csv"), folder.path("link.csv"));
    std::filesystem::create_directory(folder.path("folder.csv"));
    struct Case {
        char const* what;
        std::string path;
    };
    Case const cases[] = {
        {"symbolic link", folder.path("link.csv")},         {"folder", folder.path("folder.csv")},
        {"other extension", folder.path("run.sh")},         {"no extension", folder.path("csv")},
        {"missing folder", folder.path("missing/out.csv")},
    };
    // A file that cannot be written does not fail the run: the status stays 0 and the CSV text is
    // still there, so csvFileFailed() is the only result that tells. Each case gets a new
    // algorithm, so no flag carries over.
    for (Case const& c : cases) {
        LabelStatisticsAlgorithm algorithm = s.algorithm();
        algorithm.csvPath.setValue(c.path);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0) << c.what;
        EXPECT_TRUE(algorithm.csvFileFailed()) << c.what;
        EXPECT_EQ(capture.count("Could not open CSV path: " + c.path, Log::Error), 1) << c.what;
        EXPECT_FALSE(algorithm.csvText().empty()) << c.what;
    }
    // Writing through the link would have changed its target, and replacing the link would have
    // left a plain file; neither may happen. The refused script path must not even be created.
    EXPECT_EQ(readFile(folder.path("elsewhere.csv")), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path("link.csv")));
    EXPECT_FALSE(std::filesystem::exists(folder.path("run.sh")));
}

TEST(LabelStatisticsAlgorithm, AcceptsOneImageAndLabelMapsOnItsGrid) {
    auto image = Testing::makeImageSet(Float, {4, 2, 1});
    auto second = Testing::makeImageSet(Float, {4, 2, 1});
    auto twoChannels = Testing::makeImageSet(Float, {4, 2, 1}, 1, 0, 2);
    auto twoFrameImage = Testing::makeImageSet(Float, {4, 2, 1}, 2);
    auto labels = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    auto more = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    auto wrongSize = Testing::makeImageSet(UnsignedByte, {4, 3, 1}, 1, Data::LABEL);
    auto wrongType = Testing::makeImageSet(UnsignedShort, {4, 2, 1}, 1, Data::LABEL);
    auto twoFrameLabels = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 2, Data::LABEL);
    auto otherSpacing = Testing::makeImageSet(UnsignedByte, {4, 2, 1}, 1, Data::LABEL);
    // Only the spacing differs from the other maps, so the refusal below cannot come from the size
    // or the type.
    otherSpacing->get(0)->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0));
    struct Case {
        char const* what;
        std::vector<Data*> data;
        bool accepted;
    };
    Case const cases[] = {
        {"image and label map", {image.get(), labels.get()}, true},
        {"label map first", {labels.get(), image.get(), more.get()}, true},
        {"no label map", {image.get()}, false},
        {"no image", {labels.get()}, false},
        {"two images", {image.get(), second.get(), labels.get()}, false},
        {"two channels", {twoChannels.get(), labels.get()}, false},
        {"two image frames", {twoFrameImage.get(), labels.get()}, false},
        {"label map of another size", {image.get(), wrongSize.get()}, false},
        {"16-bit label map", {image.get(), wrongType.get()}, false},
        {"two label frames", {image.get(), twoFrameLabels.get()}, false},
        {"other spacing", {image.get(), otherSpacing.get()}, false},
    };
    // With a null second argument the function only answers whether the data fits. It is stricter
    // than compute(), which accepts a label map of two frames and returns an empty table.
    for (Case const& c : cases) {
        EXPECT_EQ(LabelStatisticsAlgorithm::createCompatible(DataList(c.data), nullptr), c.accepted)
            << c.what;
    }
    Algorithm* created = nullptr;
    ASSERT_TRUE(LabelStatisticsAlgorithm::createCompatible(DataList({more.get(), image.get(), labels.get()}),
                                                           &created));
    // The caller owns the created algorithm. The pointer is wrapped before the next assertion,
    // which leaves the test when it fails.
    std::unique_ptr<Algorithm> owner(created);
    auto* statistics = dynamic_cast<LabelStatisticsAlgorithm*>(created);
    ASSERT_NE(statistics, nullptr);
    // Naming the data after the algorithm was created works because the names are read in
    // compute().
    more->setName("more");
    labels->setName("labels");
    image->setName("image");
    statistics->compute();
    Table::Rows const rows = Table::parseCsv(statistics->csvText());
    // The header, the image and one row for each of the two maps.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][0], "image") << "the whole image first";
    EXPECT_EQ(rows[2][0], "more") << "then the label maps in data-list order";
    EXPECT_EQ(rows[3][0], "labels");
}

TEST(LabelStatisticsAlgorithm, RealWorldMappingsNameTheColumnsAndTheSetting) {
    Small s;
    LabelStatisticsAlgorithm plain = s.algorithm();
    Properties withoutMapping;
    plain.configuration(&withoutMapping);
    Properties const& written0 = withoutMapping;
    // Without a mapping there is nothing to switch on, so the setting is left out, while the
    // others are still written.
    EXPECT_EQ(written0.find("useRealWorldValues"), nullptr);
    EXPECT_NE(written0.find("csvPath"), nullptr);

    auto component = std::make_unique<RealWorldMappingDataComponent>();
    // The mapping is value * 2 + 1: the range 0..7 becomes 1..15 and the mean 3.5 becomes 8, as
    // the row below expects.
    component->addMapping({"HU", "HU", 2.0, 1.0});
    s.image->components().add(std::move(component));
    LabelStatisticsAlgorithm algorithm = s.algorithm();
    Properties settings;
    settings.setParam("useRealWorldValues", true);
    settings.setParam("floatPrecision", 3);
    algorithm.configure(&settings);
    EXPECT_TRUE(algorithm.useRealWorldValues());
    EXPECT_EQ(algorithm.floatPrecision.value(), 3);
    Properties written;
    algorithm.configuration(&written);
    EXPECT_EQ(written.paramAttribute("useRealWorldValues", "label"),
              std::optional<std::string>("Use Real-World values (HU)"));

    algorithm.compute();
    EXPECT_EQ(algorithm.csvText().substr(0, algorithm.csvText().find('\n')),
              ";Label;Minimum (HU);Maximum (HU);Mean (HU);SD (HU);Area (mm\u00b2);#Pixels");
    EXPECT_NE(algorithm.csvText().find("img;--;1;15;8;"), std::string::npos) << algorithm.csvText();

    algorithm.useGpu.setValue(true);
    // Captured from here on, so the one error counted belongs to the second run. It is reported
    // without failing the run.
    Log::ScopedCapture capture;
    algorithm.compute();
    EXPECT_EQ(capture.count("RealWorldValue mapping is not supported on GPU", Log::Error), 1);
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_NE(algorithm.csvText().find("Mean (HU)"), std::string::npos);
    EXPECT_NE(algorithm.csvText().find("img;--;0;7;3.5;"), std::string::npos) << "the GPU path maps nothing";
}

// The need a run states covers what it takes at its peak, the sums of every label for each block of
// pixels and its table, and is not far above it (at most half as much again), on two sizes; a run
// that cannot fit is refused before it sums anything, with a line for the user.
TEST(LabelStatisticsAlgorithm, StatedNeedCoversThePeakAndARunBeyondItIsRefused) {
    // The second size has twice the voxels of the first, so an estimate that fits one size by luck
    // but grows at another rate than the peak shows up.
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(256, 256, 96), Eigen::Vector3i(256, 256, 192)}) {
        SCOPED_TRACE(::testing::Message() << size.transpose());
        auto const image = Testing::filledSet<float>(size, [](int x, int y, int z) { return x + y + z; });
        auto const labels = Testing::filledSet<unsigned char>(size, [](int x, int, int) { return x % 4; });
        labels->setModality(Data::LABEL);
        // The sums, and the table of two entries of up to 256 labels each.
        std::uint64_t const need = LabelStatistics::workingBytes(std::uint64_t(size.prod())) + 2 * 256 * 768;
        std::size_t peak = 0;
        {
            LabelStatisticsAlgorithm algorithm(image.get(), {nullptr, labels.get()});
            // Started after the images and the algorithm exist, so the peak is that of compute()
            // alone.
            Testing::AllocationProbe const probe;
            algorithm.compute();
            peak = probe.peakBytes();
            EXPECT_EQ(algorithm.status(), 0);
        }
        EXPECT_LE(peak, need);
        EXPECT_LE(double(need), 1.5 * double(peak));

        LabelStatisticsAlgorithm refused(image.get(), {nullptr, labels.get()});
        // Half the need is also below the real peak: the need is at most 1.5 times the peak, so
        // its half is at most 0.75 times. The cap ends with this pass of the loop, and the next
        // size is measured without it.
        MemoryBudget::ScopedCap const limit(need / 2);
        Log::ScopedCapture log;
        refused.compute();
        EXPECT_EQ(refused.status(), 2);
        EXPECT_EQ(log.count("The label statistics needs " + MemoryBudget::describe(need) +
                                " of memory but the process can have " + MemoryBudget::describe(need / 2),
                            Log::Error),
                  1);
        EXPECT_TRUE(refused.csvText().empty());
    }
}
