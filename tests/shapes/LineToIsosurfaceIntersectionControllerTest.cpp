/*
 * Drives the panel that lets a user draw an arrow on a CT volume and marks the threshold crossing
 * along it with a ball. The fixture opens the panel through a real application window, so data,
 * algorithm, panel and annotation model are connected as in the program. Set Line creates an empty
 * arrow, points are then given to it, and Compute passes the line to the algorithm and replaces
 * the ball. The tests follow the buttons and the annotation model through these steps, including
 * removals made outside the panel.
 */
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QPushButton>

#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlArrow.h"
#include "host/gui/drawables/GlBall.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"
#include "shapes/LineToIsosurfaceIntersectionController.h"

using namespace Kalvenor;
using Panel = LineToIsosurfaceIntersectionController;

namespace {

/// The panel opened through the application window on a CT volume whose values are -2000 for x
/// in 3..7 and 100 elsewhere (12 x 10 x 3 pixels, posed away from the identity).
class LineToIsosurfaceIntersectionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::ImageSetOptions options;
        options.dims = {12, 10, 3};
        options.modality = Data::CT;
        auto set = Testing::makeImageSet(options);
        auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) image.setValue(x >= 3 && x <= 7 ? -2000.0f : 100.0f, x, y, z);
        // addData takes the set over, so volume is a borrowed pointer that stays valid while the
        // data model holds the data.
        volume = static_cast<SharedImageSet*>(window.addData(std::move(set), "CT"));
        algorithm = new LineToIsosurfaceIntersectionAlgorithm(*volume);
        panel = dynamic_cast<Panel*>(window.openAlgorithm(algorithm, false));
        ASSERT_NE(panel, nullptr);
    }

    Eigen::Vector3d world(double x, double y, double z) const {
        return volume->get(0)->pixelToWorld({x, y, z});
    }

    // Stands in for drawing with the mouse. onSetLine starts a new arrow, so an earlier arrow and
    // its ball are gone afterwards. The assertion leaves just this helper, not the calling test.
    void drawArrow(std::vector<Eigen::Vector3d> const& points) {
        panel->onSetLine();
        ASSERT_NE(panel->lineAnnotation(), nullptr);
        panel->lineAnnotation()->object()->setPoints(points);
    }

    AnnotationModel& model() { return window.annotationModel(); }

    // Declared before window, which is given its address, and therefore destroyed after it.
    SegAlgorithmControllerFactory factory;
    MainWindow window{{&factory}};
    SharedImageSet* volume = nullptr;
    LineToIsosurfaceIntersectionAlgorithm* algorithm = nullptr;
    Panel* panel = nullptr;
};

}  // namespace

TEST_F(LineToIsosurfaceIntersectionControllerTest, NewPanelOffersSetLineOnly) {
    ASSERT_NE(panel->setLineButton(), nullptr);
    EXPECT_EQ(panel->setLineButton()->text(), "Set Line");
    EXPECT_TRUE(panel->setLineButton()->isEnabled());
    EXPECT_FALSE(panel->computeButton()->isEnabled());
    EXPECT_EQ(panel->layout()->indexOf(panel->setLineButton()), panel->layout()->count() - 2);
    EXPECT_EQ(panel->flags(), std::make_pair(true, false));

    Log::ScopedCapture capture;
    // Compute is called directly although its button is disabled, so the panel itself has to catch
    // the missing line. Status -1 is the value before a first run.
    panel->onCompute();
    EXPECT_EQ(capture.count("Annotation Missing", Log::Error), 1);
    EXPECT_EQ(algorithm->status(), -1) << "not run";
    EXPECT_EQ(model().size(), 0);
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, SetLinePutsAGreenArrowToDrawOnTheVolume) {
    panel->onSetLine();
    Panel::LineAnnotation* line = panel->lineAnnotation();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(model().contains(line));
    EXPECT_EQ(model().dataOf(line), volume);
    EXPECT_EQ(model().frameOf(line), -1);
    EXPECT_EQ(line->object()->color(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(line->object()->lineWidth(), 2.0f);
    auto* manipulator = dynamic_cast<PointBasedAnnotationManipulator*>(line->manipulator());
    ASSERT_NE(manipulator, nullptr);
    EXPECT_EQ(manipulator->interactionMode(), PointBasedAnnotationManipulator::Place);
    EXPECT_FALSE(panel->setLineButton()->isEnabled());
    EXPECT_TRUE(panel->computeButton()->isEnabled());
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, OnePointIsNotALine) {
    drawArrow({world(1, 5, 1)});
    Log::ScopedCapture capture;
    // The error leaves the arrow in place with Set Line still disabled, so giving the same arrow a
    // second point and computing again is enough.
    panel->onCompute();
    EXPECT_EQ(capture.count("Points Missing", Log::Error), 1);
    EXPECT_EQ(algorithm->status(), -1);
    EXPECT_FALSE(panel->setLineButton()->isEnabled());
    panel->lineAnnotation()->object()->setPoints({world(1, 5, 1), world(10, 5, 1)});
    panel->onCompute();
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_NE(panel->resultAnnotation(), nullptr);
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, CrossingIsMarkedByOneBallAndTheArrowDirectionCounts) {
    // Values drop from 100 to -2000 at x = 3, across the default threshold of -950, so coming from
    // x = 1 the position before the crossing is x = 2. From x = 10 the first low pixel is 7, which
    // gives 8.
    drawArrow({world(1, 5, 1), world(10, 5, 1)});
    panel->onCompute();
    Panel::ResultAnnotation* ball = panel->resultAnnotation();
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(model().dataOf(ball), volume);
    EXPECT_EQ(ball->manipulator(), nullptr);
    ASSERT_EQ(ball->object()->points().size(), 1u);
    EXPECT_TRUE(ball->object()->points()[0].isApprox(world(2, 5, 1), 1e-9));
    EXPECT_TRUE(panel->setLineButton()->isEnabled());
    EXPECT_EQ(model().size(), 2);

    // Drawn the other way the search meets the other face.
    panel->lineAnnotation()->object()->setPoints({world(10, 5, 1), world(1, 5, 1)});
    panel->onCompute();
    ASSERT_NE(panel->resultAnnotation(), nullptr);
    EXPECT_TRUE(panel->resultAnnotation()->object()->points()[0].isApprox(world(8, 5, 1), 1e-9));
    EXPECT_EQ(model().size(), 2) << "the earlier ball is gone";
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, NoCrossingLeavesNoBall) {
    // The arrow ends at x = 2, one pixel before the low values begin, so the run succeeds without
    // a crossing and just the arrow stays in the model.
    drawArrow({world(0, 1, 1), world(2, 1, 1)});
    panel->onCompute();
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_EQ(panel->resultAnnotation(), nullptr);
    EXPECT_TRUE(panel->setLineButton()->isEnabled());
    EXPECT_EQ(model().size(), 1);
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, SetLineAgainStartsOver) {
    drawArrow({world(1, 5, 1), world(10, 5, 1)});
    panel->onCompute();
    ASSERT_EQ(model().size(), 2);
    panel->onSetLine();
    // What is left is the new arrow, still without points; the old arrow and the ball are both
    // gone.
    ASSERT_EQ(model().size(), 1);
    EXPECT_EQ(model().getAll()[0], panel->lineAnnotation());
    EXPECT_EQ(panel->resultAnnotation(), nullptr);
    EXPECT_TRUE(panel->lineAnnotation()->object()->points().empty());
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, ClosingThePanelRemovesItsAnnotations) {
    drawArrow({world(1, 5, 1), world(10, 5, 1)});
    panel->onCompute();
    ASSERT_EQ(model().size(), 2);
    EXPECT_TRUE(window.closeAlgorithm(panel));
    EXPECT_EQ(model().size(), 0);
}

TEST_F(LineToIsosurfaceIntersectionControllerTest, AnnotationsRemovedByTheModelAreForgotten) {
    drawArrow({world(1, 5, 1), world(10, 5, 1)});
    panel->onCompute();
    ASSERT_NE(panel->resultAnnotation(), nullptr);
    // The ball is removed without the panel asking for it, so the panel must drop its pointer at
    // that moment. The next compute clears the earlier ball first and would otherwise use a
    // deleted object.
    model().remove(panel->resultAnnotation(), true);
    EXPECT_EQ(panel->resultAnnotation(), nullptr);
    panel->onCompute();  // must not remove the deleted ball again
    ASSERT_NE(panel->resultAnnotation(), nullptr);

    model().remove(panel->lineAnnotation(), true);
    EXPECT_EQ(panel->lineAnnotation(), nullptr);
    EXPECT_TRUE(panel->setLineButton()->isEnabled());
    EXPECT_FALSE(panel->computeButton()->isEnabled());
    Log::ScopedCapture capture;
    panel->onCompute();
    EXPECT_EQ(capture.count("Annotation Missing", Log::Error), 1);

    // Deleting the data takes its annotations; closing the panel afterwards stays safe.
    std::unique_ptr<Data> taken = window.dataModel().take(volume);
    // taken still owns the volume at this point, so the annotations went when it left the data
    // model, not when it was destroyed.
    EXPECT_EQ(model().size(), 0);
}
