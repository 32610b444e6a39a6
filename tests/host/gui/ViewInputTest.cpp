/*
 * Sends Qt events to an interactive slice view and checks who receives them, in which form, and
 * what their answers cause. View objects get converted events through their handlers, newest first
 * until one consumes the event, while manipulators get Qt events with positions in viewport
 * pixels. A wheel event that is not consumed scrolls the slice, and an answer may set the cursor
 * or open a menu. The recording classes keep what arrives, and scripted dialogs stand in for
 * windows, so a queued answer must be there before the event is sent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "host/gui/input/InputEvent.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/input/TypedViewObject.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

class NothingDrawn : public GlObject {
public:
    // Draws nothing, so a handler can be placed in a view without the test depending on any
    // rendering.
    void draw(GlView const&) override {}
};

/// Records the events it gets with the world point under the cursor; answers with `answer`.
class RecordingHandler : public GUI::ViewObject::EventHandler {
public:
    GUI::EventResult handleInputEvent(GUI::InputEvent const& event, GUI::View const& view) override {
        // Mouse events add an entry to both lists and key events only to this one, so the indexes
        // of the two lists match only while no key event has arrived.
        events.push_back(event);
        if (auto mouse = event.asMouseEvent())
            worldPoints.push_back(view.glView()->viewState().unproject(
                Eigen::Vector3d(mouse->position.x(), mouse->position.y(), 0.5)));
        return answer;
    }
    std::vector<GUI::InputEvent> events;
    std::vector<Eigen::Vector3d> worldPoints;
    // A default result lets the event go on; a test changes it to consume events or to ask for a
    // cursor or menu.
    GUI::EventResult answer;
};

using RecordingObject = GUI::TypedViewObject<NothingDrawn, RecordingHandler>;

std::unique_ptr<RecordingObject> makeRecorder() {
    return std::make_unique<RecordingObject>(std::make_unique<NothingDrawn>(),
                                             std::make_unique<RecordingHandler>());
}

/// Keeps the raw events of its view, with their positions.
class RecordingManipulator : public Manipulator {
public:
    bool sceneEvent(QEvent* event, GlView const& view) override {
        types.push_back(event->type());
        // A position is stored only for mouse events, so this list can be shorter than the list of
        // types.
        if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) positions.push_back(mouse->pos());
        seenView = &view;
        return consume;
    }
    std::vector<QEvent::Type> types;
    std::vector<QPoint> positions;
    GlView const* seenView = nullptr;
    bool consume = false;
};

class ViewInputTest : public ::testing::Test {
protected:
    // The size and the image set here are what the pixel and slice numbers in the tests are based
    // on. The failure handler turns a dialog without a fitting answer into a test failure.
    void SetUp() override {
        image = Testing::makeGradientVolume();
        view.resize(400, 300);
        view.setVisibleData(DataList({image.get()}));
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    }

    void send(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, position, button, buttons, modifiers);
        // sendEvent delivers directly, so the handlers have already run when send() returns.
        QCoreApplication::sendEvent(&view, &event);
    }

    // The cast holds because the view member is constructed with a GlSliceView.
    GlSliceView& sliceView() { return static_cast<GlSliceView&>(*view.glView()); }

    GUI::ScriptedDialogs dialogs;
    std::unique_ptr<SharedImageSet> image;
    // Declared last and so destroyed first, while the image it shows and the scripted dialogs
    // still exist.
    InteractiveView view{std::make_unique<GlSliceView>(GlSliceView::Axial)};
};

}  // namespace

TEST_F(ViewInputTest, PressAndMoveReachTheHandlerWithTheWorldPointUnderTheCursor) {
    auto recorder = makeRecorder();
    view.addViewObject(recorder.get());
    send(QEvent::MouseButtonPress, QPointF(100, 50), Qt::LeftButton, Qt::LeftButton);
    // A move is caused by no button, so the held left button appears only in the set of pressed
    // buttons.
    send(QEvent::MouseMove, QPointF(250, 120), Qt::NoButton, Qt::LeftButton,
         Qt::ShiftModifier | Qt::ControlModifier);

    RecordingHandler const& handler = *recorder->handler();
    ASSERT_EQ(handler.events.size(), 2u);
    auto const press = handler.events[0].asMouseEvent();
    auto const move = handler.events[1].asMouseEvent();
    ASSERT_TRUE(press && move);
    EXPECT_EQ(press->kind, GUI::InputEvent::Press);
    EXPECT_EQ(press->button, GUI::InputEvent::LeftButton);
    EXPECT_EQ(press->buttons, GUI::InputEvent::LeftButton);
    EXPECT_EQ(move->kind, GUI::InputEvent::Move);
    EXPECT_EQ(move->button, GUI::InputEvent::NoButton);
    EXPECT_EQ(move->buttons, GUI::InputEvent::LeftButton);
    EXPECT_EQ(move->modifiers, GUI::InputEvent::ShiftModifier | GUI::InputEvent::ControlModifier);
    // Viewport pixels count rows from the bottom.
    EXPECT_EQ(press->position, Eigen::Vector2d(100, 299 - 50));
    // In a viewport 300 pixels high the top row is 299: the press at 50 from the top is at 249,
    // the move at 120 from the top is at 179.
    EXPECT_EQ(move->position, Eigen::Vector2d(250, 299 - 120));

    // The world point lies where the slice's corners put that viewport pixel: corner 0 is the
    // bottom-left of the viewport, corner 1 the bottom-right and corner 3 the top-left.
    Slice const& slice = sliceView().glSlice().slice();
    // The return type is spelled out because Eigen would otherwise return an unevaluated
    // expression that refers to temporaries which are gone by then. For the press the point lies
    // 100/400 along the bottom edge and 249/300 up the left one.
    auto expectedAt = [&](Eigen::Vector2d const& p) -> Eigen::Vector3d {
        return slice.corner(0) + (p.x() / 400.0) * (slice.corner(1) - slice.corner(0)) +
               (p.y() / 300.0) * (slice.corner(3) - slice.corner(0));
    };
    EXPECT_TRUE(handler.worldPoints[0].isApprox(expectedAt(press->position), 1e-9));
    EXPECT_TRUE(handler.worldPoints[1].isApprox(expectedAt(move->position), 1e-9));
    // In the image's own pixels the point lies on the plane through the middle of the volume.
    EXPECT_NEAR(image->get(-1)->worldToPixel(handler.worldPoints[0]).z(), 7.5, 1e-9);
}

TEST_F(ViewInputTest, ButtonsAndKeysUseTheHostCodes) {
    auto recorder = makeRecorder();
    view.addViewObject(recorder.get());
    send(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton | Qt::MiddleButton);
    // On release the set of pressed buttons no longer holds the released one: only the right
    // button is still down.
    send(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::MiddleButton, Qt::RightButton, Qt::AltModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, "z");
    QCoreApplication::sendEvent(&view, &key);

    auto const& events = recorder->handler()->events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].asMouseEvent()->button, GUI::InputEvent::RightButton);
    EXPECT_EQ(events[0].asMouseEvent()->buttons,
              GUI::InputEvent::RightButton | GUI::InputEvent::MiddleButton);
    EXPECT_EQ(events[1].asMouseEvent()->kind, GUI::InputEvent::Release);
    EXPECT_EQ(events[1].asMouseEvent()->button, GUI::InputEvent::MiddleButton);
    EXPECT_EQ(events[1].asMouseEvent()->modifiers, GUI::InputEvent::AltModifier);
    ASSERT_FALSE(events[2].asMouseEvent().has_value());
    ASSERT_TRUE(events[2].asKeyEvent().has_value());
    // 90 is the code of the upper-case letter Z, although the event's text is a lower-case z.
    EXPECT_EQ(events[2].asKeyEvent()->key, 90);
    EXPECT_EQ(events[2].asKeyEvent()->modifiers, GUI::InputEvent::ControlModifier);
}

TEST_F(ViewInputTest, TheNewestObjectGoesFirstAndAConsumedEventStops) {
    auto older = makeRecorder();
    auto newer = makeRecorder();
    view.addViewObject(older.get());
    view.addViewObject(newer.get());
    view.addViewObject(newer.get());  // placed once only
    EXPECT_EQ(view.viewObjects().size(), 2u);
    EXPECT_TRUE(view.glView()->hasObject(newer->glObject()));

    // Both handlers pass the event on, so the newer one sees it first and the older one after it.
    send(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(older->handler()->events.size(), 1u);
    EXPECT_EQ(newer->handler()->events.size(), 1u);

    newer->handler()->answer = GUI::EventResult::consumed();
    send(QEvent::MouseMove, QPointF(11, 10), Qt::NoButton, Qt::NoButton);
    // The older handler stays at one event because the newer one consumed the second.
    EXPECT_EQ(older->handler()->events.size(), 1u);
    EXPECT_EQ(newer->handler()->events.size(), 2u);

    // An invisible GL object keeps its handler from seeing events.
    newer->glObject()->setVisible(false);
    send(QEvent::MouseMove, QPointF(12, 10), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(newer->handler()->events.size(), 2u);
    // The newer handler's answer is still set to consume, but it is not asked while its object is
    // invisible, so the older one gets the event again.
    EXPECT_EQ(older->handler()->events.size(), 2u);

    view.removeViewObject(newer.get());
    // Removing null is accepted and changes nothing.
    view.removeViewObject(nullptr);
    EXPECT_FALSE(view.glView()->hasObject(newer->glObject()));
}

TEST_F(ViewInputTest, ManipulatorsGetRawEventsInViewportPixels) {
    RecordingManipulator manipulator;
    InteractiveObject interactive(nullptr, &manipulator, false);
    // From here the view works with the address of a local object, which is why the test ends by
    // removing it: the fixture's view lives longer than the local.
    view.addObject(&interactive);
    EXPECT_EQ(view.interactions().size(), 1u);
    send(QEvent::MouseButtonPress, QPointF(30, 40), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonDblClick, QPointF(30, 40), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(manipulator.types.size(), 2u);
    // A double click arrives as its own event type after the press, not as a second press.
    EXPECT_EQ(manipulator.types[0], QEvent::MouseButtonPress);
    EXPECT_EQ(manipulator.positions[0], QPoint(30, 299 - 40));
    EXPECT_EQ(manipulator.seenView, view.glView());
    view.removeObject(&interactive);
    EXPECT_TRUE(view.interactions().empty());
}

TEST_F(ViewInputTest, WheelNobodyConsumedScrollsTheSliceByOneSpacing) {
    auto recorder = makeRecorder();
    view.addViewObject(recorder.get());
    // Kept as a copy, because scrolling changes the slice inside the view.
    Slice const before = sliceView().glSlice().slice();
    // Qt counts 120 units per wheel notch, so 240 means two notches and should move the slice by
    // two spacings.
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    // The handler sees the wheel first; the view scrolls only because the default answer let the
    // event go on.
    ASSERT_EQ(recorder->handler()->events.size(), 1u);
    EXPECT_EQ(recorder->handler()->events[0].asMouseEvent()->kind, GUI::InputEvent::Wheel);
    EXPECT_EQ(recorder->handler()->events[0].asMouseEvent()->angleDelta, Eigen::Vector2d(0, 240));
    double const spacingZ = image->img(-1)->descriptor().spacing.z();
    Eigen::Vector3d const moved = sliceView().glSlice().slice().center() - before.center();
    EXPECT_TRUE(moved.isApprox(2.0 * spacingZ * before.normal(), 1e-9));

    // A handler that consumes the wheel keeps the slice where it is.
    recorder->handler()->answer = GUI::EventResult::consumed();
    // The same event as before, so without the consuming answer the slice would move two more
    // spacings.
    QCoreApplication::sendEvent(&view, &wheel);
    EXPECT_TRUE(sliceView().glSlice().slice().center().isApprox(before.center() + moved));
}

TEST_F(ViewInputTest, WheelStopsAtTheFirstAndTheLastSlice) {
    // Sends one wheel event worth the given number of notches and returns the slice index the view
    // shows afterwards.
    auto const turn = [this](int notches) {
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &wheel);
        return sliceView().glSlice().currentSlice();
    };
    int const last = image->img(-1)->descriptor().slices - 1;
    // Measures the plane's position in slices of the image, where a whole number is the centre of
    // a slice. This catches a plane that overshoots while the index is clamped.
    auto const slicePosition = [this] {
        return image->get(-1)->worldToPixel(sliceView().glSlice().slice().center()).z();
    };
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        // Far beyond the volume: the plane stops on the centre of an end slice and stays there.
        int const end = turn(direction * 3 * last);
        // Which end a positive turn reaches depends on how the slice normal runs through the
        // volume, so either end is accepted here.
        ASSERT_TRUE(end == 0 || end == last) << end;
        EXPECT_NEAR(slicePosition(), end, 1e-9);
        // One more notch outwards must not be stored up, or the notch back below would seem to do
        // nothing.
        EXPECT_EQ(turn(direction), end);
        EXPECT_NEAR(slicePosition(), end, 1e-9);
        // One notch back goes one slice inwards.
        EXPECT_EQ(turn(-direction), end == 0 ? 1 : last - 1);
        EXPECT_EQ(turn(direction), end);
    }
    // A turn of 3 * last notches is longer than the way between the ends, so it arrives whichever
    // end it starts from. The check excludes that both directions stop at the same end.
    EXPECT_NE(turn(3 * last), turn(-3 * last)) << "both ends are reached";
}

TEST_F(ViewInputTest, AnswersSetTheCursorAndShowTheMenuThroughTheDialogs) {
    auto recorder = makeRecorder();
    view.addViewObject(recorder.get());
    int chosen = 0;
    recorder->handler()->answer.propagation = GUI::EventResult::Consumed;
    recorder->handler()->answer.cursor = Qt::CrossCursor;
    recorder->handler()->answer.menu = GUI::Menu("Label");
    recorder->handler()->answer.menu->addAction("Pick", [&] { ++chosen; });
    // Has to be queued before the press, because the menu is shown and answered while the event is
    // being handled.
    dialogs.answerMenu("Pick");
    send(QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton, Qt::RightButton);
    // The answer names the action by its text, and choosing it runs the action's function once.
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Label");
}

TEST(ScriptedDialogsTest, AnswersInOrderAndReportsUnexpectedDialogs) {
    // Lives outside the inner block because the scripted dialogs still report a failure when they
    // are destroyed.
    std::vector<std::string> failures;
    {
        GUI::ScriptedDialogs dialogs;
        dialogs.setFailureHandler([&](std::string const& message) { failures.push_back(message); });
        // Creating the object makes it the service that instance() returns, which is how code
        // under test reaches it.
        EXPECT_EQ(&GUI::Dialogs::instance(), &dialogs);
        dialogs.answerMessage(1);
        dialogs.answerOpenFile("/tmp/a.mhd");
        // No value stands for a cancelled text input, unlike an empty string, which would be an
        // entered text.
        dialogs.answerText(std::nullopt);
        EXPECT_FALSE(GUI::Dialogs::instance().question(nullptr, "Delete", "Delete it?"));
        EXPECT_EQ(GUI::Dialogs::instance().getOpenFileName(nullptr, "Open", "*.mhd"), "/tmp/a.mhd");
        EXPECT_FALSE(GUI::Dialogs::instance().getText(nullptr, "Name", "Name:").has_value());
        EXPECT_TRUE(failures.empty());
        // Nothing queued: answered as cancelled, and a failure.
        EXPECT_EQ(GUI::Dialogs::instance().getSaveFileName(nullptr, "Save", "*.mhd"), "");
        ASSERT_EQ(failures.size(), 1u);
        // The message names the dialog's title, so a failing test shows which dialog was not
        // expected.
        EXPECT_NE(failures[0].find("Save"), std::string::npos);
        // The wrong kind is a failure too, and a leftover answer at the end.
        dialogs.answerMessage(0);
        // The queued message answer does not fit a text dialog. The call counts as cancelled and
        // the answer stays in the queue.
        EXPECT_FALSE(GUI::Dialogs::instance().getText(nullptr, "Name", "Name:").has_value());
        EXPECT_EQ(failures.size(), 2u);
    }
    // The three failures are the save dialog without an answer, the dialog of the wrong kind, and
    // the unused answer reported at the end of the block.
    EXPECT_EQ(failures.size(), 3u);
    EXPECT_NE(&GUI::Dialogs::instance(), nullptr);
}
