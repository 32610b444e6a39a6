/*
 * Checks the brush tool against a display: which data it accepts, what switching it on and off
 * does to the views, and how undo brings back earlier label values. The tests share an image with
 * its label map, built afresh in SetUp. Where a display is needed it is declared before the tool,
 * so the tool is destroyed first and can still take its objects out of living views. A stroke is
 * imitated by changing the labels, in memory or through the painter on the GPU, and then emitting
 * strokeFinished, after which one undo step is expected.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "SegToolsTestSupport.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/TemporaryFolder.h"
#include "seg/tools/Brush.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/LabelPainter.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

// Holds two image and label map pairs. They differ in depth, 6 slices against 5, so the second
// pair supplies sets that do not belong to the first.
class BrushToolTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({16, 12, 6}, {1.0, 1.0, 2.0}, 1);
        other = makeImageAndLabels({16, 12, 5}, {1.0, 1.0, 2.0}, 1);
    }

    /// How many views of the display carry the brush's view object.
    int viewsWithBrush(DisplayWidgetMulti const& display, Seg::BrushTool const& tool) const {
        // The brush is null while the tool is off, so the test for it comes before the dereference
        // and the count is then 0. Occurrences are summed, so a brush added twice to one view
        // would show up as a count that is too high.
        int count = 0;
        for (InteractiveView* view : display.views())
            for (GUI::ViewObject* object : view->viewObjects())
                count += tool.brush() && object == tool.brush()->viewObject() ? 1 : 0;
        return count;
    }

    ImageAndLabels scene;
    ImageAndLabels other;
};

}  // namespace

TEST_F(BrushToolTest, WorksOnOneImageWithALabelMapOfIt) {
    Seg::BrushTool tool;
    EXPECT_EQ(tool.name(), "Brush");
    SharedImageSet* image = scene.image.get();
    SharedImageSet* labels = scene.labels.get();
    // Each row pairs a selection with the expected answer. The order of the two sets must not
    // matter, while a missing, doubled, foreign or additional set must make the selection
    // unusable.
    struct Case {
        char const* what;
        DataList data;
        bool compatible;
    } const cases[] = {
        {"image and label map", DataList({image, labels}), true},
        {"label map first", DataList({labels, image}), true},
        {"image alone", DataList({image}), false},
        {"label map alone", DataList({labels}), false},
        {"two images", DataList({image, other.image.get()}), false},
        {"two label maps", DataList({labels, other.labels.get()}), false},
        {"a label map of another image", DataList({image, other.labels.get()}), false},
        {"a third set", DataList({image, labels, other.image.get()}), false},
        {"nothing", DataList(), false},
    };
    for (Case const& c : cases) EXPECT_EQ(tool.isCompatible(c.data), c.compatible) << c.what;
}

TEST_F(BrushToolTest, SwitchedOnItPaintsInTheSliceViewsOfItsImage) {
    // Declared before the tools, so it outlives them and their destructors still find its views.
    DisplayWidgetMulti display;
    display.setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    Seg::BrushTool tool;
    // A refused activation must leave nothing behind: the tool stays off and no view gets a brush.
    EXPECT_FALSE(tool.activate(DataList({scene.image.get()}), display));
    EXPECT_FALSE(tool.isActive());
    EXPECT_EQ(viewsWithBrush(display, tool), 0);

    // The label map comes first here, so the checks below also show that the tool tells the two
    // sets apart by kind and not by position.
    ASSERT_TRUE(tool.activate(DataList({scene.labels.get(), scene.image.get()}), display));
    EXPECT_TRUE(tool.isActive());
    ASSERT_NE(tool.brush(), nullptr);
    ASSERT_NE(tool.painter(), nullptr);
    EXPECT_EQ(tool.painter()->inputImage(), scene.image.get());
    EXPECT_EQ(tool.painter()->labelMap(), scene.labels.get());
    EXPECT_TRUE(tool.brush()->isEnabled());
    EXPECT_TRUE(tool.brush()->paintIn2D()) << "strokes keep to the slice they are drawn in";
    // The 2D view and the three slice views; the 3D view takes no strokes.
    EXPECT_EQ(viewsWithBrush(display, tool), 4);
    EXPECT_FALSE(tool.activate(DataList({scene.image.get(), scene.labels.get()}), display)) << "already on";

    tool.deactivate();
    EXPECT_FALSE(tool.isActive());
    EXPECT_EQ(tool.brush(), nullptr);
    EXPECT_EQ(tool.painter(), nullptr);
    // Stricter than counting the brush: the views must hold no view objects whatsoever.
    for (InteractiveView* view : display.views()) EXPECT_TRUE(view->viewObjects().empty());
    // Switching off a tool that is already off must do no harm.
    tool.deactivate();

    // Destroyed while on, it leaves the views as well.
    {
        // Leaves the scope while still active, so the destructor alone has to clear the views. An
        // ASSERT is used because a failed activation would make the check after the scope pass
        // without proving anything.
        Seg::BrushTool onWhenDestroyed;
        ASSERT_TRUE(onWhenDestroyed.activate(DataList({scene.image.get(), scene.labels.get()}), display));
    }
    for (InteractiveView* view : display.views()) EXPECT_TRUE(view->viewObjects().empty());
}

TEST_F(BrushToolTest, UndoTakesBackFinishedStrokesInMemoryWhenNoUndoFolderCanBeMade) {
    Testing::TemporaryFolder temporary("brush-undo");
    // A file where the folder should go: the history stays in memory.
    std::string const blocked = temporary.path("file");
    // Opening for writing creates an empty file, and closing it at once leaves it in place, so no
    // folder of that name can be created.
    std::fclose(std::fopen(blocked.c_str(), "w"));
    DisplayWidgetMulti display;
    display.setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    // The path is captured by reference, which works because the string is declared before the
    // tool and outlives it.
    Seg::BrushTool tool([&blocked] { return blocked; });
    EXPECT_FALSE(tool.undo()) << "off";
    ASSERT_TRUE(tool.activate(DataList({scene.image.get(), scene.labels.get()}), display));
    EXPECT_FALSE(tool.undo()) << "no stroke yet";

    // Copies the label values out of the frame, so that a stored state does not change when the
    // frame is later painted or undone.
    auto labelValues = [&] {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(0));
        return std::vector<unsigned char>(frame.pointer(), frame.pointer() + frame.elementCount());
    };
    // Entry 0 is the state before the first stroke and entry n the state after stroke n.
    std::vector<std::vector<unsigned char>> states{labelValues()};
    // Two strokes as the brush reports them: the label map changed, then the stroke ended.
    for (unsigned char label : {3, 4}) {
        // Label 3 fills elements 30 to 37 and label 4 elements 40 to 47. The ranges do not
        // overlap, so each stroke gives a state of its own.
        auto& frame = dynamic_cast<TypedImage<unsigned char>&>(*scene.labels->mem(0));
        std::fill(frame.pointer() + label * 10, frame.pointer() + label * 10 + 8, label);
        scene.labels->get(0)->setDirtyMem();
        tool.brush()->strokeFinished.emitSignal();
        states.push_back(labelValues());
    }
    // If a stroke had changed nothing, the comparisons after undo would hold even for an undo that
    // does nothing.
    ASSERT_NE(states[1], states[0]);
    ASSERT_NE(states[2], states[1]);
    // Steps come back newest first: from state 2 to 1, then to 0. The third call finds no step,
    // returns false and must leave the labels alone.
    EXPECT_TRUE(tool.undo());
    EXPECT_EQ(labelValues(), states[1]);
    EXPECT_TRUE(tool.undo());
    EXPECT_EQ(labelValues(), states[0]);
    EXPECT_FALSE(tool.undo());
    EXPECT_EQ(labelValues(), states[0]);
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{"file"}) << "no undo files were written";
}

TEST_F(BrushToolTest, AnUndoneStrokeStaysUndoneWhenTheNextStrokeIsPaintedOnTheGpu) {
    // The strokes are painted on the GPU copy; the undo writes the processor copy, which must
    // then count as the newer one, or the next stroke paints over the old GPU copy and brings the
    // undone stroke back.
    DisplayWidgetMulti display;
    display.setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    Seg::BrushTool tool;
    ASSERT_TRUE(tool.activate(DataList({scene.image.get(), scene.labels.get()}), display));
    Seg::LabelPainter& painter = *tool.painter();
    painter.setRadiusPixels(1.5f);
    // Start and end are the same point, so the stroke is a single dot. The isGlNewer check makes
    // sure the stroke really went to the GPU copy, without which the test would miss its subject.
    // An ASSERT in here ends just the lambda, not the test.
    auto paintDot = [&](int label, Eigen::Vector3d const& texel) {
        painter.setLabel(label);
        Eigen::Vector3d const point = worldAt(*scene.image, texel);
        ASSERT_TRUE(painter.paint(point, point, false, false));
        ASSERT_TRUE(scene.labels->get(0)->isGlNewer());
        tool.brush()->strokeFinished.emitSignal();
    };
    auto labelAt = [&](int x, int y, int z) { return int(labelsOf(*scene.labels).value(x, y, z)); };
    // Coordinates ending in .5 are texel centres here: (4.5, 4.5, 2.5) is the middle of texel (4,
    // 4, 2), which is then read back.
    paintDot(3, {4.5, 4.5, 2.5});
    ASSERT_EQ(labelAt(4, 4, 2), 3);
    ASSERT_TRUE(tool.undo());
    EXPECT_EQ(labelAt(4, 4, 2), 0);
    // The second dot lies in the same slice, 8 texels further in x and 4 in y. With a radius of
    // 1.5 it cannot touch texel (4, 4, 2), so a label found there could only come from the undone
    // stroke.
    paintDot(5, {12.5, 8.5, 2.5});
    EXPECT_EQ(labelAt(12, 8, 2), 5);
    EXPECT_EQ(labelAt(4, 4, 2), 0) << "the undone stroke came back with the next one";
}
