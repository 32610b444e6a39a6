/*
 * Drives the labeling panel the way a user would, by its buttons, slots and mouse events sent to
 * real views, and then reads the bytes of its label map. open() builds the data, the algorithm and
 * the panel in that order and close() takes them down in reverse, so one test can go through
 * several set-ups. A brush stroke is painted on the GPU, whereas a flood fill runs in a thread
 * pool; a test that reads a fill's result finishes it first, and two tests hold the pool to check
 * that later actions come after a fill still under way.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "host/core/log/Log.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/EventLoop.h"
#include "labeling/LabelingAlgorithm.h"
#include "labeling/LabelingController.h"
#include "labeling/LabelingManipulator.h"
#include "seg/tools/GlLabelRenderer.h"
#include "tests/labeling/PoolHold.h"
#include "tests/seg/tools/SegToolsTestSupport.h"
#include "ui_LabelingWidget.h"

using namespace Kalvenor;
using Event = GUI::InputEvent;

namespace {

TypedImage<unsigned char>& labelBytes(SharedImageSet& set, int frame) {
    return static_cast<TypedImage<unsigned char>&>(*set.mem(frame));
}

/// Sends a mouse event to a view at a world point, as the view's widget would.
GUI::EventResult mouseAt(InteractiveView& view, int kind, int button, int buttons,
                         Eigen::Vector3d const& world) {
    Event::MouseEvent m;
    m.kind = kind;
    m.button = button;
    m.buttons = buttons;
    // The view state projects to pixels plus a depth; an event carries the pixels alone, so the
    // depth is dropped.
    m.position = view.glView()->viewState().project(world).head<2>();
    return view.dispatchInputEvent(Event(m));
}

/// A press and a release of one button at a world point: one stroke.
void clickAt(InteractiveView& view, int button, Eigen::Vector3d const& world) {
    // The buttons argument is the state after the event: the pressed button is in it at the press
    // and gone at the release.
    mouseAt(view, Event::Press, button, button, world);
    mouseAt(view, Event::Release, button, Event::NoButton, world);
}

class LabelingControllerTest : public SegTesting::SegGlTest {
protected:
    /// The panel on an image of `frames` frames of `dims` (with a label map of its own unless
    /// `labelMap` is given), placed on the display.
    void open(Eigen::Vector3i const& dims, int frames = 1, bool givenLabels = false,
              std::map<std::string, int>* names = nullptr) {
        // A test may call this several times. The old panel and algorithm have to go before scene
        // is assigned, since that destroys the image and labels they refer to.
        close();
        scene = SegTesting::makeImageAndLabels(dims, Eigen::Vector3d(1.0, 1.0, 1.0), 0, frames);
        algorithm = std::make_unique<LabelingAlgorithm>(*scene.image,
                                                        givenLabels ? scene.labels.get() : nullptr, names);
        display.setVisibleData(DataList({scene.image.get()}));
        panel = std::make_unique<LabelingController>(algorithm.get());
        panel->setDisplayWidget(&display);
        panel->init();
        // The views are sized only after init(), when views() names the ones in use. mouseAt()
        // projects through their state, so the size must be set before a click.
        for (InteractiveView* view : panel->views()) {
            view->resize(128, 128);
            view->syncViewport();
        }
    }

    /// The panel goes before its algorithm, and both before the data.
    void close() {
        panel.reset();
        algorithm.reset();
        // The display was given a plain pointer to the image, so it is emptied before scene can be
        // replaced.
        display.setVisibleData(DataList());
    }

    void TearDown() override {
        close();
        SegTesting::SegGlTest::TearDown();
    }

    // Pixel centres lie at half coordinates: (8.5, 6.5) hits pixel (8, 6), and z = 0.5 is the
    // middle of the first slice.
    Eigen::Vector3d world(double x, double y, double z = 0.5) const {
        return SegTesting::worldAt(*scene.image, Eigen::Vector3d(x, y, z));
    }

    int labelAt(int x, int y, int frame = -1) {
        return static_cast<TypedImage<unsigned char> const&>(*panel->labelMap()->mem(frame)).value(x, y);
    }

    Ui_LabelingWidget& ui() { return *panel->form(); }

    DisplayWidgetMulti display;
    SegTesting::ImageAndLabels scene;
    std::unique_ptr<LabelingAlgorithm> algorithm;
    std::unique_ptr<LabelingController> panel;
};

}  // namespace

TEST_F(LabelingControllerTest, AnImageGetsThe2DViewAndAVolumeTheThreeSliceViews) {
    open({16, 12, 1});
    EXPECT_EQ(panel->views(), (std::vector<InteractiveView*>{display.view2D(0)}));
    EXPECT_TRUE(display.view2D(0)->glView()->hasObject(panel->renderer()));
    EXPECT_FALSE(display.viewSlice(0)->glView()->hasObject(panel->renderer()));
    EXPECT_EQ(panel->renderer()->labelMap(), panel->labelImage());
    EXPECT_NEAR(panel->renderer()->opacity(), 0.5, 1e-12);
    EXPECT_EQ(ui().labelAdaptiveness->text(), "50");
    EXPECT_EQ(ui().labelTransparency->text(), "50");
    EXPECT_FALSE(ui().pushButtonStop->isEnabled());
    EXPECT_FALSE(ui().pushButtonUndo->isEnabled());
    EXPECT_TRUE(ui().pushButtonRefine->isHidden());
    EXPECT_TRUE(ui().comboBoxLabel->isHidden());
    EXPECT_EQ(panel->labelMap()->modality(), Data::LABEL);
    EXPECT_EQ(panel->labelMap()->size(), 1);

    // Kept as an address to look up after close(); it must not be dereferenced then, because the
    // object may be gone with the panel.
    GlObject const* renderer = panel->renderer();
    close();
    EXPECT_FALSE(display.view2D(0)->glView()->hasObject(renderer)) << "the panel takes its overlay along";
    open({16, 12, 6});
    EXPECT_EQ(panel->views(), (std::vector<InteractiveView*>{display.viewSlice(0), display.viewSlice(1),
                                                             display.viewSlice(2)}));
    for (InteractiveView* view : panel->views()) EXPECT_TRUE(view->glView()->hasObject(panel->renderer()));
}

TEST_F(LabelingControllerTest, AGivenLabelMapIsMarkedAndEdited) {
    open({16, 12, 1}, 1, true);
    EXPECT_EQ(panel->labelMap(), scene.labels.get());
    int classData = 0, classLabels = 0;
    EXPECT_TRUE(scene.labels->properties().param("ClassData", classData));
    EXPECT_TRUE(scene.labels->properties().param("ClassLabels", classLabels));
    EXPECT_EQ(classData, 1);
    EXPECT_EQ(classLabels, 1);
}

TEST_F(LabelingControllerTest, UndoFollowsTheFirstStrokeAndStillWorksAfterStop) {
    open({16, 12, 1});
    InteractiveView& view = *panel->views()[0];
    panel->onStartLabeling();
    EXPECT_FALSE(ui().pushButtonStart->isEnabled());
    EXPECT_TRUE(ui().pushButtonStop->isEnabled());
    EXPECT_TRUE(view.hasViewObject(panel->viewObject()));
    EXPECT_NEAR(panel->manipulator()->painter.radiusPixels(), 10.0, 1e-6) << "half the size spin box";
    EXPECT_NEAR(panel->manipulator()->painter.adaptiveness(), 0.5, 1e-6);
    EXPECT_FALSE(ui().pushButtonUndo->isEnabled());

    clickAt(view, Event::LeftButton, world(8.5, 6.5));
    EXPECT_EQ(labelAt(8, 6), 1) << "painted on the GPU, read back";
    EXPECT_TRUE(ui().pushButtonUndo->isEnabled());

    ui().pushButtonStop->click();
    EXPECT_FALSE(view.hasViewObject(panel->viewObject()));
    ASSERT_NE(panel->viewObject(), nullptr) << "stopping keeps the tool";
    EXPECT_TRUE(ui().pushButtonStart->isEnabled());
    // One stroke was made, so a single undo empties pixel (8, 6) and leaves nothing more to undo.
    ui().pushButtonUndo->click();
    EXPECT_EQ(labelAt(8, 6), 0);
    EXPECT_FALSE(ui().pushButtonUndo->isEnabled());
}

TEST_F(LabelingControllerTest, StrokesShowInTheViewAndTheEraseButtonErases) {
    open({16, 12, 1});
    InteractiveView& view = *panel->views()[0];
    ui().spinBoxLabel->setValue(3);
    panel->onStartLabeling();
    QImage const before = view.renderImage();
    clickAt(view, Event::LeftButton, world(8.5, 6.5));
    QImage const after = view.renderImage();
    Eigen::Vector2d const at = view.glView()->viewState().project(world(8.5, 6.5)).head<2>();
    // View positions count y from the bottom, image rows from the top: in an image 128 rows high,
    // y = 40 is row 127 - 40 = 87.
    int const row = after.height() - 1 - int(at.y());
    EXPECT_NE(before.pixel(int(at.x()), row), after.pixel(int(at.x()), row)) << "the overlay shows the label";

    clickAt(view, Event::RightButton, world(8.5, 6.5));
    EXPECT_EQ(labelAt(8, 6), 0);
}

TEST_F(LabelingControllerTest, SetLabelIndexAlwaysReachesTheTool) {
    open({16, 12, 1});
    panel->setLabelIndex(5);  // without a tool nothing but the spin box changes
    EXPECT_EQ(ui().spinBoxLabel->value(), 5);
    panel->onStartLabeling();
    EXPECT_EQ(panel->manipulator()->label, 5);
    // The tool's label is changed behind the panel's back while the spin box still shows 5.
    // QSpinBox emits no valueChanged when the value stays the same, so setLabelIndex() cannot rely
    // on that signal to reach the tool.
    panel->manipulator()->label = 9;
    panel->setLabelIndex(5);
    EXPECT_EQ(panel->manipulator()->label, 5) << "the value shown already still reaches the tool";

    panel->setLabelIndex(0);
    EXPECT_EQ(panel->indicator()->color(), Eigen::Vector3d(1, 0, 1)) << "magenta at 0";
    panel->setLabelIndex(300);
    EXPECT_EQ(ui().spinBoxLabel->value(), 255);
    EXPECT_EQ(panel->manipulator()->label, 300) << "the tool gets the value as given";
    EXPECT_EQ(panel->indicator()->color(), Eigen::Vector3d(1, 1, 0)) << "label 255's yellow above 255";
    panel->setLabelIndex(2);
    // The colour table starts with label 1, so label n has entry n - 1 and label 2 is found at
    // index 1.
    EXPECT_TRUE(panel->indicator()->color().isApprox(panel->renderer()->colors()[1].cast<double>()));
}

TEST_F(LabelingControllerTest, TheWheelSizesTheBrushAndStepsTheLabel) {
    open({16, 12, 1});
    panel->onStartLabeling();
    LabelingManipulator& tool = *panel->manipulator();
    EXPECT_TRUE(tool.wheelHandler(true, Event::ControlModifier).isConsumed());
    // One notch up takes the size from 20 to 21 and the radius to half of it, 10.5.
    EXPECT_EQ(ui().spinBoxSize->value(), 21);
    EXPECT_NEAR(tool.painter.radiusPixels(), 10.5, 1e-6);
    tool.wheelHandler(false, Event::AltModifier);
    EXPECT_EQ(ui().spinBoxLabel->value(), 0);
    EXPECT_EQ(tool.label, 0);
    EXPECT_FALSE(tool.wheelHandler(true, Event::ShiftModifier).isConsumed());

    panel->onFloodFill();
    // Choosing another tool replaces the manipulator, so it is fetched anew and the reference
    // named tool is not used any more.
    LabelingManipulator& fill = *panel->manipulator();
    // Flood fill has no brush size, so Control with the wheel is left unconsumed. Alt still steps
    // the label, from the 0 left above to 1.
    EXPECT_FALSE(fill.wheelHandler(true, Event::ControlModifier).isConsumed());
    EXPECT_TRUE(fill.wheelHandler(true, Event::AltModifier).isConsumed());
    EXPECT_EQ(fill.label, 1);
}

TEST_F(LabelingControllerTest, FloodFillFillsTheRegionUnderTheClick) {
    open({16, 12, 1});
    // A column of label 1 at x = 6 splits the frame into a left part, x from 0 to 5, and a right
    // part, x from 7 to 15.
    for (int y = 0; y < 12; ++y) labelBytes(*panel->labelMap(), 0).setValue(1, 6, y);
    // The wall was written straight into memory, so the frame has to be marked as changed there
    // before the tool works on it.
    panel->labelMap()->get(0)->setDirtyMem();
    ui().spinBoxLabel->setValue(4);
    ui().pushButtonFloodFill->click();
    EXPECT_FALSE(ui().pushButtonFloodFill->isEnabled());
    EXPECT_TRUE(ui().pushButtonStart->isEnabled());
    EXPECT_EQ(panel->manipulator()->mode(), LabelingManipulator::FloodFill);
    EXPECT_TRUE(panel->indicator()->editable()) << "only the brush's circle is made non-editable";
    clickAt(*panel->views()[0], Event::LeftButton, world(10.5, 3.5));
    // The fill runs in the background; without this wait the labels could be read before it has
    // written them.
    panel->manipulator()->finishFloodFills();
    EXPECT_EQ(labelAt(10, 3), 4);
    EXPECT_EQ(labelAt(15, 11), 4);
    EXPECT_EQ(labelAt(2, 3), 0) << "beyond the wall";
    EXPECT_TRUE(ui().pushButtonUndo->isEnabled());
    ui().pushButtonUndo->click();
    EXPECT_EQ(labelAt(10, 3), 0);
}

TEST_F(LabelingControllerTest, AToolChangeEndsTheOldToolsFillBeforeAnythingElseWritesTheFrame) {
    // Flood Fill, a click, then another tool and "Clear" while the fill has not ended: the fill
    // belongs before the clear, so the frame ends up all 0.
    open({48, 40, 1});
    ui().spinBoxLabel->setValue(6);
    for (bool nextIsBrush : {true, false}) {
        SCOPED_TRACE(nextIsBrush ? "then the brush" : "then a new flood fill");
        ui().pushButtonFloodFill->click();
        {
            Testing::PoolHold hold;  // the fill waits before it runs
            clickAt(*panel->views()[0], Event::LeftButton, world(10.5, 3.5));
            nextIsBrush ? ui().pushButtonStart->click() : panel->onFloodFill();
            // Read while the hold is still in scope: the tool change itself has to bring the fill
            // to its end, not the pool at some later time.
            EXPECT_EQ(labelAt(47, 39), 6) << "the old tool's fill ended with it";
            ui().pushButtonClear->click();
        }
        // The pool has let go by now. Events are processed for a while so that a fill still
        // arriving late would land and spoil the count.
        Testing::processEventsFor(50);
        auto const& labels = labelBytes(*panel->labelMap(), 0);
        EXPECT_EQ(std::count(labels.pointer(), labels.pointer() + 48 * 40, 0), 48 * 40);
        EXPECT_TRUE(panel->labelImage()->isMemNewer());
    }
}

// A panel button pressed while the flood fill tool's fill has not ended acts after the fill: the
// fill is queued behind a held pool, the button is pressed, and what the button did must show the
// fill (and the fill must not land on top of it later).
TEST_F(LabelingControllerTest, PanelButtonsActAfterTheFillUnderWay) {
    // The frame: 0 everywhere but a column of label 7 at x = 20, which stops a fill of the 0s on
    // its right. The fill writes 6 from (30, 3).
    struct Case {
        char const* button;
        std::function<void()> press;
        /// Checked at once, while the pool is still held (the button waited for the fill).
        std::function<void()> checkAtOnce;
        /// Checked once the pool has let go (-1: not checked).
        int left, column, right;
    };
    auto nothing = [] {};
    std::vector<Case> const cases = {
        {"Clear", [this] { ui().pushButtonClear->click(); }, nothing, 0, 0, 0},
        // Fill writes 7 into the 0s left of the column; before the fill it would also fill the
        // right side, which the fill would then join to the column and the left side.
        {"Fill",
         [this] {
             // The waiting fill keeps the 6 it was clicked with; changing the spin box to 7
             // concerns only the Fill button.
             ui().spinBoxLabel->setValue(7);
             ui().comboBoxFillAll->setCurrentIndex(0);
             ui().pushButtonFill->click();
         },
         nothing, 7, 7, 6},
        {"Copy", [this] { ui().pushButtonCopy->click(); },
         [this] {
             auto* exported = dynamic_cast<SharedImageSet*>(panel->exportedLabels());
             // A failed ASSERT inside a lambda returns from the lambda alone, so the checks after
             // the press still run.
             ASSERT_NE(exported, nullptr);
             EXPECT_EQ(labelBytes(*exported, 0).value(47, 39), 6) << "the export holds the fill";
         },
         0, 7, 6},
        {"Refine", [this] { panel->onRefine(); },
         // The matting takes the one-pixel column away on a flat image.
         [this] { EXPECT_EQ(labelAt(47, 39), 6) << "refined after the fill"; }, 0, -1, 6},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.button);
        open({48, 40, 1});
        for (int y = 0; y < 40; ++y) labelBytes(*panel->labelMap(), 0).setValue(7, 20, y);
        panel->labelMap()->get(0)->setDirtyMem();
        ui().spinBoxLabel->setValue(6);
        ui().pushButtonFloodFill->click();
        {
            Testing::PoolHold hold;  // the fill waits before it runs
            // The click at (30, 3) lies right of the column, so the fill covers x from 21 to 47
            // and leaves the left part at 0.
            clickAt(*panel->views()[0], Event::LeftButton, world(30.5, 3.5));
            c.press();
            c.checkAtOnce();
        }
        Testing::processEventsFor(50);
        // One place left of the column, one on it and one on its right, the last far from the
        // click at (30, 3), so the fill must have spread to it.
        std::pair<int, int> const places[] = {{3, 3}, {20, 30}, {40, 30}};
        int const expected[] = {c.left, c.column, c.right};
        for (int i = 0; i < 3; ++i)
            if (expected[i] >= 0) {
                EXPECT_EQ(labelAt(places[i].first, places[i].second), expected[i])
                    << "at x = " << places[i].first;
            }
    }
}

TEST_F(LabelingControllerTest, TheLabelMapFollowsTheImagesFrame) {
    open({8, 8, 1}, 3);
    // Only the image's focus is moved; label map, label image and renderer have to follow through
    // the panel.
    scene.image->setFocus(2);
    EXPECT_EQ(panel->labelMap()->focusedIndex(), 2);
    EXPECT_EQ(panel->labelImage(), panel->labelMap()->get(2));
    EXPECT_EQ(panel->renderer()->labelMap(), panel->labelMap()->get(2));
}

TEST_F(LabelingControllerTest, FillModesTreatEmptyFramesAsTheirNamesSay) {
    struct Case {
        int mode;
        std::vector<int> frame0, frame1, frame2;  // value at (0, 0) afterwards; frame 0 holds a 9 at (1, 1)
    };
    Case const cases[] = {
        {0, {0}, {4}, {0}},  // the current frame (1), although it is empty
        {1, {4}, {0}, {0}},  // only frames that hold a label
        {2, {4}, {4}, {4}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        open({4, 4, 1}, 3);
        // The 9 makes frame 0 the only one that holds a label, and the focus on frame 1 makes an
        // empty frame the current one, so the three modes give three different results.
        labelBytes(*panel->labelMap(), 0).setValue(9, 1, 1);
        panel->labelMap()->get(0)->setDirtyMem();
        scene.image->setFocus(1);
        ui().spinBoxLabel->setValue(4);
        ui().comboBoxFillAll->setCurrentIndex(c.mode);
        ui().pushButtonFill->click();
        EXPECT_EQ(labelAt(0, 0, 0), c.frame0[0]);
        EXPECT_EQ(labelAt(0, 0, 1), c.frame1[0]);
        EXPECT_EQ(labelAt(0, 0, 2), c.frame2[0]);
        EXPECT_EQ(labelAt(1, 1, 0), 9) << "labels stay";
    }
}

TEST_F(LabelingControllerTest, ClearBlanksTheCurrentFrameWithoutASnapshot) {
    open({8, 8, 1});
    labelBytes(*panel->labelMap(), 0).fill(6);
    // The tool is started so that an undo could be offered at all; the button stays disabled
    // because Clear stores nothing to go back to.
    panel->onStartLabeling();
    ui().pushButtonClear->click();
    EXPECT_EQ(labelAt(3, 3), 0);
    EXPECT_FALSE(ui().pushButtonUndo->isEnabled());
}

TEST_F(LabelingControllerTest, ExportSharesTheFramesOfTheOwnLabelMapOnce) {
    open({8, 8, 1}, 2);
    ui().pushButtonCopy->click();
    auto* exported = dynamic_cast<SharedImageSet*>(panel->exportedLabels());
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(algorithm->labels, exported);
    EXPECT_TRUE(algorithm->input().contains(exported));
    EXPECT_EQ(exported->modality(), Data::LABEL);
    ASSERT_EQ(exported->size(), 2);
    // The same frame objects are in both sets, so a stroke made after the export shows in the
    // exported data too.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exported->get(i), panel->labelMap()->get(i)) << "shared, not copied";
    EXPECT_EQ(scene.image->focusedIndex(), 0);

    ui().pushButtonCopy->click();
    EXPECT_EQ(panel->exportedLabels(), exported) << "a second export does nothing";

    open({8, 8, 1}, 1, true);
    ui().pushButtonCopy->click();
    EXPECT_EQ(panel->exportedLabels(), nullptr) << "a given label map is not exported";
    EXPECT_EQ(algorithm->labels, scene.labels.get());
}

TEST_F(LabelingControllerTest, LabelNamesChooseTheLabelAndAMissingNameFallsBack) {
    // The escapes are the UTF-8 bytes of a u with umlaut. The map sorts by name, so this entry
    // gets index 1 in the combo box.
    auto* names = new std::map<std::string, int>{{"Leber", 3}, {"M\xc3\xbcller", 7}};
    open({8, 8, 1}, 1, false, names);
    EXPECT_FALSE(ui().comboBoxLabel->isHidden());
    EXPECT_TRUE(ui().spinBoxLabel->isHidden());
    ASSERT_EQ(ui().comboBoxLabel->count(), 2);
    EXPECT_EQ(ui().comboBoxLabel->itemText(1), QString::fromUtf8("M\xc3\xbcller"));
    ui().comboBoxLabel->setCurrentIndex(1);
    EXPECT_EQ(panel->currentLabel(), 7) << "names that are not ASCII find their label too";
    panel->onStartLabeling();
    EXPECT_EQ(panel->manipulator()->label, 7);

    // An empty map is not the same as none: names are in use but there is nothing to choose, so
    // currentLabel() falls back to the spin box and warns.
    open({8, 8, 1}, 1, false, new std::map<std::string, int>());
    Log::ScopedCapture capture;
    EXPECT_EQ(panel->currentLabel(), 1) << "no name chosen: the spin box's label";
    EXPECT_TRUE(capture.contains("No label is named", Log::Warning));
    EXPECT_NO_THROW(panel->onStartLabeling());
}

TEST_F(LabelingControllerTest, TheToolShowsOnlyWhileItsDataIsSelected) {
    open({8, 8, 1});
    panel->onStartLabeling();
    auto other = SegTesting::makeImageAndLabels({8, 8, 1}, Eigen::Vector3d(1, 1, 1));
    panel->onSelectedDataChanged(DataList({other.image.get()}));
    EXPECT_FALSE(panel->indicator()->visible());
    EXPECT_FALSE(display.view2D(0)->glView()->hasObject(panel->renderer()));
    clickAt(*panel->views()[0], Event::LeftButton, world(4.5, 4.5));
    EXPECT_EQ(labelAt(4, 4), 0) << "a hidden indicator switches the tool off";
    // It is enough that the image is among the selected data; it need not be alone or first.
    panel->onSelectedDataChanged(DataList({other.image.get(), scene.image.get()}));
    EXPECT_TRUE(panel->indicator()->visible());
    EXPECT_TRUE(display.view2D(0)->glView()->hasObject(panel->renderer()));
}

TEST_F(LabelingControllerTest, StatisticsAndRefineWorkOnTheCurrentFrame) {
    open({32, 32, 1});
    auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(0));
    auto& labels = labelBytes(*panel->labelMap(), 0);
    // A bright square from 8 to 23 with soft edges; the label square is drawn two pixels larger.
    auto ramp = [](int v) { return 1.0 / (1.0 + std::exp(-(std::min(v - 7.5, 23.5 - v)) / 0.7)); };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            values.setValue(float(100.0 * ramp(x) * ramp(y)), x, y);
            // The label runs from 6 to 25 both ways, 20 x 20 = 400 pixels, which is 39.0625% of
            // the 1024 in the frame.
            labels.setValue(x >= 6 && x <= 25 && y >= 6 && y <= 25 ? 2 : 0, x, y);
        }
    scene.image->get(0)->setDirtyMem();
    panel->labelMap()->get(0)->setDirtyMem();

    Log::ScopedCapture capture;
    ui().pushButtonStatistics->click();
    EXPECT_TRUE(capture.contains("1 labels comprising 400 of 1024 pixels (39.0625%)", Log::Info));

    panel->onRefine();
    EXPECT_EQ(labelAt(15, 15), 2);
    EXPECT_EQ(labelAt(6, 15), 0) << "the edge moved onto the image's";
    // Row 25 is the outermost of the drawn square and lies two beyond the bright one, so refining
    // has to give it back to the background.
    EXPECT_EQ(labelAt(15, 25), 0);
    EXPECT_EQ(labelAt(10, 10), 2);
}
