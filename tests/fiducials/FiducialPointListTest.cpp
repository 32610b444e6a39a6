/*
 * Exercises the text format for fiducial points: one line is formatted, whole texts are parsed,
 * and files are written and read back. Parsing returns the fiducials, a count of skipped lines and
 * an error text. A bad line is only skipped and counted, while a text beyond the size or point
 * bound gives an error and no fiducials. Writing returns an empty string on success and the reason
 * otherwise. The file tests work in a temporary folder and compare raw bytes, so line ends and
 * padding count too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fiducials/FiducialPointList.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;
namespace List = Kalvenor::FiducialPointList;

namespace {

// Reads in binary mode, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string just as an empty file does, so a test that needs the file to exist must check that
// separately.
std::string contentsOf(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and the file closed before the function returns and a test reads it.
void writeText(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(FiducialPointList, LinesAreRightAlignedToTheWidestOfTheThreeNumbers) {
    struct Case {
        Eigen::Vector3d center;
        char const* line;
    };
    // Numbers have at most six significant digits, and the longest text sets the width of the
    // three columns. In the first case "-20.25" has 6 characters, so 1.5 gets three blanks and 3
    // gets five, plus one separating blank. In the last, "1.23457e+06" makes the width 11.
    Case const cases[] = {
        {{1.5, -20.25, 3}, "   1.5 -20.25      3"},
        {{10, 20, 30}, "10 20 30"},
        {{123.456789, 0, -1}, "123.457       0      -1"},
        {{1e-7, 2, 3}, "1e-07     2     3"},
        {{-0.5, 1234567, 0}, "       -0.5 1.23457e+06           0"},
    };
    for (Case const& c : cases) EXPECT_EQ(List::formatLine(c.center), c.line) << c.center.transpose();
}

TEST(FiducialPointList, ReadsThreeNumbersAndAnOptionalRadius) {
    // The radius is optional in a forgiving way: "x", -1 and 0 in fourth place do not reject the
    // line but leave the default 3.0, and text after the fourth field is ignored. Only "1 2" lacks
    // a coordinate.
    std::string const text = "# comment\n\n1 2\n1 2 3\n4 5 6 2.5\n7 8 9 x\n4 5 6 -1\n10 11 12 0 trailing";
    List::Parsed const parsed = List::parse(text, 3.0);
    EXPECT_TRUE(parsed.error.empty());
    ASSERT_EQ(parsed.fiducials.size(), 5u);
    struct Expected {
        Eigen::Vector3d center;
        double radius;
    };
    Expected const expected[] = {
        {{1, 2, 3}, 3.0}, {{4, 5, 6}, 2.5}, {{7, 8, 9}, 3.0}, {{4, 5, 6}, 3.0}, {{10, 11, 12}, 3.0}};
    for (std::size_t i = 0; i < parsed.fiducials.size(); ++i) {
        EXPECT_EQ(parsed.fiducials[i].center, expected[i].center) << i;
        EXPECT_EQ(parsed.fiducials[i].radius, expected[i].radius) << i;
    }
    EXPECT_EQ(parsed.skippedLines, 1) << "only \"1 2\": comments and empty lines are not counted";
}

TEST(FiducialPointList, CarriageReturnsAndSurroundingBlanksReadLikeLineFeeds) {
    // The two texts differ in their line ends and in the tab and blanks around the second point. A
    // carriage return left on the empty line would make it count as skipped, giving 2 instead of
    // 1.
    List::Parsed const crlf = List::parse("# c\r\n1 2 3\r\n\t 4 5 6 2.5 \r\n\r\n7,8,9\r\n", 1.0);
    List::Parsed const lf = List::parse("# c\n1 2 3\n4 5 6 2.5\n\n7,8,9\n", 1.0);
    ASSERT_EQ(crlf.fiducials.size(), 2u);
    ASSERT_EQ(lf.fiducials.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(crlf.fiducials[i].center, lf.fiducials[i].center);
        EXPECT_EQ(crlf.fiducials[i].radius, lf.fiducials[i].radius);
    }
    EXPECT_EQ(crlf.skippedLines, 1) << "numbers separated by commas do not read";
    EXPECT_EQ(lf.skippedLines, 1);
}

TEST(FiducialPointList, OverflowingAndOverlongLinesAreSkippedAndCounted) {
    // The limit counts bytes including trailing blanks: this line has five bytes more than allowed
    // although its numbers are readable, while the next one, 5 + (limit - 5), meets the limit
    // exactly.
    std::string const overlong = "1 2 3" + std::string(List::kMaxLineBytes, ' ');
    std::string const atLimit = "4 5 6" + std::string(List::kMaxLineBytes - 5, ' ');
    std::string const text =
        "1e400 2 3\n1 -1e999 3\n" + overlong + "\n" + atLimit + "\n7 8 9 1e999\n1 2 3e-400\n";
    List::Parsed const parsed = List::parse(text, 2.0);
    ASSERT_EQ(parsed.fiducials.size(), 3u);
    EXPECT_EQ(parsed.fiducials[0].center, Eigen::Vector3d(4, 5, 6)) << "a line of exactly the limit is read";
    EXPECT_EQ(parsed.fiducials[1].center, Eigen::Vector3d(7, 8, 9));
    EXPECT_EQ(parsed.fiducials[1].radius, 2.0) << "an overflowing radius takes the default";
    EXPECT_EQ(parsed.fiducials[2].center.z(), 0.0) << "an underflow reads as zero";
    // The three are the two lines with an overflowing coordinate and the overlong one. An
    // overflowing radius does not count, since its line still gives a point.
    EXPECT_EQ(parsed.skippedLines, 3);
}

TEST(FiducialPointList, TextsOverTheBoundsAreRefusedWhole) {
    // "1 2 3\n" takes 6 bytes, so the line feeds fill the text to exactly the size limit, and the
    // single one added below exceeds it.
    std::string const atSizeLimit = "1 2 3\n" + std::string(List::kMaxFileBytes - 6, '\n');
    EXPECT_TRUE(List::parse(atSizeLimit, 1.0).error.empty());
    List::Parsed const tooLarge = List::parse(atSizeLimit + "\n", 1.0);
    EXPECT_NE(tooLarge.error.find("1048576 bytes"), std::string::npos) << tooLarge.error;
    EXPECT_TRUE(tooLarge.fiducials.empty());

    std::string points;
    // At 6 bytes a point, 10000 points take 60000 bytes, far below the size limit, so the point
    // bound alone decides here.
    for (int i = 0; i < List::kMaxPoints; ++i) points += "1 2 3\n";
    List::Parsed const atPointLimit = List::parse(points, 1.0);
    EXPECT_TRUE(atPointLimit.error.empty());
    EXPECT_EQ(int(atPointLimit.fiducials.size()), List::kMaxPoints);
    // The extra point has no line feed after it, so a last line that ends with the text must count
    // towards the bound as well.
    List::Parsed const tooMany = List::parse(points + "4 5 6", 1.0);
    EXPECT_NE(tooMany.error.find("more than 10000 points"), std::string::npos) << tooMany.error;
    EXPECT_TRUE(tooMany.fiducials.empty());
}

TEST(FiducialPointList, ExportThenImportKeepsSixSignificantDigits) {
    Testing::TemporaryFolder folder("fiducial-list");
    std::string const path = folder.path("points.txt");
    std::vector<Eigen::Vector3d> const centers = {{1.23456789, -98.7654321, 0.000123456789},
                                                  {1e-9, 123456.789, -5}};
    ASSERT_EQ(List::writeFile(path, centers), "");
    EXPECT_EQ(contentsOf(path), List::formatLine(centers[0]) + "\n" + List::formatLine(centers[1]) + "\n");
    List::Parsed const parsed = List::readFile(path, 4.0);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_EQ(parsed.fiducials.size(), 2u);
    // Rounding to six significant digits changes a value by at most 5e-6 of itself, hence a
    // tolerance relative to the number. A fixed one would let 1e-9 come back as 0.
    for (std::size_t i = 0; i < 2; ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(parsed.fiducials[i].center[k], centers[i][k], 5e-6 * std::abs(centers[i][k])) << i;
        EXPECT_EQ(parsed.fiducials[i].radius, 4.0) << "radii are not written";
    }
}

TEST(FiducialPointList, AnEmptyExportCreatesOrTruncatesTheFile) {
    Testing::TemporaryFolder folder("fiducial-list");
    std::string const created = folder.path("new.txt");
    ASSERT_EQ(List::writeFile(created, {}), "");
    // Needed beside the comparison of contents, which a missing file would pass too.
    EXPECT_TRUE(std::ifstream(created).good());
    EXPECT_EQ(contentsOf(created), "");

    std::string const existing = folder.path("old.txt");
    writeText(existing, "1 2 3\n4 5 6\n");
    ASSERT_EQ(List::writeFile(existing, {}), "");
    EXPECT_EQ(contentsOf(existing), "");
}

// The export replaces its file as the image writer does: a link placed at the file's name is
// replaced by the new list, and what it pointed to stays as it was.
TEST(FiducialPointList, AnExportReplacesALinkAtItsNameInsteadOfWritingThroughIt) {
    Testing::TemporaryFolder folder("fiducial-list");
    std::string const victim = folder.path("victim.txt");
    writeText(victim, "keep me\n");
    std::string const path = folder.path("points.txt");
    std::filesystem::create_symlink(victim, path);
    ASSERT_EQ(List::writeFile(path, {{1, 2, 3}}), "");
    EXPECT_EQ(contentsOf(victim), "keep me\n");
    // symlink_status looks at the name itself; status would follow a link and report a regular
    // file even if the link were still there.
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(contentsOf(path), "1 2 3\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.folder()),
                            std::filesystem::directory_iterator()),
              2)
        << "no temporary file is left behind";
}

TEST(FiducialPointList, FailedWritesAndReadsSayWhy) {
    Testing::TemporaryFolder folder("fiducial-list");
    // The three failures arise at different steps: without its parent folder the temporary file
    // cannot be created, whereas a folder at the target or a name of 300 characters fails only
    // when the finished file is to take that name.
    std::string const missing = List::writeFile(folder.path("missing/points.txt"), {{1, 2, 3}});
    EXPECT_NE(missing.find("cannot create a temporary file beside"), std::string::npos) << missing;
    std::string const onFolder = List::writeFile(folder.folder().string(), {{1, 2, 3}});
    EXPECT_NE(onFolder.find("cannot replace"), std::string::npos) << onFolder;
    std::string const tooLong = List::writeFile(folder.path(std::string(300, 'p')), {{1, 2, 3}});
    EXPECT_NE(tooLong.find("cannot replace"), std::string::npos) << tooLong;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.folder()),
                            std::filesystem::directory_iterator()),
              0)
        << "a failed export leaves no temporary file";

    EXPECT_FALSE(List::readFile(folder.path("missing.txt"), 1.0).error.empty());
    EXPECT_EQ(List::readFile(folder.folder().string(), 1.0).error, "it is not a regular file");
    // This device never reaches an end, so the kind of file must be checked before its contents
    // are read.
    EXPECT_EQ(List::readFile("/dev/zero", 1.0).error, "it is not a regular file");

    std::string const large = folder.path("large.txt");
    writeText(large, "1 2 3\n" + std::string(List::kMaxFileBytes, ' '));
    List::Parsed const refused = List::readFile(large, 1.0);
    EXPECT_NE(refused.error.find("larger than"), std::string::npos) << refused.error;
    EXPECT_TRUE(refused.fiducials.empty());
}
