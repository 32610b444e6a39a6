/*
 * Checks the small string, container and colour helpers by fixed inputs and exact results, mostly
 * at their edges: empty text, empty separators, null pointers, repeated elements and hues outside
 * one turn. The tests share no state, so they can run in any order. The colour tests tie the two
 * conversions together, since the generated colours are judged by converting them to and from HSV.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "host/core/util/Container.h"
#include "host/core/util/MathUtils.h"
#include "host/core/util/NotCopyable.h"
#include "host/core/util/StringUtils.h"

using namespace Kalvenor;

TEST(StringUtils, SplitTrimStartsWithReplace) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(String::split("a,b,,c", ","), (Parts{"a", "b", "", "c"}));
    // With false the empty parts are dropped, both the one between the two commas and the one
    // after the last.
    EXPECT_EQ(String::split("a,b,,c,", ",", false), (Parts{"a", "b", "c"}));
    EXPECT_EQ(String::split("a::b", "::"), (Parts{"a", "b"}));
    EXPECT_EQ(String::split("", ","), Parts{""});
    EXPECT_EQ(String::split("abc", ""), Parts{"abc"});
    EXPECT_EQ(String::trim(" \t value \r\n"), "value");
    EXPECT_EQ(String::trim("   "), "");
    EXPECT_TRUE(String::startsWith("KalvenorSeg/x", "KalvenorSeg/"));
    EXPECT_FALSE(String::startsWith("Kal", "Kalvenor"));
    EXPECT_TRUE(String::endsWith("a.frag", ".frag"));
    // Matches are taken from the left without overlap: the first two letters become "b" and the
    // third stays, giving "ba".
    EXPECT_EQ(String::replaceAllCopy("aaa", "aa", "b"), "ba");
    EXPECT_EQ(String::replaceAllCopy("x + y + z", " + ", "+"), "x+y+z");
    EXPECT_EQ(String::replaceAllCopy("abc", "", "z"), "abc");
    EXPECT_EQ(String::replaceAllCopy("abc", "c", ""), "ab");
}

TEST(Container, EraseNullPointersKeepsOrder) {
    int a = 1, b = 2, c = 3;
    std::vector<int*> none{&a, &b};
    // The result is the number of elements removed, so 0 here also means the vector is untouched.
    EXPECT_EQ(Container::erase(none, nullptr), 0);
    EXPECT_EQ(none, (std::vector<int*>{&a, &b}));
    std::vector<int*> views{nullptr, &a, nullptr, &b, &c, nullptr};
    EXPECT_EQ(Container::erase(views, nullptr), 3);
    EXPECT_EQ(views, (std::vector<int*>{&a, &b, &c}));
    std::vector<int*> empty;
    EXPECT_EQ(Container::erase(empty, nullptr), 0);
}

TEST(Container, OrderedSetKeepsTheOrderOfAddingAndEachElementOnce) {
    Container::OrderedSet<int> set;
    EXPECT_TRUE(set.add(3));
    EXPECT_TRUE(set.add(1));
    EXPECT_FALSE(set.add(3));
    EXPECT_TRUE(set.add(2));
    EXPECT_EQ(set.items(), (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(set.contains(1));
    EXPECT_TRUE(set.remove(1));
    EXPECT_FALSE(set.remove(1));
    EXPECT_FALSE(set.contains(1));
    EXPECT_EQ(set.items(), (std::vector<int>{3, 2}));
    // An element added again after its removal goes to the end, not back to its former place
    // between 3 and 2.
    EXPECT_TRUE(set.add(1));
    EXPECT_EQ(set.items(), (std::vector<int>{3, 2, 1}));
}

namespace {
struct Base {
    // A virtual member makes the type polymorphic, which a checked downcast from it needs.
    virtual ~Base() = default;
};
struct Derived : Base {};
struct Other : Base {};
}  // namespace

TEST(Container, TransformedAndCasted) {
    Derived d;
    Other o;
    std::vector<Base*> objects{&d, &o};
    auto derived = Container::transformed(objects, Container::casted<Derived*>);
    // A failed cast leaves a null in its place, so results stay aligned with the input.
    EXPECT_EQ(derived, (std::vector<Derived*>{&d, nullptr}));
    auto sizes = Container::transformed(std::vector<std::string>{"a", "bcd"},
                                        [](std::string const& s) { return s.size(); });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 3}));
    static_assert(!std::is_copy_constructible_v<Utils::NotCopyable>);
}

TEST(MathUtils, UniqueColorsAreDeterministicAndDistinct) {
    auto colors = Math::generateUniqueColors(255, true);
    ASSERT_EQ(colors.size(), 255u);
    EXPECT_EQ(colors, Math::generateUniqueColors(255, true));
    EXPECT_TRUE(Math::generateUniqueColors(0, true).empty());
    for (auto const& color : colors) EXPECT_TRUE((color.array() >= 0).all() && (color.array() <= 1).all());
    // Only neighbours in the sequence are compared, by their distance in RGB.
    for (std::size_t i = 1; i < colors.size(); ++i) EXPECT_GT((colors[i] - colors[i - 1]).norm(), 0.05) << i;
    // The first hue is 0: red, bright.
    EXPECT_TRUE(colors[0].isApprox(Math::HSVtoRGB(0, 0.85, 0.95)));
    // With false the second colour has the HSV value 0.95; with true it drops to 0.75.
    auto plain = Math::generateUniqueColors(2, false);
    EXPECT_NEAR(Math::RGBtoHSV(plain[1].x(), plain[1].y(), plain[1].z()).z(), 0.95, 1e-12);
    EXPECT_NEAR(Math::RGBtoHSV(colors[1].x(), colors[1].y(), colors[1].z()).z(), 0.75, 1e-12);
}

TEST(MathUtils, HsvConversions) {
    struct Case {
        Eigen::Vector3d rgb, hsv;
    };
    for (Case const& c :
         {Case{{1, 0, 0}, {0, 1, 1}}, Case{{0, 1, 0}, {120, 1, 1}}, Case{{0, 0, 1}, {240, 1, 1}},
          Case{{1, 1, 0}, {60, 1, 1}}, Case{{0.5, 0.5, 0.5}, {0, 0, 0.5}}, Case{{1, 0, 0.5}, {330, 1, 1}},
          Case{{0, 0, 0}, {0, 0, 0}}}) {
        SCOPED_TRACE(c.rgb.transpose());
        // isApprox scales its tolerance by the smaller norm, so next to a zero vector only an
        // exact zero passes.
        EXPECT_TRUE(Math::RGBtoHSV(c.rgb.x(), c.rgb.y(), c.rgb.z()).isApprox(c.hsv, 1e-12) ||
                    (c.hsv.norm() == 0 && Math::RGBtoHSV(0, 0, 0).norm() == 0));
        Eigen::Vector3d back = Math::HSVtoRGB(c.hsv.x(), c.hsv.y(), c.hsv.z());
        EXPECT_LT((back - c.rgb).norm(), 1e-12);
    }
    // Hues wrap by full turns: 480 - 360 and -240 + 360 are both 120, pure green.
    EXPECT_LT((Math::HSVtoRGB(360 + 120, 1, 1) - Eigen::Vector3d(0, 1, 0)).norm(), 1e-12);
    EXPECT_LT((Math::HSVtoRGB(-240, 1, 1) - Eigen::Vector3d(0, 1, 0)).norm(), 1e-12);
}
