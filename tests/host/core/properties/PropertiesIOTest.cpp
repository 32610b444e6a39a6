/*
 * Pins down the text form of a Properties tree: what is written, what is read back and what is
 * refused. One tree full of awkward values is saved, loaded and compared, and a small sample fixes
 * the exact layout. Malformed text, an unsupported format number or too deep nesting gives a null
 * or empty result together with an error log, which a scoped capture counts. The nesting limit
 * holds for reader and writer alike. A last test compares processor times to keep loading linear
 * in the number of lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/PropertiesIO.h"

using namespace Kalvenor;
using PropertiesDetail::ParamType;

namespace {

// Builds the tree for the round trip. Many values sit at the limits of their types, and texts and
// keys contain characters the format itself uses, such as '#', '=', braces, backslashes, spaces
// and line breaks. A lost digit or a missing escape therefore shows up as a difference after
// loading.
Properties everyValueType() {
    Properties p("root name");
    p.setParam("bool", false);
    p.setParam("int", std::numeric_limits<int>::min());
    p.setParam("uchar", static_cast<unsigned char>(255));
    p.setParam("ushort", static_cast<unsigned short>(65535));
    p.setParam("int64", std::numeric_limits<std::int64_t>::min());
    p.setParam("uint64", std::numeric_limits<std::uint64_t>::max());
    p.setParam("float", 0.1f);
    p.setParam("float max", std::numeric_limits<float>::max());
    p.setParam("double", 0.1);
    // The smallest positive double, which a reader treating underflow as an error would reject.
    p.setParam("double tiny", 4.9406564584124654e-324);
    p.setParam("double big", -1.7976931348623157e308);
    p.setParam("double third", 1.0 / 3.0);
    p.setParam("infinite", std::numeric_limits<double>::infinity());
    // The spaces at both ends belong to the value and must survive, although the reader tolerates
    // trimmed lines.
    p.setParam("text", std::string("  line one\nline = two \\ # x\r\ttab  "));
    p.setParam("empty text", std::string());
    p.setParam("vec2i", Eigen::Vector2i(-1, 2));
    p.setParam("vec3i", Eigen::Vector3i(1, 2, 3));
    p.setParam("vec2d", Eigen::Vector2d(0.1, 0.2));
    p.setParam("vec3d", Eigen::Vector3d(1.0 / 7.0, -2, 1e-17));
    p.setParam("vec4d", Eigen::Vector4d(1, 2, 3, 4));
    Eigen::Matrix3d m3;
    m3 << 1, 2, 3, 4, 5, 6, 7, 8, 0.1;
    p.setParam("mat3d", m3);
    Eigen::Matrix4d m4 = Eigen::Matrix4d::Identity();
    // Entries off the diagonal without a mirror partner, so swapping rows and columns would be
    // noticed.
    m4(0, 3) = 12.5;
    m4(2, 1) = -1.0 / 3.0;
    p.setParam("mat4d", m4);
    p.setParam("bytes", std::vector<unsigned char>{0, 1, 255});
    p.setParam("shorts", std::vector<unsigned short>{65535});
    // An empty list has to stay distinct from the list with one empty text further down.
    p.setParam("ints", std::vector<int>{});
    p.setParam("doubles", std::vector<double>{0.1, -0.0, 1e100});
    p.setParam("texts", std::vector<std::string>{"", "a b", "\\e", "#", "x\ny"});
    p.setParam("one empty text", std::vector<std::string>{""});
    p.setParam("points",
               std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.1, 0.2, 0.3)});
    p.setParam("opt int", std::optional<int>(-3));
    // An empty optional still has a type, which must come back along with the missing value.
    p.setParam("opt int empty", std::optional<int>());
    p.setParam("opt double", std::optional<double>(0.7));
    p.setParam("opt double empty", std::optional<double>());
    p.setParam("with default", 0.25, 0.5);
    p.setParamType("with default", ParamType::Path);
    p.setParamAttributes("with default", {{"label", "Some = label"}, {"empty", ""}, {"key with space", "v"}});
    // The value is an int and its default a double, so each needs its own type in the text.
    p.setParamValue("mixed default", 3);
    p.setParamDefault("mixed default", 2.5);
    p.setParam("", std::string("empty key"));
    p.setParam("key = with # odd {", 1);
    // Two sibling blocks share this name and must remain two blocks. The key "}" and the unnamed
    // inner block look like syntax if they are not escaped or marked.
    Properties* block = p.addSubProperties("block");
    block->setParam("}", 1);
    block->addSubProperties("")->setParam("deep", std::string("{"));
    p.addSubProperties("block")->setParam("second", 2);
    return p;
}

}  // namespace

TEST(PropertiesIO, RoundTripsEveryValueTypeExactly) {
    Properties const original = everyValueType();
    std::string text = PropertiesIO::saveToString(original, 5, "");
    auto loaded = PropertiesIO::loadFromString(text, 5);
    ASSERT_TRUE(loaded) << text;
    EXPECT_EQ(*loaded, original) << text;
    // Bit-exact doubles, including the sign of zero.
    std::vector<double> doubles;
    ASSERT_TRUE(loaded->param("doubles", doubles));
    // Equality cannot see this, since -0.0 == 0.0 is true, so the sign bit is checked by itself.
    EXPECT_TRUE(std::signbit(doubles[1]));
    double third = 0;
    ASSERT_TRUE(loaded->param("double third", third));
    EXPECT_EQ(std::memcmp(&third, &(double const&)(1.0 / 3.0), sizeof third), 0);
    // Saving again gives the same text.
    EXPECT_EQ(PropertiesIO::saveToString(*loaded), text);
}

TEST(PropertiesIO, WritesTheDocumentedLayout) {
    Properties p("Algo");
    p.setParam("Target Labels", std::vector<unsigned char>{1, 2}, std::vector<unsigned char>{});
    p.setParamType("Target Labels", ParamType::Enumeration);
    p.setParamAttributes("Target Labels", {{"label", "Target labels"}});
    p.setParam("ratio", 0.1);
    p.addSubProperties("inner")->setParam("name", std::string("a\nb"));
    // '=' introduces a value and '~' its default, each with the type in brackets, while '!type'
    // and '!attr' lines add the rest. A space inside a key becomes \s and a line break in a text
    // \n. 0.1 is printed with 17 significant digits, enough to restore any double exactly.
    EXPECT_EQ(PropertiesIO::saveToString(p, 5, "undo level"),
              "# undo level\n"
              "Algo {\n"
              "    Target\\sLabels [uchar[]] = 1 2\n"
              "    Target\\sLabels [uchar[]] ~ \n"
              "    Target\\sLabels !type = 8\n"
              "    Target\\sLabels !attr label = Target labels\n"
              "    ratio [double] = 0.10000000000000001\n"
              "    inner {\n"
              "        name [string] = a\\nb\n"
              "    }\n"
              "}\n");
}

TEST(PropertiesIO, AcceptsCrLfAndTrimmedTrailingSpace) {
    // The writer leaves a space after '=' even for an empty text, and an editor may strip it. The
    // line must then still read as an empty text and not as an error.
    auto loaded = PropertiesIO::loadFromString("p {\r\n  a [string] =\r\n  b [int] = 4\r\n}\r\n");
    ASSERT_TRUE(loaded);
    // Starts non-empty to show that the empty text was really read.
    std::string a = "x";
    int b = 0;
    EXPECT_TRUE(loaded->param("a", a));
    EXPECT_EQ(a, "");
    EXPECT_TRUE(loaded->param("b", b));
    EXPECT_EQ(b, 4);
}

TEST(PropertiesIO, RejectsMalformedTextWithAnErrorLog) {
    struct Case {
        char const* name;
        char const* text;
    };
    // Each text breaks one rule. A number must be used up completely, so "1x" is not read as 1,
    // and 256 is one more than an unsigned char holds. A default or an attribute needs the value
    // line of its key before it.
    for (Case const& c : {
             Case{"empty", ""},
             Case{"unbalanced", "p {\n}\n}\n"},
             Case{"missing close", "p {\n a [int] = 1\n"},
             Case{"unknown type", "p {\n a [long] = 1\n}\n"},
             Case{"bad number", "p {\n a [int] = 1x\n}\n"},
             Case{"uchar overflow", "p {\n a [uchar] = 256\n}\n"},
             Case{"bad vector size", "p {\n a [vec3d] = 1 2\n}\n"},
             Case{"bad escape", "p {\n a [string] = \\q\n}\n"},
             Case{"default first", "p {\n a [int] ~ 1\n}\n"},
             Case{"attribute first", "p {\n a !attr label = x\n}\n"},
             Case{"two roots", "p {\n}\nq {\n}\n"},
             Case{"param outside", "a [int] = 1\n"},
             Case{"bad bool", "p {\n a [bool] = yes\n}\n"},
             Case{"key and a trailing space", "p {\n a \n}\n"},
             Case{"empty value type", "p {\n a [] = 1\n}\n"},
         }) {
        SCOPED_TRACE(c.name);
        Log::ScopedCapture capture;
        EXPECT_EQ(PropertiesIO::loadFromString(c.text), nullptr);
        // Exactly one error per text: the reader reports the failure once.
        EXPECT_EQ(capture.count("Cannot read properties", Log::Error), 1);
    }
}

TEST(PropertiesIO, UnknownFormatIsRefused) {
    Log::ScopedCapture capture;
    EXPECT_EQ(PropertiesIO::saveToString(Properties("p"), 4), "");
    EXPECT_EQ(PropertiesIO::loadFromString("p {\n}\n", 4), nullptr);
    // One message comes from the save and one from the load.
    EXPECT_EQ(capture.count("Unsupported properties format 4", Log::Error), 2);
}

namespace {

/// `depth` blocks, each inside the one before.
std::string nestedBlocks(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "b {\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
}

}  // namespace

TEST(PropertiesIO, NestingDeeperThanTheLimitIsRefused) {
    // The root counts as a level, so this text has exactly maxDepth blocks.
    std::string const deepest = nestedBlocks(PropertiesIO::maxDepth);
    auto loaded = PropertiesIO::loadFromString(deepest);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(PropertiesIO::saveToString(*loaded),
              PropertiesIO::saveToString(*PropertiesIO::loadFromString(PropertiesIO::saveToString(*loaded))));
    // About 1 MB of nested blocks: without a limit the reader's tree would overflow the stack.
    for (int depth : {PropertiesIO::maxDepth + 1, 200000}) {
        SCOPED_TRACE(depth);
        Log::ScopedCapture capture;
        EXPECT_EQ(PropertiesIO::loadFromString(nestedBlocks(depth)), nullptr);
        EXPECT_EQ(
            capture.count("Cannot read properties: blocks nested deeper than 128 at line 129", Log::Error),
            1);
    }

    // The writer emits only what the reader takes.
    Properties tooDeep("root");
    Properties* block = &tooDeep;
    // Starts at 1 because the root is the first level: 127 blocks below it make 128, which is
    // still written. The next one makes the whole save return an empty text, although the tree in
    // memory accepts it.
    for (int i = 1; i < PropertiesIO::maxDepth; ++i) block = block->addSubProperties("b");
    EXPECT_NE(PropertiesIO::saveToString(tooDeep), "");
    block->addSubProperties("one too many");
    Log::ScopedCapture capture;
    EXPECT_EQ(PropertiesIO::saveToString(tooDeep), "");
    EXPECT_TRUE(capture.contains("Cannot write properties: blocks nested deeper than 128", Log::Error));
}

TEST(PropertiesIO, LoadingTimeGrowsLinearlyWithTheText) {
    // Work per line that grows with what was read before (copying a parameter's attribute list for each
    // attribute, a linear search for each parameter) makes twenty times the lines take some four hundred
    // times as long; linear work takes some twenty times. The bound leaves room for timing noise.
    struct Case {
        char const* name;
        std::function<std::string(int)> line;
    };
    std::vector<Case> const cases = {
        {"attributes of one parameter",
         [](int i) { return " a !attr key" + std::to_string(i) + " = text " + std::to_string(i) + "\n"; }},
        {"parameters of one block",
         [](int i) { return " key" + std::to_string(i) + " [int] = " + std::to_string(i) + "\n"; }},
    };
    auto textOf = [](Case const& c, int lines) {
        // The parameter comes first because the attribute lines need an existing value to attach
        // to.
        std::string text = "p {\n a [int] = 0\n";
        for (int i = 0; i < lines; ++i) text += c.line(i);
        return text + "}\n";
    };
    // Processor time of this thread: time spent waiting for a core on a busy machine is not counted.
    auto threadSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    };
    auto secondsToLoad = [&](std::string const& text) {
        double const start = threadSeconds();
        // The loaded tree is a temporary that is freed within this statement, so the time to
        // destroy it is measured as well.
        bool const loaded = PropertiesIO::loadFromString(text) != nullptr;
        EXPECT_TRUE(loaded);
        return threadSeconds() - start;
    };
    constexpr int kFewLines = 300;
    constexpr int kManyLines = 20 * kFewLines;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const few = textOf(c, kFewLines), many = textOf(c, kManyLines);
        // The fastest of a few interleaved runs is the least disturbed by other work on the machine; the
        // runs stop as soon as the bound holds, or when it is missed by far.
        constexpr double kBound = 100.0;
        // Starting from the largest double lets the first run replace both values.
        double fastestFew = std::numeric_limits<double>::max(), fastestMany = fastestFew;
        for (int run = 0; run < 10; ++run) {
            fastestFew = std::min(fastestFew, secondsToLoad(few));
            fastestMany = std::min(fastestMany, secondsToLoad(many));
            double const ratio = fastestMany / fastestFew;
            // A ratio near 20 ends the loop after one run. One of 400 lies between 100 and 1000
            // and is tried again, up to ten times, in case noise caused it; above 1000 no repeat
            // is expected to help.
            if (ratio < kBound || ratio > 10 * kBound) break;
        }
        EXPECT_LT(fastestMany / fastestFew, kBound) << fastestFew << " s against " << fastestMany << " s";
    }
}
