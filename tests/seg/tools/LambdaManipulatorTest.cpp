/*
 * Feeds hand-made Qt mouse, wheel and key events straight into a manipulator and checks what its
 * callback is told: which buttons are held and which world point lies under the pointer. The
 * fixture's callback stores its arguments in `calls` and returns `answer`, so a test decides
 * whether an event counts as handled. The manipulator carries the held buttons from one event to
 * the next, so the order of the sends within a test matters.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <vector>

#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlView.h"
#include "seg/tools/LambdaManipulator.h"

using namespace Kalvenor;
using Seg::LambdaManipulator;

namespace {

struct Call {
    bool left;
    bool right;
    Eigen::Vector3d world;
};

/// A view whose camera maps viewport pixel (x, y) of its 100 x 100 viewport to the world point
/// (x / 50 - 1, y / 50 - 1, 0) at mid depth.
class LambdaManipulatorTest : public ::testing::Test {
protected:
    LambdaManipulatorTest() {
        view.setViewport(0, 0, 100, 100);
        manipulator.setCallback([this](bool left, bool right, Eigen::Vector3d world, GlView const& v) {
            // Comparing addresses shows that the callback gets the very view the event was sent
            // to, not a copy.
            EXPECT_EQ(&v, &view);
            calls.push_back({left, right, world});
            return answer;
        });
    }

    bool send(QEvent::Type type, Qt::MouseButton button, QPointF position = {10, 20}) {
        // The button is passed both as the one that changed and as the set of held buttons, even
        // for a release. The expected states after a release therefore hold only if the
        // manipulator tracks presses itself instead of reading the event's button set.
        QMouseEvent event(type, position, button, button, Qt::NoModifier);
        return manipulator.sceneEvent(&event, view);
    }

    GlView view;
    LambdaManipulator manipulator;
    std::vector<Call> calls;
    bool answer = true;
};

}  // namespace

TEST_F(LambdaManipulatorTest, WithoutCallbackNothingIsHandled) {
    LambdaManipulator empty;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_FALSE(empty.sceneEvent(&press, view));
    EXPECT_FALSE(empty.leftHeld());
}

TEST_F(LambdaManipulatorTest, PressesAndReleasesTrackTheLeftAndRightButtons) {
    EXPECT_TRUE(send(QEvent::MouseButtonPress, Qt::LeftButton));
    EXPECT_TRUE(send(QEvent::MouseButtonPress, Qt::RightButton));
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, Qt::LeftButton));
    EXPECT_TRUE(send(QEvent::MouseButtonPress, Qt::MiddleButton));
    EXPECT_TRUE(send(QEvent::MouseMove, Qt::NoButton));
    ASSERT_EQ(calls.size(), 5u);
    struct Held {
        bool left, right;
    };
    // The middle press in fourth place reaches the callback but changes neither flag, and the
    // final move repeats the state left behind by the release.
    Held const expected[] = {{true, false}, {true, true}, {false, true}, {false, true}, {false, true}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].left, expected[i].left) << "event " << i;
        EXPECT_EQ(calls[i].right, expected[i].right) << "event " << i;
    }
}

TEST_F(LambdaManipulatorTest, ADeclinedEventForgetsTheButtons) {
    answer = false;
    EXPECT_FALSE(send(QEvent::MouseButtonPress, Qt::LeftButton));
    answer = true;
    EXPECT_TRUE(send(QEvent::MouseMove, Qt::NoButton));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].left) << "the press itself is reported held";
    EXPECT_FALSE(calls[1].left) << "after the declined press nothing is held";

    send(QEvent::MouseButtonPress, Qt::RightButton);
    // The right press was accepted, so without the reset it would still count as held.
    manipulator.reset();
    EXPECT_FALSE(manipulator.rightHeld());
}

TEST_F(LambdaManipulatorTest, OnlyPressReleaseMoveAndWheelReachTheCallback) {
    EXPECT_FALSE(send(QEvent::MouseButtonDblClick, Qt::LeftButton));
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(manipulator.sceneEvent(&key, view));
    EXPECT_TRUE(calls.empty());
    // The double click carries the left button, yet it must not be taken for a press.
    EXPECT_FALSE(manipulator.leftHeld());
}

TEST_F(LambdaManipulatorTest, MouseEventsUseTheWholePixelWheelEventsTheExactPosition) {
    send(QEvent::MouseButtonPress, Qt::LeftButton, QPointF(10.6, 20.4));
    QWheelEvent wheel(QPointF(30.5, 40.25), QPointF(30.5, 40.25), QPoint(), QPoint(0, 120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_TRUE(manipulator.sceneEvent(&wheel, view));
    ASSERT_EQ(calls.size(), 2u);
    // The pixel is rounded, not cut off: 10.6 becomes 11 and 20.4 becomes 20, which gives (-0.78,
    // -0.6, 0).
    EXPECT_TRUE(calls[0].world.isApprox(Eigen::Vector3d(11 / 50.0 - 1, 20 / 50.0 - 1, 0), 1e-9));
    EXPECT_TRUE(calls[1].world.isApprox(Eigen::Vector3d(30.5 / 50.0 - 1, 40.25 / 50.0 - 1, 0), 1e-9));
    EXPECT_TRUE(calls[1].left) << "the wheel reports the held buttons";
}

TEST_F(LambdaManipulatorTest, CurvedViewsMapThroughThePanorama) {
    GlCurvedView curved;
    curved.setViewport(0, 0, 200, 100);
    curved.setCurve({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(100, 0, 0)}, Eigen::Vector3d::UnitZ(), 25.0);
    Eigen::Vector3d reported;
    LambdaManipulator onCurve([&](bool, bool, Eigen::Vector3d world, GlView const&) {
        reported = world;
        return true;
    });
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 80), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    ASSERT_TRUE(onCurve.sceneEvent(&move, curved));
    Eigen::Vector3d const expected =
        curved.panoramaCoordToWorldCoords(curved.viewportToPanoramaCoord(Eigen::Vector2d(100, 80)));
    EXPECT_TRUE(reported.isApprox(expected));
    EXPECT_NEAR(reported.y(), 0.0, 1e-9) << "on the surface swept by the curve";
    // Guards the test itself: if the plain camera mapping gave the same point, the comparison
    // above could not tell the two mappings apart.
    EXPECT_FALSE(reported.isApprox(curved.viewState().unproject(Eigen::Vector3d(100, 80, 0.5))));
}
