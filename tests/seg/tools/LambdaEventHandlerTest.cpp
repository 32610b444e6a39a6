/*
 * Checks how a handler turns mouse events into calls of a user-supplied lambda. The fixture sends
 * events through a fake view; its lambda records the held buttons and world position in `calls`
 * and returns `answer`, which a test sets before sending. Events that should not reach the lambda
 * are recognised by an empty `calls` and an unconsumed result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/gui/input/InputEvent.h"
#include "host/gui/input/View.h"
#include "host/gui/views/GlView.h"
#include "host/testing/FakeView.h"
#include "seg/tools/LambdaEventHandler.h"

using namespace Kalvenor;
using Seg::LambdaEventHandler;
using Kind = GUI::InputEvent;

namespace {

using Testing::FakeView;

struct Call {
    bool left;
    bool right;
    Eigen::Vector3d world;
};

class LambdaEventHandlerTest : public ::testing::Test {
protected:
    // `view` takes the address of `glView`, so `glView` has to stay declared before it.
    LambdaEventHandlerTest() : view(&glView) { glView.setViewport(0, 0, 100, 100); }

    GUI::EventResult send(int kind, int button, Eigen::Vector2d position = {10, 20}) {
        GUI::InputEvent::MouseEvent mouse;
        mouse.kind = kind;
        mouse.button = button;
        mouse.position = position;
        return handler.handleInputEvent(GUI::InputEvent(mouse), view);
    }

    GlView glView;
    FakeView view;
    std::vector<Call> calls;
    GUI::EventResult answer;
    // `answer` is read at each call, so tests can change it after the handler is built.
    LambdaEventHandler handler{[this](bool left, bool right, Eigen::Vector3d world, GlView const& v) {
        EXPECT_EQ(&v, &glView);
        calls.push_back({left, right, world});
        return answer;
    }};
};

}  // namespace

TEST_F(LambdaEventHandlerTest, HeldButtonsFollowPressesAndReleasesWhateverTheCallbackAnswers) {
    send(Kind::Press, Kind::LeftButton);
    send(Kind::Press, Kind::RightButton);
    send(Kind::Release, Kind::LeftButton);
    send(Kind::Press, Kind::MiddleButton);
    send(Kind::Wheel, Kind::NoButton);
    ASSERT_EQ(calls.size(), 5u);
    struct Held {
        bool left, right;
    };
    // Middle button and wheel events still reach the callback but leave both flags alone, so the
    // last three rows are equal.
    Held const expected[] = {{true, false}, {true, true}, {false, true}, {false, true}, {false, true}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].left, expected[i].left) << "event " << i;
        EXPECT_EQ(calls[i].right, expected[i].right) << "event " << i;
    }
    // Pixel (10, 20) in the 100 x 100 viewport becomes (-0.8, -0.6, 0).
    EXPECT_TRUE(calls[0].world.isApprox(Eigen::Vector3d(10 / 50.0 - 1, 20 / 50.0 - 1, 0), 1e-9));
    // The right button was never released, so only `reset` can clear it.
    handler.reset();
    EXPECT_FALSE(handler.rightHeld());
}

TEST_F(LambdaEventHandlerTest, TheCallbacksAnswerIsReturnedUnchanged) {
    answer = GUI::EventResult::consumed();
    answer.text = "painting";
    GUI::EventResult const result = send(Kind::Move, Kind::NoButton);
    EXPECT_TRUE(result.isConsumed());
    EXPECT_EQ(result.text, std::optional<std::string>("painting"));
}

TEST_F(LambdaEventHandlerTest, OtherInputGetsTheEmptyResultWithoutACall) {
    // With a consuming answer, a wrongly made call would show in the result too.
    answer = GUI::EventResult::consumed();
    GUI::InputEvent::KeyEvent key;
    key.key = 90;
    EXPECT_FALSE(handler.handleInputEvent(GUI::InputEvent(key), view).isConsumed());
    EXPECT_FALSE(handler.handleInputEvent(GUI::InputEvent(), view).isConsumed());
    EXPECT_FALSE(send(Kind::DoubleClick, Kind::LeftButton).isConsumed());
    FakeView withoutGl(nullptr);
    GUI::InputEvent::MouseEvent press;
    press.kind = Kind::Press;
    press.button = Kind::LeftButton;
    EXPECT_FALSE(handler.handleInputEvent(GUI::InputEvent(press), withoutGl).isConsumed());
    EXPECT_TRUE(calls.empty());

    // A handler without a callback must tolerate a press that would otherwise be forwarded.
    LambdaEventHandler empty;
    EXPECT_FALSE(empty.handleInputEvent(GUI::InputEvent(press), view).isConsumed());
}
