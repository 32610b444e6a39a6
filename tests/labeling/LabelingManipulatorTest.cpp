/*
 * Drives a LabelingManipulator with made-up mouse, key and wheel events and checks the label map,
 * the signals and the cursor circle that result. The fixture builds an image, its label map, a
 * rendered slice view and the manipulator; a Step gives its position in image pixels, which send()
 * turns into world and then window coordinates, as a cursor would deliver them. Slots connected in
 * makeScene() collect the signals in one record that outlives a rebuilt scene. Drawing is checked
 * right after the event, whereas clicked flood fills run in the background, so those tests wait
 * for the fill before they read the labels.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/core/log/Log.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/input/View.h"
#include "host/testing/EventLoop.h"
#include "host/testing/FakeView.h"
#include "labeling/LabelingManipulator.h"
#include "tests/labeling/PoolHold.h"
#include "tests/seg/tools/SegToolsTestSupport.h"

using namespace Kalvenor;
using Event = GUI::InputEvent;

namespace {

using Testing::FakeView;
using Testing::processEventsUntil;

/// Records what the manipulator announces.
struct Signals {
    // The label each strokeStarted carried, in order of arrival; 0 stands for a stroke that erases
    // or paints nothing.
    std::vector<int> started;
    std::vector<int> ended;
    std::vector<bool> undo;
    int changed = 0;
    // The thread each labelsChanged slot ran on, one entry per count in changed, so a test can
    // tell whether a background fill was announced on the GUI thread.
    std::vector<std::thread::id> changedOn;
};

/// One input step of a case.
struct Step {
    enum Type { Mouse, Key, HideIndicator };
    Type type = Mouse;
    int kind = Event::Press;
    int button = Event::LeftButton;
    int buttons = Event::LeftButton;
    int modifiers = Event::NoModifier;
    int key = 0;
    // Pixel centres lie at half-integers, so 8.5 is the middle of pixel 8, the one the input table
    // reads back.
    Eigen::Vector2d texel{8.5, 8.5};  // where the mouse is, in the image's pixel space
};

// The mask of held buttons includes the button just pressed, as in a Qt press event.
Step press(int button, int modifiers = 0) {
    Step s;
    s.button = button;
    s.buttons = button;
    s.modifiers = modifiers;
    return s;
}
// The released button is no longer in the mask of held buttons, so buttons is 0, as in Qt.
Step release(int button, int modifiers = 0) {
    Step s;
    s.kind = Event::Release;
    s.button = button;
    s.buttons = 0;
    s.modifiers = modifiers;
    return s;
}
// No single button causes a move; buttons tells a drag from a plain hover, which passes 0.
Step move(int buttons, Eigen::Vector2d texel) {
    Step s;
    s.kind = Event::Move;
    s.button = Event::NoButton;
    s.buttons = buttons;
    s.texel = texel;
    return s;
}
Step key(int code, int modifiers) {
    Step s;
    s.type = Step::Key;
    s.key = code;
    s.modifiers = modifiers;
    return s;
}
Step hide() {
    Step s;
    s.type = Step::HideIndicator;
    return s;
}

class LabelingManipulatorTest : public SegTesting::SegGlTest {
protected:
    /// A 16 x 16 image (spacing 0.8 x 0.6, a non-identity matrix), its label map, a slice view of
    /// it and a manipulator in `mode` with its indicator.
    void makeScene(LabelingManipulator::Mode mode, Eigen::Vector3i const& dims = {16, 16, 1}) {
        // The old scene goes first, which lets a test call makeScene() several times. The record
        // is kept, so a loop over cases has to clear it itself.
        dropScene();
        scene = SegTesting::makeImageAndLabels(dims, Eigen::Vector3d(0.8, 0.6, 0.4), 1);
        view = std::make_unique<SegTesting::RenderedSliceView>(*scene.image, 128, 128);
        guiView = std::make_unique<FakeView>(&view->view());
        circle = std::make_unique<GlCircle>();
        // The circle is passed as a plain pointer and stays owned by the fixture, so it has to
        // outlive the manipulator.
        manipulator = std::make_unique<LabelingManipulator>(*scene.image, *scene.labels, circle.get(), mode);
        // The slots capture this and reach the record through it at each call, so assigning a
        // fresh Signals leaves the connections working.
        manipulator->strokeStarted.connect(nullptr, [this](int l) { recorded.started.push_back(l); });
        manipulator->strokeEnded.connect(nullptr, [this](int l) { recorded.ended.push_back(l); });
        manipulator->undoAvailableChanged.connect(nullptr, [this](bool a) { recorded.undo.push_back(a); });
        manipulator->labelsChanged.connect(nullptr, [this] {
            ++recorded.changed;
            recorded.changedOn.push_back(std::this_thread::get_id());
        });
    }

    /// Everything bound to the scene goes before the scene.
    void dropScene() {
        // Reverse order of construction: the manipulator was given the circle, the image and the
        // labels, the fake view points at the rendered view, and the rendered view was built on
        // the image.
        manipulator.reset();
        circle.reset();
        guiView.reset();
        view.reset();
        scene = {};
    }

    // Slice 0.5 is the middle of the first slice.
    Eigen::Vector3d world(Eigen::Vector2d const& texel, double slice = 0.5) const {
        return SegTesting::worldAt(*scene.image, Eigen::Vector3d(texel.x(), texel.y(), slice));
    }

    GUI::EventResult send(Step const& step) {
        // Touches only the circle and sends nothing to the manipulator, so the default result
        // returned here says nothing about how an event was handled.
        if (step.type == Step::HideIndicator) {
            circle->setVisible(false);
            return {};
        }
        if (step.type == Step::Key) {
            Event::KeyEvent k;
            k.key = step.key;
            k.modifiers = step.modifiers;
            return manipulator->handleInputEvent(Event(k), *guiView);
        }
        Event::MouseEvent m;
        m.kind = step.kind;
        m.button = step.button;
        m.buttons = step.buttons;
        m.modifiers = step.modifiers;
        // The texel is placed in the first slice even for a volume. What reaches the manipulator
        // is a window position, and the volume tests check that the label lands in the slice on
        // view, not in slice 0.
        m.position = view->windowOf(world(step.texel));
        return manipulator->handleInputEvent(Event(m), *guiView);
    }

    GUI::EventResult wheel(Eigen::Vector2d const& delta, int modifiers) {
        Event::MouseEvent m;
        m.kind = Event::Wheel;
        m.button = Event::NoButton;
        m.buttons = Event::NoButton;
        m.modifiers = modifiers;
        m.angleDelta = delta;
        // Away from the default texel (8.5, 8.5), so an indicator found at (4.5, 4.5) was moved by
        // the wheel event itself.
        m.position = view->windowOf(world({4.5, 4.5}));
        return manipulator->handleInputEvent(Event(m), *guiView);
    }

    int labelAt(int x, int y, int z = 0) { return SegTesting::labelsOf(*scene.labels).value(x, y, z); }

    void setLabelAt(int x, int y, int z, unsigned char value) {
        // Writes the memory copy without going through the manipulator, so no signal is sent and
        // no snapshot is taken. setDirtyMem() has to follow: it marks memory as the newer side,
        // without which the GPU copy could go on holding the old value.
        static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(-1)).setValue(value, x, y, z);
        scene.labels->get(-1)->setDirtyMem();
    }

    SegTesting::ImageAndLabels scene;
    std::unique_ptr<SegTesting::RenderedSliceView> view;
    std::unique_ptr<FakeView> guiView;
    std::unique_ptr<GlCircle> circle;
    std::unique_ptr<LabelingManipulator> manipulator;
    Signals recorded;
};

}  // namespace

TEST_F(LabelingManipulatorTest, InputTable) {
    struct Case {
        char const* name;
        std::vector<Step> steps;
        int label;
        int before;  // label at pixel (8, 8) before the steps
        std::vector<int> started;
        std::vector<int> ended;
        bool undoAvailable;
        int after;
        bool lastConsumed;
    };
    int const Left = Event::LeftButton, Middle = Event::MiddleButton, Right = Event::RightButton;
    int const Shift = Event::ShiftModifier, Control = Event::ControlModifier;
    // A stroke can start without painting: the middle button with label 1 gives started {0},
    // leaves the pixel at 0 and is not consumed, yet undo is available, as the snapshot belongs to
    // the start of the stroke. In the same way a modifier held at the release makes the end carry
    // 0, though the dot of 3 stays. Key code 90 is Z.
    Case const cases[] = {
        {"a press with button 2 starts a stroke that paints nothing",
         {press(Middle)},
         1,
         0,
         {0},
         {},
         true,
         0,
         false},
        {"a press with button 1 paints a dot", {press(Left)}, 3, 0, {3}, {}, true, 3, true},
        {"a plain release ends with the label", {press(Left), release(Left)}, 3, 0, {3}, {3}, true, 3, false},
        {"a release with a modifier ends with 0",
         {press(Left), release(Left, Shift)},
         3,
         0,
         {3},
         {0},
         true,
         3,
         false},
        {"a release without a stroke is ignored", {release(Left)}, 3, 0, {}, {}, false, 0, false},
        {"a second press does not restart the stroke",
         {press(Left), press(Left)},
         3,
         0,
         {3},
         {},
         true,
         3,
         true},
        {"label 0 erases with button 1", {press(Left)}, 0, 5, {0}, {}, true, 0, true},
        {"button 4 erases", {press(Right)}, 3, 5, {0}, {}, true, 0, true},
        {"a modifier keeps the press from painting", {press(Left, Control)}, 3, 0, {0}, {}, true, 0, false},
        {"a hidden indicator handles nothing", {hide(), press(Left)}, 3, 0, {}, {}, false, 0, false},
        {"Z with exactly Control undoes",
         {press(Left), release(Left), key(90, Control)},
         3,
         2,
         {3},
         {3},
         false,
         2,
         true},
        {"Z without a modifier does nothing",
         {press(Left), release(Left), key(90, 0)},
         3,
         2,
         {3},
         {3},
         true,
         3,
         false},
        {"Z with Control and Shift does nothing",
         {press(Left), release(Left), key(90, Control | Shift)},
         3,
         2,
         {3},
         {3},
         true,
         3,
         false},
        {"a move without buttons only moves the indicator",
         {move(0, {8.5, 8.5})},
         3,
         0,
         {},
         {},
         false,
         0,
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = Signals();
        makeScene(LabelingManipulator::Draw);
        // Rows with 0 need no write, as a new label map already holds 0.
        if (c.before) setLabelAt(8, 8, 0, (unsigned char)c.before);
        manipulator->setLabel(c.label);
        GUI::EventResult last;
        // Only the result of the last step survives the loop and is compared.
        for (Step const& step : c.steps) last = send(step);
        EXPECT_EQ(recorded.started, c.started);
        EXPECT_EQ(recorded.ended, c.ended);
        EXPECT_EQ(manipulator->undoAvailable(), c.undoAvailable);
        EXPECT_EQ(labelAt(8, 8), c.after) << "read back from the GPU";
        EXPECT_EQ(last.isConsumed(), c.lastConsumed);
    }
}

// A press at x = 8.5 and a drag to x = 3.5 have to paint pixels 3 to 8 of row 8 without a gap,
// though only the two end points arrive as events.
TEST_F(LabelingManipulatorTest, AStrokePaintsSegmentsBetweenItsEvents) {
    makeScene(LabelingManipulator::Draw);
    // A thin brush keeps the line clear of (0, 8) and (5, 11), which serve as untouched controls.
    manipulator->painter.setRadiusPixels(0.5f);
    manipulator->setLabel(7);
    send(press(Event::LeftButton));
    EXPECT_LT((circle->center() - world({8.5, 8.5})).norm(), 1e-6) << "the indicator follows the cursor";
    EXPECT_TRUE(manipulator->labelsModified);
    send(move(Event::LeftButton, {3.5, 8.5}));
    // The release sits at the default (8.5, 8.5), away from the last drag point, and paints
    // nothing: the press and the move give the two changes counted below.
    send(release(Event::LeftButton));
    for (int x = 3; x <= 8; ++x) EXPECT_EQ(labelAt(x, 8), 7) << x;
    EXPECT_EQ(labelAt(0, 8), 0);
    EXPECT_EQ(labelAt(5, 11), 0);
    EXPECT_EQ(recorded.changed, 2) << "one per painted event";

    // The next stroke starts with a dot of its own, not a segment from the last point.
    send(press(Event::LeftButton));
    EXPECT_EQ(labelAt(8, 8), 7);
    send(move(Event::LeftButton, {8.5, 13.5}));
    // Pixel (5, 11) lies beside the diagonal from (3.5, 8.5), where the first drag stopped, to
    // (8.5, 13.5). It stays 0 because this drag continues from the new press at (8.5, 8.5) and
    // runs along column 8.
    EXPECT_EQ(labelAt(5, 11), 0);
    EXPECT_EQ(labelAt(8, 11), 7);
}

// Two strokes on one pixel leave 2 and then 4. The snapshot of the second stroke replaces that of
// the first, so undo gives 2 and cannot go on to 0.
TEST_F(LabelingManipulatorTest, UndoRestoresTheFrameBeforeTheLastStrokeOnce) {
    makeScene(LabelingManipulator::Draw, {16, 16, 1});
    manipulator->setLabel(2);
    send(press(Event::LeftButton));
    send(release(Event::LeftButton));
    manipulator->setLabel(4);
    send(press(Event::LeftButton));
    send(release(Event::LeftButton));
    EXPECT_EQ(labelAt(8, 8), 4);
    EXPECT_TRUE(manipulator->undo());
    EXPECT_EQ(labelAt(8, 8), 2) << "one level: the state before the last stroke";
    EXPECT_FALSE(manipulator->undo()) << "a second undo has nothing left";
    EXPECT_EQ(labelAt(8, 8), 2);
    // One true for two strokes: the signal reports a change of state, and undo was already
    // available when the second stroke began. The false comes from the undo that worked; the
    // failed one adds nothing.
    EXPECT_EQ(recorded.undo, (std::vector<bool>{true, false}));
    // Returns false because no snapshot is left to drop.
    EXPECT_FALSE(manipulator->clearUndo());
}

// The stroke is made on frame 1 and undone while frame 0 has the focus, so undo has to know which
// frame its snapshot belongs to and move the image's focus back there.
TEST_F(LabelingManipulatorTest, UndoGoesBackToTheFrameOfTheSnapshot) {
    dropScene();
    // Built by hand, as makeScene() offers neither a second frame nor a manipulator without an
    // indicator.
    scene = SegTesting::makeImageAndLabels({8, 8, 1}, Eigen::Vector3d(1, 1, 1), 0, 2);
    scene.image->setFocus(1);
    scene.labels->setFocus(1);
    view = std::make_unique<SegTesting::RenderedSliceView>(*scene.image, 64, 64);
    guiView = std::make_unique<FakeView>(&view->view());
    // A null indicator is accepted and the click still paints, unlike a hidden one, which blocks
    // input. No label is set here, so the 1 found below is what a new manipulator paints with.
    manipulator = std::make_unique<LabelingManipulator>(*scene.image, *scene.labels, nullptr,
                                                        LabelingManipulator::Draw);
    Step click = press(Event::LeftButton);
    click.texel = {4.5, 4.5};
    send(click);
    EXPECT_EQ(SegTesting::labelsOf(*scene.labels).value(4, 4), 1);
    scene.image->setFocus(0);
    scene.labels->setFocus(0);
    EXPECT_TRUE(manipulator->undo());
    EXPECT_EQ(scene.image->focusedIndex(), 1);
    // Reads frame 1 by its index, so the check does not depend on where the label set's focus
    // ended up.
    EXPECT_EQ(static_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(1)).value(4, 4), 0);
}

// clear() behaves like an edit: it is announced once and can be undone. The blank frame has to
// keep its spacing, or it would no longer lie over the image.
TEST_F(LabelingManipulatorTest, ClearTakesASnapshotAndBlanksTheFrame) {
    makeScene(LabelingManipulator::Draw);
    setLabelAt(3, 3, 0, 9);
    manipulator->clear();
    EXPECT_EQ(labelAt(3, 3), 0);
    EXPECT_EQ(recorded.changed, 1);
    EXPECT_EQ(scene.labels->get(-1)->descriptor().spacing, Eigen::Vector3d(0.8, 0.6, 0.4));
    EXPECT_TRUE(manipulator->undo());
    EXPECT_EQ(labelAt(3, 3), 9);
}

TEST_F(LabelingManipulatorTest, TheIndicatorShowsTheBrushOrTheFillLabel) {
    makeScene(LabelingManipulator::Draw);
    // 5 pixels times min(0.8, 0.6) give a radius of 3.0. With four slices the 0.4 along z joins
    // the minimum and the same brush gives 2.0.
    manipulator->painter.setRadiusPixels(5.0f);
    send(move(0, {8.5, 8.5}));
    EXPECT_NEAR(circle->radius(), 5.0 * 0.6, 1e-9) << "pixels times the smallest in-plane spacing";
    makeScene(LabelingManipulator::Draw, {16, 16, 4});
    // The new scene has a new manipulator, so the radius has to be set again.
    manipulator->painter.setRadiusPixels(5.0f);
    send(move(0, {8.5, 8.5}));
    EXPECT_NEAR(circle->radius(), 5.0 * 0.4, 1e-9) << "z counts in a volume";

    makeScene(LabelingManipulator::FloodFill);
    struct Colour {
        int label;
        Eigen::Vector3d rgb;
    };
    // Labels 1, 2 and 0 show as green, red and white, and 9 as yellow. The colour is read after a
    // move, so the test does not claim that setLabel() alone refreshes the indicator.
    for (Colour const& c :
         {Colour{1, {0, 1, 0}}, Colour{2, {1, 0, 0}}, Colour{0, {1, 1, 1}}, Colour{9, {1, 1, 0}}}) {
        manipulator->setLabel(c.label);
        send(move(0, {8.5, 8.5}));
        EXPECT_EQ(circle->pointColor(), c.rgb) << c.label;
    }
}

TEST_F(LabelingManipulatorTest, TheWheelGoesToTheHandlerWithItsDirection) {
    makeScene(LabelingManipulator::Draw);
    std::vector<std::pair<bool, int>> calls;
    // What the handler returns becomes the result of the event. It captures a local by reference
    // while the manipulator belongs to the fixture and lives longer, so it must not stay set after
    // the test body.
    manipulator->wheelHandler = [&](bool up, int modifiers) {
        calls.emplace_back(up, modifiers);
        return GUI::EventResult::consumed();
    };
    EXPECT_TRUE(wheel({0, 120}, Event::AltModifier).isConsumed());
    wheel({0, -120}, 0);
    wheel({-120, 120}, 0);  // the horizontal delta decides when it is not zero
    wheel({0.5, -120}, 0);  // truncated to 0: the vertical one decides
    // Traced in order: 120 is up and -120 is down; (-120, 120) is down by its horizontal part; 0.5
    // cut to an integer is 0, so (0.5, -120) is down, where an uncut 0.5 would have read as up.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, int>>{
                         {true, Event::AltModifier}, {false, 0}, {false, 0}, {false, 0}}));
    EXPECT_LT((circle->center() - world({4.5, 4.5})).norm(), 1e-6);
    manipulator->wheelHandler = nullptr;
    EXPECT_FALSE(wheel({0, 120}, 0).isConsumed()) << "without a handler the wheel passes on";
}

// Calls performFloodFill() directly, so the fill is complete on return and no event loop is
// needed.
TEST_F(LabelingManipulatorTest, FillOnTheProcessor) {
    struct Case {
        char const* name;
        Eigen::Vector3i dims;
        std::vector<Eigen::Vector3i> seedValued;  // voxels holding 6, the rest 0
        Eigen::Vector3d click;                    // pixel space
        int label;
        std::vector<Eigen::Vector3i> filled;  // voxels holding the label afterwards
    };
    // In the first row (4, 3) meets (3, 2) only at a corner and keeps its 6, so diagonals do not
    // connect. The second clicks at z = 2.5, which is slice 2, and the rest of the column stays.
    // The last two rows put a 6 where wrong rounding would find it: cutting x = -0.5 to an integer
    // gives column 0, and clamping z = 3.5 to the last slice gives slice 2.
    Case const cases[] = {
        {"four neighbours in 2D",
         {6, 5, 1},
         {{2, 2, 0}, {3, 2, 0}, {4, 3, 0}, {2, 1, 0}},
         {2.5, 2.5, 0.5},
         3,
         {{2, 2, 0}, {3, 2, 0}, {2, 1, 0}}},
        {"a column is filled in the clicked slice only",
         {6, 5, 4},
         {{3, 3, 0}, {3, 3, 1}, {3, 3, 2}, {3, 3, 3}},
         {3.5, 3.5, 2.5},
         3,
         {{3, 3, 2}}},
        {"a seed equal to the label changes nothing",
         {6, 5, 1},
         {{1, 1, 0}, {2, 1, 0}},
         {1.5, 1.5, 0.5},
         6,
         {{1, 1, 0}, {2, 1, 0}}},
        {"a click outside the frame changes nothing", {6, 5, 1}, {{0, 0, 0}}, {-0.5, 0.5, 0.5}, 3, {}},
        {"a click beyond the last slice changes nothing", {6, 5, 3}, {{0, 0, 2}}, {0.5, 0.5, 3.5}, 3, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        recorded = Signals();
        makeScene(LabelingManipulator::FloodFill, c.dims);
        // These writes raise no labelsChanged, so the count checked at the end belongs to the fill
        // alone.
        for (Eigen::Vector3i const& v : c.seedValued) setLabelAt(v.x(), v.y(), v.z(), 6);
        manipulator->setLabel(c.label);
        manipulator->performFloodFill(SegTesting::worldAt(*scene.image, c.click));
        auto const& labels = SegTesting::labelsOf(*scene.labels);
        for (int z = 0; z < c.dims.z(); ++z)
            for (int y = 0; y < c.dims.y(); ++y)
                for (int x = 0; x < c.dims.x(); ++x) {
                    Eigen::Vector3i const v(x, y, z);
                    bool const filled = std::find(c.filled.begin(), c.filled.end(), v) != c.filled.end();
                    bool const seedValued =
                        std::find(c.seedValued.begin(), c.seedValued.end(), v) != c.seedValued.end();
                    // The label is tested first, because filled voxels appear in both lists.
                    int const expected = filled ? c.label : seedValued ? 6 : 0;
                    EXPECT_EQ(int(labels.value(x, y, z)), expected) << v.transpose();
                }
        // A fill without effect is not announced: a click outside has an empty list, and label 6
        // equals the seed value.
        EXPECT_EQ(recorded.changed, c.filled.empty() || c.label == 6 ? 0 : 1);
    }
}

TEST_F(LabelingManipulatorTest, AClickFillsInTheBackgroundAndPublishesOnTheGuiThread) {
    makeScene(LabelingManipulator::FloodFill, {64, 64, 1});
    manipulator->setLabel(5);
    int seenAtPublication = -1;
    // Runs for both announcements, and the second overwrites what the first saw, so the value
    // compared is that of the last. Pixel (63, 63) is the corner farthest from the click at (8.5,
    // 8.5).
    manipulator->labelsChanged.connect(nullptr, [&] {
        seenAtPublication =
            static_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(-1)).value(63, 63);
    });
    EXPECT_TRUE(send(press(Event::LeftButton)).isConsumed());
    EXPECT_EQ(recorded.changed, 1) << "the click itself announces a change at once";
    // The end of the fill reaches the GUI thread through the event loop; without running it the
    // second announcement would not arrive.
    ASSERT_TRUE(processEventsUntil([&] { return recorded.changed >= 2; }));
    EXPECT_EQ(seenAtPublication, 5) << "the fill had ended when it was announced";
    for (std::thread::id id : recorded.changedOn) EXPECT_EQ(id, std::this_thread::get_id());
    // Asked before labelAt(), whose read may bring the two copies into step.
    EXPECT_TRUE(scene.labels->get(-1)->isMemNewer()) << "the GPU copy follows at its next use";
    EXPECT_EQ(labelAt(0, 0), 5);
    EXPECT_TRUE(manipulator->labelsModified);
}

TEST_F(LabelingManipulatorTest, AClickInAVolumeFillsFromTheSliceTheViewShows) {
    // Six slices: the fitted view's plane lies between slices 2 and 3. Each slice holds a value of
    // its own, so that a fill stays in the slice of its seed.
    makeScene(LabelingManipulator::FloodFill, {16, 16, 6});
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) setLabelAt(x, y, z, (unsigned char)(10 + z));
    // A plane on the boundary at z = 3 may be counted to either side, so the test asks the view
    // instead of fixing a number.
    int const shown = view->view().glSlice().currentSlice();
    ASSERT_TRUE(shown == 2 || shown == 3) << shown;
    manipulator->setLabel(5);
    send(press(Event::LeftButton));
    // The first change comes from the click, the second from the end of the fill.
    ASSERT_TRUE(processEventsUntil([&] { return recorded.changed >= 2; }));
    for (int z = 0; z < 6; ++z) EXPECT_EQ(labelAt(3, 4, z), z == shown ? 5 : 10 + z) << "slice " << z;
}

TEST_F(LabelingManipulatorTest, ADotInAVolumeIsCentredOnTheSliceTheViewShows) {
    // Six slices: the fitted view's plane lies between slices 2 and 3. The brush is a ball that
    // never gets thinner than one texel: from a slice centre it reaches that slice and one on
    // either side, from a boundary the two slices beside it.
    makeScene(LabelingManipulator::Draw, {16, 16, 6});
    int const shown = view->view().glSlice().currentSlice();
    ASSERT_TRUE(shown == 2 || shown == 3) << shown;
    manipulator->painter.setRadiusPixels(0.75f);
    manipulator->setLabel(7);
    send(press(Event::LeftButton));
    send(release(Event::LeftButton));
    // With shown = 2 the dot reaches slices 1, 2 and 3. Centred on the plane at z = 3 it would
    // reach only 2 and 3, and the check of slice 1 would fail.
    for (int z = 0; z < 6; ++z)
        EXPECT_EQ(labelAt(8, 8, z), std::abs(z - shown) <= 1 ? 7 : 0) << "slice " << z;
}

TEST_F(LabelingManipulatorTest, FillsAskedForWhileOneRunsWaitTheirTurn) {
    makeScene(LabelingManipulator::FloodFill, {64, 64, 1});
    // A wall at x = 20 splits the frame into two regions of 0.
    for (int y = 0; y < 64; ++y) setLabelAt(20, y, 0, 1);
    manipulator->setLabel(5);
    // (5.5, 5.5) lies left of the wall and the drag to x = 40.5 right of it, so one stroke has to
    // fill both regions.
    Step left = press(Event::LeftButton);
    left.texel = {5.5, 5.5};
    send(left);
    // Dragging into the other region while the first fill may still run.
    send(move(Event::LeftButton, {40.5, 40.5}));
    send(move(Event::LeftButton, {41.5, 40.5}));
    send(release(Event::LeftButton));
    // Returns once the running and the waiting fills are done, so the labels can be read without
    // the event loop.
    manipulator->finishFloodFills();
    EXPECT_EQ(labelAt(5, 5), 5);
    EXPECT_EQ(labelAt(40, 40), 5);
    EXPECT_EQ(labelAt(20, 7), 1);
    int const published = recorded.changed;
    // Delivers whatever news of those fills is still queued; the count must not rise for it.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorded.changed, published) << "fills finished by hand are not announced twice";

    // Undo waits for any fill and restores the frame before the stroke.
    send(left);
    send(release(Event::LeftButton));
    // This second stroke began on a frame already holding 5 in both regions, and the pixel is
    // altered after it. Undo has to give back that frame, not the one before the first stroke,
    // where (5, 5) was 0.
    setLabelAt(40, 40, 0, 2);
    EXPECT_TRUE(manipulator->undo());
    EXPECT_EQ(labelAt(5, 5), 5) << "the state before the last stroke";
}

TEST_F(LabelingManipulatorTest, AFillEndsWithItsTool) {
    makeScene(LabelingManipulator::FloodFill, {64, 64, 1});
    manipulator->setLabel(9);
    // A share of its own in the frame, so it can still be examined after the tool is gone.
    std::shared_ptr<SharedImage> frame = scene.labels->getShared(-1);
    {
        // The tool is destroyed while the pool is held, so its destructor has to see the fill
        // through without counting on a free pool thread.
        Testing::PoolHold hold;  // the fill waits before it runs
        send(press(Event::LeftButton));
        manipulator.reset();  // the panel replaced the tool before the fill ran
        EXPECT_TRUE(frame->isMemNewer()) << "the fill ended, and was marked, as its tool went";
        EXPECT_EQ(static_cast<TypedImage<unsigned char> const&>(*frame->mem()).value(63, 63), 9);
    }
    // The frame is painted on the GPU after the tool went; the news of the fill's end, delivered
    // later, must not make the memory copy newer than that painting.
    frame->setDirtyGl();
    // Gives a late notification the chance to arrive; one that still marked memory as newer would
    // make the next check fail.
    Testing::processEventsFor(50);
    EXPECT_TRUE(frame->isGlNewer());
}

TEST_F(LabelingManipulatorTest, ALabelFrameOfAnotherSizeIsNotFilled) {
    dropScene();
    scene = SegTesting::makeImageAndLabels({6, 5, 1}, Eigen::Vector3d(1, 1, 1));
    Testing::ImageSetOptions options;
    options.dims = {4, 3, 1};
    options.pixelType = UnsignedByte;
    options.modality = Data::LABEL;
    auto small = Testing::makeImageSet(options);
    // Opened before the manipulator is built, so a warning is caught whether it comes from the
    // constructor or from the fill.
    Log::ScopedCapture capture;
    // Declared after the label set it works on, and so destroyed before it.
    LabelingManipulator fill(*scene.image, *small, nullptr, LabelingManipulator::FloodFill);
    fill.setLabel(3);
    // Pixel (5, 4) of the image lies beyond the label frame: indexing it with the image's sizes
    // would write past the label frame's buffer.
    fill.performFloodFill(SegTesting::worldAt(*scene.image, Eigen::Vector3d(5.5, 4.5, 0.5)));
    // With the image's width of 6 the index would be 4 * 6 + 5 = 29, while a 4 x 3 frame has 12
    // elements. The warning is checked as well, since unchanged labels alone would not show that
    // the mismatch was noticed.
    auto const& labels = static_cast<TypedImage<unsigned char> const&>(*small->mem(0));
    for (std::size_t i = 0; i < std::size_t(labels.elementCount()); ++i) EXPECT_EQ(labels.pointer()[i], 0);
    EXPECT_TRUE(capture.contains("does not match the image frame", Log::Warning));
}
