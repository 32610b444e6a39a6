#include <gtest/gtest.h>

#include "contours/SplineViewTool.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

// Switched on, the tool attaches a spline in placing mode to the image; switched off, a spline of two
// or more points stays for the painter, editable, and an unfinished one is removed.
TEST(SplineViewTool, LeavesADrawnSplineOnItsImage) {
    AnnotationModel annotations;
    DisplayWidgetMulti display;
    auto image = Testing::makeImageSet(Float, {8, 6, 1});
    auto other = Testing::makeImageSet(Float, {8, 6, 1});
    SplineViewTool tool(annotations);
    EXPECT_TRUE(tool.isCompatible(DataList({image.get()})));
    EXPECT_FALSE(tool.isCompatible(DataList({image.get(), other.get()})));
    EXPECT_FALSE(tool.activate(DataList({image.get(), other.get()}), display));

    ASSERT_TRUE(tool.activate(DataList({image.get()}), display));
    ASSERT_EQ(annotations.getAnnotations(image.get()).size(), 1u);
    InteractiveObject* drawn = annotations.getAnnotations(image.get())[0];
    EXPECT_EQ(drawn->object(), tool.spline());
    auto* manipulator = dynamic_cast<PointBasedAnnotationManipulator*>(drawn->manipulator());
    ASSERT_NE(manipulator, nullptr);
    EXPECT_EQ(manipulator->interactionMode(), PointBasedAnnotationManipulator::Place);
    tool.deactivate();
    EXPECT_FALSE(tool.isActive());
    EXPECT_TRUE(annotations.getAnnotations(image.get()).empty()) << "nothing placed, nothing kept";

    ASSERT_TRUE(tool.activate(DataList({image.get()}), display));
    tool.spline()->setPoints({{0, 0, 0}, {1, 1, 0}});
    drawn = annotations.getAnnotations(image.get())[0];
    tool.deactivate();
    ASSERT_EQ(annotations.getAnnotations(image.get()).size(), 1u);
    EXPECT_EQ(dynamic_cast<PointBasedAnnotationManipulator*>(drawn->manipulator())->interactionMode(),
              PointBasedAnnotationManipulator::Edit);

    // The model may drop the spline while the tool is on; the tool then lets go of it.
    ASSERT_TRUE(tool.activate(DataList({other.get()}), display));
    annotations.remove(annotations.getAnnotations(other.get())[0]);
    EXPECT_FALSE(tool.isActive());
}
