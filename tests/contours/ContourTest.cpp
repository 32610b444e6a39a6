/*
 * Checks how a contour is written to a property block and read back, and what its equality
 * compares. Most tests start from sampleContour, pass it through configuration and configure, and
 * compare the result with the original. The kind of contour is the exception among the keys: it
 * travels as text, and a missing or unknown text replaces the receiver's kind, whereas the other
 * missing keys tested leave its values alone. Equality skips the name and the display settings, so
 * the round trip checks those separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contours/Contour.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"

using namespace Kalvenor;
using Seg::Contour;

namespace {

// Sets both optional settings, which a fresh contour lacks, and a nested display block, so a round
// trip covers the optional keys and the sub-blocks too.
Contour sampleContour() {
    Contour c;
    c.type = Contour::OpenPolyline;
    c.creationMode = Contour::CreationModes(Contour::tracedCreationMode);
    c.points = {{1.5, -2.25, 0.0}, {3.0, 4.0, 0.5}, {-7.125, 0.0, 1.0}};
    c.labelValue = 7;
    c.frame = 3;
    c.name = "outline";
    c.marginOrRadius = 12;
    c.adaptiveness = 40;
    c.displayConfiguration.setParam("lineWidth", 2.5);
    c.displayConfiguration.addSubProperties("colour")->setParam("red", 1);
    return c;
}

}  // namespace

// Written keys come in their fixed order; a fresh contour reads back an equal contour with the same
// name and display settings.
TEST(Contour, WritesItsKeysInOrderAndReadsBackEqual) {
    Contour const written = sampleContour();
    Properties block;
    written.configuration(&block);
    std::vector<std::string> keys;
    for (auto const& param : block.params()) keys.push_back(param.key);
    // The display settings do not appear here because they are written as a sub-block, not as a
    // parameter.
    EXPECT_EQ(keys, (std::vector<std::string>{"points", "labelValue", "type", "name", "frame", "creationMode",
                                              "marginOrRadius", "adaptiveness"}));
    std::string typeText;
    ASSERT_TRUE(block.param("type", typeText));
    EXPECT_EQ(typeText, "Open Polyline");
    ASSERT_EQ(block.subProperties().size(), 1u);
    EXPECT_EQ(block.subProperties()[0]->name(), "display configuration");

    Contour read;
    read.configure(&block);
    EXPECT_EQ(read, written);
    EXPECT_EQ(read.name, "outline");
    EXPECT_EQ(read.displayConfiguration, written.displayConfiguration);
    EXPECT_EQ(read.marginOrRadius, 12);
    EXPECT_EQ(read.adaptiveness, 40);
}

// Every kind travels by its exact text; anything else, a case difference or a missing key
// included, loads as "Closed PolyLine" with a warning.
TEST(Contour, TypeTravelsByItsExactText) {
    struct Case {
        Contour::Type type;
        char const* text;
    } const cases[] = {
        {Contour::ClosedPolyLine, "Closed PolyLine"}, {Contour::ClosedSpline, "Closed Spline"},
        {Contour::ClosedLoop, "Closed Loop"},         {Contour::SmartSpline, "Smart Spline"},
        {Contour::OpenSpline, "Open Spline"},         {Contour::OpenPolyline, "Open Polyline"}};
    Log::ScopedCapture log;
    for (Case const& c : cases) {
        EXPECT_EQ(Contour::typeToString(c.type), c.text);
        EXPECT_EQ(Contour::stringToType(c.text), c.type);
    }
    // Converting the six known kinds in both directions must not touch the fallback branches; the
    // warnings counted further down come from the blocks alone.
    EXPECT_EQ(log.count("should not be reached"), 0);

    for (char const* foreign : {"Closed Polyline", "open spline", ""}) {
        Properties block;
        block.setParam("type", std::string(foreign));
        Contour read;
        // Starts from another kind, so that ending at ClosedPolyLine proves a replacement and not
        // an untouched field.
        read.type = Contour::OpenSpline;
        read.configure(&block);
        EXPECT_EQ(read.type, Contour::ClosedPolyLine) << foreign;
    }
    Properties noType;
    Contour read;
    read.type = Contour::SmartSpline;
    read.configure(&noType);
    EXPECT_EQ(read.type, Contour::ClosedPolyLine);
    // Three foreign texts and one missing key make four warnings.
    EXPECT_EQ(log.count("The type string is invalid. Setting Polyline as default", Log::Warning), 4);

    // A value outside the six kinds still yields a readable text, so a contour written with it
    // loads as a closed polyline.
    EXPECT_EQ(Contour::typeToString(Contour::Type(9)), "Closed PolyLine");
    EXPECT_TRUE(log.contains("There is an issue with the serialization of a contour.", Log::Warning));
}

// Missing keys leave the receiving contour's values; unset optional settings are not written.
TEST(Contour, MissingKeysKeepTheReceiversValues) {
    Contour fresh;
    Properties written;
    fresh.configuration(&written);
    EXPECT_FALSE(written.contains("marginOrRadius"));
    EXPECT_FALSE(written.contains("adaptiveness"));

    Properties sparse;
    // The type is given because its absence would not keep the receiver's kind but reset it with a
    // warning.
    sparse.setParam("type", std::string("Closed Spline"));
    Contour read = sampleContour();
    read.configure(&sparse);
    EXPECT_EQ(read.creationMode.bits(), Contour::tracedCreationMode);
    EXPECT_EQ(read.marginOrRadius, 12);
    EXPECT_EQ(read.labelValue, 7);
    EXPECT_EQ(read.displayConfiguration, sampleContour().displayConfiguration);

    // The same block read into a fresh contour: the optional settings stay unset instead of
    // turning into zero.
    Contour another;
    another.configure(&sparse);
    EXPECT_EQ(another.creationMode.bits(), Contour::defaultCreationMode);
    EXPECT_FALSE(another.marginOrRadius);
    EXPECT_FALSE(another.adaptiveness);
}

TEST(Contour, EqualityIgnoresNameAndDisplayButNotFrameOrNaN) {
    Contour const a = sampleContour();
    Contour b = a;
    b.name = "other";
    b.displayConfiguration.clear();
    EXPECT_EQ(a, b);
    b.frame = 4;
    EXPECT_NE(a, b);
    // Going back to a before each change makes every inequality rest on one difference only.
    b = a;
    b.adaptiveness.reset();
    EXPECT_NE(a, b);
    b = a;
    // Coordinates are compared exactly, without a tolerance: 0.5 and 0.5 + 1e-12 are different
    // doubles.
    b.points[1].z() += 1e-12;
    EXPECT_NE(a, b);

    Contour withNaN = a;
    withNaN.points[0].x() = std::numeric_limits<double>::quiet_NaN();
    Contour const copy = withNaN;
    EXPECT_FALSE(withNaN == copy);
    // NaN differs from itself, so a contour holding one is unequal even to the same object. A
    // shortcut in the comparison that returns early for identical addresses would break this.
    EXPECT_TRUE(withNaN != withNaN);
}
