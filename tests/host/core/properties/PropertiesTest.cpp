/*
 * Tests the Properties tree in memory: typed values under keys, each with an optional default, a
 * type and attributes, plus named blocks nested inside. Reads convert between numeric types where
 * the value fits and leave the target untouched where it does not. Parameters keep the order in
 * which they were first set, and blocks keep the order in which they were added. Further tests
 * cover copying and merging, large blocks whose lookups use an index, and freeing very deep trees.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"

using namespace Kalvenor;
using PropertiesDetail::Attribute;
using PropertiesDetail::ParamType;

namespace {

enum class Shape { Line = 0, Ellipse = 1, Blob = 2 };

// Stores a value in a fresh block and reads it back into the same type. A failed ASSERT leaves
// only this helper, so the remaining types in the calling test are still tried.
template <typename T>
void expectStoredAndRead(T const& value) {
    Properties properties;
    properties.setParam("k", value);
    T read{};
    ASSERT_TRUE(properties.param("k", read));
    EXPECT_TRUE(read == value);
}

}  // namespace

TEST(Properties, StoresAndReadsEveryValueType) {
    expectStoredAndRead(true);
    expectStoredAndRead(-42);
    expectStoredAndRead(static_cast<unsigned char>(200));
    expectStoredAndRead(static_cast<unsigned short>(60000));
    expectStoredAndRead(std::numeric_limits<std::int64_t>::min());
    expectStoredAndRead(std::numeric_limits<std::uint64_t>::max());
    expectStoredAndRead(0.1f);
    expectStoredAndRead(0.1);
    expectStoredAndRead(std::string("text"));
    expectStoredAndRead(Eigen::Vector2i(1, -2));
    expectStoredAndRead(Eigen::Vector3i(1, 2, 3));
    expectStoredAndRead(Eigen::Vector3d(0.5, -1.25, 3.0));
    expectStoredAndRead(Eigen::Vector4d(1, 2, 3, 4));
    // Random() yields an Eigen expression, not a matrix. Without the conversion the template would
    // deduce the expression type, and its numbers would be drawn anew on each evaluation.
    expectStoredAndRead(Eigen::Matrix4d(Eigen::Matrix4d::Random()));
    expectStoredAndRead(std::vector<unsigned char>{1, 2, 255});
    expectStoredAndRead(std::vector<unsigned short>{1, 65535});
    expectStoredAndRead(std::vector<int>{-1, 0, 1});
    expectStoredAndRead(std::vector<double>{0.25, 1e-300});
    expectStoredAndRead(std::vector<std::string>{"a", "", "b c"});
    expectStoredAndRead(std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(4, 5, 6)});
    expectStoredAndRead(std::optional<int>(7));
    expectStoredAndRead(std::optional<int>());
    expectStoredAndRead(std::optional<double>(2.5));
    expectStoredAndRead(Shape::Blob);

    Properties properties;
    // An enumeration is stored as its integer, so Ellipse can be read back as 1.
    properties.setParam("shape", Shape::Ellipse);
    int stored = -1;
    ASSERT_TRUE(properties.param("shape", stored));
    EXPECT_EQ(stored, 1);
    // A literal is a character pointer, which also converts to bool in C++. Reading it back as
    // text shows that it was stored as a string.
    properties.setParam("literal", "text");
    std::string text;
    ASSERT_TRUE(properties.param("literal", text));
    EXPECT_EQ(text, "text");
}

TEST(Properties, NumericConversionsOnRead) {
    struct Case {
        char const* name;
        PropertiesDetail::Value stored;
        bool ok;
        double expected;  // read as the target named by the case
        int target;       // 0 int, 1 uchar, 2 ushort, 3 uint64, 4 double, 5 float, 6 bool
    };
    // The first case stands for a value that arithmetic left just short of -8: truncation would
    // give -7, rounding gives -8. Numbers that do not fit are refused, not clamped or wrapped, and
    // text is not parsed, so "5" is no int.
    std::vector<Case> const cases = {
        {"double rounds to nearest int", -7.999999999999998, true, -8, 0},
        {"half rounds away from zero", 2.5, true, 3, 0},
        {"negative half rounds away from zero", -2.5, true, -3, 0},
        {"double beyond uchar", 300.0, false, 0, 1},
        {"int fits uchar", 255, true, 255, 1},
        {"int beyond ushort", 70000, false, 0, 2},
        {"negative int to uint64", -1, false, 0, 3},
        {"int to double", 5, true, 5, 4},
        {"float to double exactly", 0.5f, true, 0.5, 4},
        {"double beyond float", 1e300, false, 0, 5},
        {"NaN to int", std::numeric_limits<double>::quiet_NaN(), false, 0, 0},
        {"bool to int", true, true, 1, 0},
        {"int 1 to bool", 1, true, 1, 6},
        {"int 2 to bool", 2, false, 0, 6},
        {"int64 beyond int", std::int64_t(1) << 40, false, 0, 0},
        {"engaged optional to int", std::optional<int>(4), true, 4, 0},
        {"empty optional to int", std::optional<int>(), false, 0, 0},
        {"text to int", std::string("5"), false, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Properties properties;
        properties.setParamValue("k", c.stored);
        Log::ScopedCapture capture;
        // The type of the sentinel selects the target type of the read. Its value does a second
        // job: after a failed read the variable must still hold it.
        auto check = [&](auto sentinel) {
            auto value = sentinel;
            bool ok = properties.param("k", value);
            EXPECT_EQ(ok, c.ok);
            if (ok)
                EXPECT_EQ(static_cast<double>(value), c.expected);
            else
                EXPECT_EQ(value, sentinel);  // unchanged
        };
        // The sentinels differ from the expected results of the successful cases, so a read that
        // reports success without writing anything is caught too.
        switch (c.target) {
            case 0:
                check(int(-99));
                break;
            case 1:
                check(static_cast<unsigned char>(9));
                break;
            case 2:
                check(static_cast<unsigned short>(9));
                break;
            case 3:
                check(std::uint64_t(9));
                break;
            case 4:
                check(-99.0);
                break;
            case 5:
                check(-99.0f);
                break;
            case 6:
                check(false);
                break;
        }
        // A failed read warns only if a number was there but did not fit. 300.0 read as an
        // unsigned char warns, while the text "5" or an empty optional fails silently. index()
        // tells which type the stored value holds; engaged optionals need no exception here, since
        // their case succeeds.
        bool const outOfRange = !c.ok && c.stored.index() != PropertiesDetail::Value(std::string()).index() &&
                                c.stored.index() != PropertiesDetail::Value(std::optional<int>()).index();
        EXPECT_EQ(capture.count("out of the range", Log::Warning), outOfRange ? 1 : 0);
    }
}

TEST(Properties, ConvertsListsAndFixedVectorsElementWise) {
    Properties properties;
    properties.setParam("ints", std::vector<int>{1, 2, 300});
    properties.setParam("vec", Eigen::Vector3i(1, 2, 3));
    properties.setParam("opt", 3);
    std::vector<double> asDouble;
    ASSERT_TRUE(properties.param("ints", asDouble));
    EXPECT_EQ(asDouble, (std::vector<double>{1, 2, 300}));
    std::vector<unsigned char> asBytes{7};
    // 300 does not fit an unsigned char, so the whole list is refused. The target keeps its old
    // {7} and is not left with 1 and 2 half copied.
    EXPECT_FALSE(properties.param("ints", asBytes));
    EXPECT_EQ(asBytes, std::vector<unsigned char>{7});
    Eigen::Vector3d vec;
    ASSERT_TRUE(properties.param("vec", vec));
    EXPECT_EQ(vec, Eigen::Vector3d(1, 2, 3));
    Eigen::Vector2i wrongSize(5, 5);
    // The element type matches, but three elements do not fit a vector of two, and nothing is cut
    // off to make them fit.
    EXPECT_FALSE(properties.param("vec", wrongSize));
    EXPECT_EQ(wrongSize, Eigen::Vector2i(5, 5));
    std::optional<double> optional;
    // A plain int 3 fills the optional and is converted to 3.0 on the way.
    ASSERT_TRUE(properties.param("opt", optional));
    EXPECT_EQ(optional, 3.0);
    std::string missing = "keep";
    EXPECT_FALSE(properties.param("nope", missing));
    EXPECT_EQ(missing, "keep");
}

TEST(Properties, SetParamKeepsOrderDefaultTypeAndAttributes) {
    Properties properties("algo");
    properties.setParam("a", 1, 0);
    properties.setParam("b", 2.0);
    EXPECT_TRUE(properties.setParamType("a", ParamType::Enumeration));
    EXPECT_TRUE(properties.setParamAttributes("a", {{"label", "A"}, {"values", "x,y"}}));
    // Type and attributes can only be attached to an existing parameter. For an unknown key the
    // call returns false, and the count of two below shows that no entry was created.
    EXPECT_FALSE(properties.setParamType("missing", ParamType::Path));
    EXPECT_FALSE(properties.setParamAttributes("missing", {}));

    // Setting an existing key without a default replaces the value alone. Position, default, type
    // and attributes all stay, as the checks below confirm one by one.
    properties.setParam("a", 5);
    ASSERT_EQ(properties.params().size(), 2u);
    EXPECT_EQ(properties.params()[0].key, "a");
    int value = 0, defaultValue = -1;
    EXPECT_TRUE(properties.param("a", value));
    EXPECT_TRUE(properties.paramDefault("a", defaultValue));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(defaultValue, 0);
    EXPECT_FALSE(properties.paramDefault("b", defaultValue));
    EXPECT_EQ(properties.paramType("a"), ParamType::Enumeration);
    EXPECT_EQ(properties.paramAttribute("a", "values"), std::optional<std::string>("x,y"));
    EXPECT_EQ(properties.paramAttribute("a", "min"), std::nullopt);
    EXPECT_EQ(properties.paramAttributes("a"), (std::vector<Attribute>{{"label", "A"}, {"values", "x,y"}}));

    EXPECT_TRUE(properties.contains("b"));
    EXPECT_TRUE(properties.removeParam("b"));
    EXPECT_FALSE(properties.removeParam("b"));
    EXPECT_FALSE(properties.contains("b"));

    // Takes "a" from 5 back to the default 0 given when it was first set.
    properties.restoreDefaults();
    EXPECT_TRUE(properties.param("a", value));
    EXPECT_EQ(value, 0);
}

TEST(Properties, InitializerListAndNestedBlocksInStoredOrder) {
    Properties properties{{"z", 1}, {"a", "text"}, {"m", 2.5}};
    std::vector<std::string> keys;
    for (auto const& param : properties.params()) keys.push_back(param.key);
    // Stored order, not alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));

    // The pointer is used again after more blocks were added, so adding a block must not move the
    // ones already there.
    Properties* first = properties.addSubProperties("Component");
    first->setParam("id", 1);
    properties.addSubProperties("Other");
    // A name already in use gets a second block of its own; it is not merged with the first.
    // Lookup by name then finds the earliest one.
    properties.addSubProperties("Component")->setParam("id", 2);
    // A null block is refused with a null result and leaves the list at three entries.
    EXPECT_EQ(properties.addSubProperties(std::unique_ptr<Properties>()), nullptr);
    ASSERT_EQ(properties.subProperties().size(), 3u);
    EXPECT_EQ(properties.subProperties("Component"), first);
    EXPECT_EQ(properties.subProperties("none"), nullptr);
    Properties const& constView = properties;
    EXPECT_EQ(constView.subProperties()[2]->name(), "Component");

    Properties copy(properties);
    EXPECT_EQ(copy, properties);
    // Changes a block inside the copy. Had the two trees shared their blocks, they would still
    // compare equal.
    copy.subProperties("Other")->setParam("x", 1);
    EXPECT_NE(copy, properties);
    EXPECT_TRUE(properties.removeSubProperties(first));
    EXPECT_FALSE(properties.removeSubProperties(first));
    EXPECT_EQ(properties.subProperties().size(), 2u);
}

TEST(Properties, CopyFromMergesClearsAndFilters) {
    Properties source("src");
    source.setParam("a", 1);
    source.setParam("skip", 2);
    source.addSubProperties("block")->setParam("inner", 3);

    Properties merged("dst");
    merged.setParam("keep", 0);
    merged.setParam("a", 9);
    merged.addSubProperties("block")->setParam("own", 4);
    // The filter says which keys to take. "a" goes from 9 to 1, "keep" is left alone, and the
    // block of the same name is merged into, so "own" and "inner" end up side by side in one
    // block.
    merged.copyFrom(source, Properties::CopyMerge, [](std::string const& key) { return key != "skip"; });
    int value = 0;
    EXPECT_TRUE(merged.param("a", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(merged.contains("keep"));
    EXPECT_FALSE(merged.contains("skip"));
    ASSERT_EQ(merged.subProperties().size(), 1u);
    EXPECT_TRUE(merged.subProperties("block")->contains("own"));
    EXPECT_TRUE(merged.subProperties("block")->contains("inner"));
    // Merging leaves the name of the destination as it was.
    EXPECT_EQ(merged.name(), "dst");

    // Has the same name as the source, so the comparison below does not depend on whether copyFrom
    // carries names over.
    Properties cleared("src");
    cleared.setParam("old", 1);
    cleared.copyFrom(source, Properties::CopyClearFirst);
    EXPECT_EQ(cleared, source);

    Properties paramsOnly;
    paramsOnly.copyFrom(source, Properties::CopyParamsOnly);
    EXPECT_EQ(paramsOnly.params().size(), 2u);
    EXPECT_TRUE(paramsOnly.subProperties().empty());
}

TEST(Properties, LargeBlocksFindEveryKeyThroughEveryChange) {
    // Enough parameters that lookups go through the key index; each change below must keep it in step.
    Properties many("many");
    for (int i = 0; i < 40; ++i) many.setParam("k" + std::to_string(i), i);
    // Overwriting must find the existing entry: the count stays at 40 and k5 stays at position 5.
    // A failed lookup would append a 41st parameter.
    many.setParam("k5", 500);
    ASSERT_EQ(many.params().size(), 40u);
    EXPECT_EQ(many.params()[5].key, "k5");
    // Removing the first entry shifts all the later ones by one place, so any index that holds
    // positions has to be corrected. k39, for example, moves from 39 to 38 and is looked up right
    // after.
    EXPECT_TRUE(many.removeParam("k0"));
    EXPECT_FALSE(many.removeParam("k0"));
    EXPECT_TRUE(many.addParamAttribute("k39", {"label", "Last"}));
    EXPECT_FALSE(many.addParamAttribute("k0", {"label", "Gone"}));
    EXPECT_EQ(many.paramAttribute("k39", "label"), std::optional<std::string>("Last"));

    // Copy construction, assignment, merging and clearing before the copy each fill a block in a
    // different way, and the loop below asks the same questions of all the results.
    Properties copied(many);
    Properties assigned;
    assigned = many;
    Properties merged("merged");
    // Already present here at position 0, so the merge has to overwrite it in place, and the order
    // differs from the source's.
    merged.setParam("k39", -1);
    merged.setParam("extra", 1);
    merged.copyFrom(many);
    Properties replaced("replaced");
    // This old value must be gone after the clearing copy, where k1 is 1 again.
    replaced.setParam("k1", -1);
    replaced.copyFrom(many, Properties::CopyClearFirst);
    for (Properties const* block : {&many, &copied, &assigned, &merged, &replaced}) {
        SCOPED_TRACE(block->name());
        EXPECT_FALSE(block->contains("k0"));
        for (int i = 1; i < 40; ++i) {
            int value = -1;
            EXPECT_TRUE(block->param("k" + std::to_string(i), value)) << i;
            // k5 was overwritten with 500 above; the other keys still hold their own number.
            EXPECT_EQ(value, i == 5 ? 500 : i);
        }
    }
    EXPECT_TRUE(merged.contains("extra"));
    EXPECT_FALSE(replaced.contains("extra"));

    // Shrinking back to a small block, and clearing.
    for (int i = 1; i < 38; ++i) EXPECT_TRUE(many.removeParam("k" + std::to_string(i)));
    EXPECT_TRUE(many.contains("k38") && many.contains("k39"));
    many.clear();
    EXPECT_FALSE(many.contains("k39"));
    // Refilling after clear() must find the new keys and must not bring back entries of the old
    // ones.
    for (int i = 0; i < 20; ++i) many.setParam("n" + std::to_string(i), i);
    EXPECT_TRUE(many.contains("n19") && !many.contains("k39"));
}

TEST(Properties, DeepTreesAreFreedWithoutRecursion) {
    // Freeing 200,000 levels one inside the other by recursion would overflow the stack.
    auto root = std::make_unique<Properties>("root");
    Properties* block = root.get();
    // addSubProperties returns the new block, so each round goes one level deeper. The depth limit
    // of the text format does not apply to a tree built in memory.
    for (int i = 0; i < 200000; ++i) block = block->addSubProperties("b");
    block->setParam("leaf", 1);
    // Returning from this call at all is the real check; a stack overflow would end the whole test
    // program.
    root.reset();
    EXPECT_FALSE(root);
}
