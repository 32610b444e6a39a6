/*
 * Checks how the shape fit accepts its input, publishes its settings and replaces its result from
 * run to run, on a synthetic map holding a band and a ring. Settings go in through properties or
 * directly through the parameters, compute() builds a structure, and status() and structure() tell
 * the outcome. Across the tests, status 0 goes with a usable structure, 1 with one that failed and
 * 2 with none at all.
 */
#include <gtest/gtest.h>

#include "host/core/properties/Properties.h"
#include "shapes/FitShapeAlgorithm.h"
#include "tests/shapes/ShapesTestSupport.h"

using namespace Kalvenor;
using ShapesTesting::labelMap;

namespace {

// The band is tested first, so a pixel lying in both shapes would get label 1. It covers three
// rows and the columns 2 to 40, which the expected line length relies on.
std::unique_ptr<SharedImageSet> bandAndRing() {
    // Label 1: a straight band; label 2: an elliptical ring.
    return labelMap(48, 40, [](int x, int y) {
        if (y >= 2 && y <= 4 && x >= 2 && x <= 40) return 1;
        return ShapesTesting::ring({23.5, 23.5}, 8.0, 12.0, 1.3)(x, y) ? 2 : 0;
    });
}

}  // namespace

TEST(FitShapeAlgorithm, CompatibleWithOneLabelMapOnly) {
    auto labels = bandAndRing();
    auto other = bandAndRing();
    Testing::ImageSetOptions options;
    auto image = Testing::makeImageSet(options);
    // With a null second argument the call just answers whether the data fits; given a pointer, as
    // further down, it also creates the algorithm.
    EXPECT_TRUE(FitShapeAlgorithm::createCompatible(DataList({labels.get()}), nullptr));
    EXPECT_FALSE(FitShapeAlgorithm::createCompatible(DataList({labels.get(), other.get()}), nullptr));
    EXPECT_FALSE(FitShapeAlgorithm::createCompatible(DataList({image.get()}), nullptr)) << "not a label map";
    EXPECT_FALSE(FitShapeAlgorithm::createCompatible(DataList(), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(FitShapeAlgorithm::createCompatible(DataList({labels.get()}), &created));
    // The created algorithm belongs to the caller, so it is wrapped at once and freed even if a
    // later check fails.
    std::unique_ptr<Algorithm> owned(created);
    EXPECT_NE(dynamic_cast<FitShapeAlgorithm*>(owned.get()), nullptr);
}

TEST(FitShapeAlgorithm, SettingsWithLabelsAttributesAndDefaults) {
    auto labels = bandAndRing();
    FitShapeAlgorithm fit(labels.get());
    EXPECT_EQ(fit.label.value(), 1);
    EXPECT_EQ(fit.shapeType.value(), FitShapeAlgorithm::Blob);
    EXPECT_EQ(fit.margin.value(), 0.0);
    EXPECT_EQ(fit.structure(), nullptr);
    Properties properties;
    fit.configuration(&properties);
    ASSERT_EQ(properties.params().size(), 3u);
    EXPECT_EQ(properties.params()[0].key, "label");
    EXPECT_EQ(properties.params()[1].key, "shapeType");
    EXPECT_EQ(properties.params()[2].key, "margin");
    EXPECT_EQ(properties.paramAttribute("label", "label"), "Label");
    EXPECT_EQ(properties.paramAttribute("label", "max"), "255");
    EXPECT_EQ(properties.paramAttribute("shapeType", "label"), "Shape");
    EXPECT_EQ(properties.paramAttribute("shapeType", "values"), "Blob, Line 2D, Ellipse Section");
    EXPECT_EQ(properties.paramType("shapeType"), PropertiesDetail::ParamType::Enumeration);
    EXPECT_EQ(properties.paramAttribute("margin", "suffix"), "mm");
    EXPECT_EQ(properties.paramAttribute("margin", "step"), "0.25");
    // Starts at -1 so that a read which stores nothing cannot pass for 0, the value of Blob.
    int shape = -1;
    EXPECT_TRUE(properties.param("shapeType", shape));
    EXPECT_EQ(shape, 0);
}

TEST(FitShapeAlgorithm, FitsTheChosenShapeToTheChosenLabel) {
    auto labels = bandAndRing();
    FitShapeAlgorithm fit(labels.get());
    Properties line{{"label", (unsigned char)1}, {"shapeType", 1}, {"margin", 1.0}};
    fit.configure(&line);
    fit.compute();
    EXPECT_EQ(fit.status(), 0);
    auto const* lineStructure = dynamic_cast<Seg::SegmentedLine2DStructure const*>(fit.structure());
    ASSERT_NE(lineStructure, nullptr);
    // The band's outer pixel centres are 40 - 2 = 38 apart; the margin of 1.0 taken off at both
    // ends leaves 36.
    EXPECT_NEAR((lineStructure->axis(0).second - lineStructure->axis(0).first).norm(), 36.0, 1e-9);

    Properties ellipse{{"label", (unsigned char)2}, {"shapeType", 2}};
    fit.configure(&ellipse);
    fit.compute();
    EXPECT_EQ(fit.status(), 0);
    EXPECT_NE(dynamic_cast<Seg::SegmentedEllipseStructure const*>(fit.structure()), nullptr);
}

TEST(FitShapeAlgorithm, EachRunReplacesTheStructureEvenWhenItFails) {
    auto labels = bandAndRing();
    FitShapeAlgorithm fit(labels.get());
    fit.shapeType.setValue(FitShapeAlgorithm::Line2D);
    fit.compute();
    ASSERT_EQ(fit.status(), 0);
    Seg::SegmentedStructure const* first = fit.structure();
    // Copied by value, because the structure behind first is replaced by the next run and must not
    // be read after it.
    Seg::PointPair const firstMarker = first->markers(0, 0.3);
    fit.compute();
    EXPECT_NE(fit.structure(), nullptr);
    EXPECT_EQ(fit.structure()->markers(0, 0.3), firstMarker) << "an equal structure, built anew";

    fit.label.setValue(7);  // absent
    fit.compute();
    EXPECT_EQ(fit.status(), 1);
    // A failed fit still leaves a structure to query, so callers have to check isOk() and not just
    // for null.
    ASSERT_NE(fit.structure(), nullptr);
    EXPECT_FALSE(fit.structure()->isOk());
}

TEST(FitShapeAlgorithm, UnknownShapeKeepsThePreviousStructure) {
    auto labels = bandAndRing();
    FitShapeAlgorithm fresh(labels.get());
    // One past the highest shape value, 2 for the ellipse section, so compute() finds no shape to
    // build.
    Properties unknown{{"shapeType", 3}};
    fresh.configure(&unknown);
    fresh.compute();
    EXPECT_EQ(fresh.status(), 2) << "nothing to report on";
    EXPECT_EQ(fresh.structure(), nullptr);

    FitShapeAlgorithm fit(labels.get());
    fit.shapeType.setValue(FitShapeAlgorithm::Line2D);
    fit.compute();
    Seg::SegmentedStructure const* kept = fit.structure();
    fit.configure(&unknown);
    fit.compute();
    EXPECT_EQ(fit.status(), 0);
    // Comparing addresses shows that the old structure itself stayed, not an equal one built
    // again; its status of 0 stays with it.
    EXPECT_EQ(fit.structure(), kept);
}
