#include "SegToolsTestSupport.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/Brush.h"
#include "seg/tools/BrushTool.h"
#include "seg/tools/LabelPainter.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

class BrushToolTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({16, 12, 6}, {1.0, 1.0, 2.0}, 1);
        other = makeImageAndLabels({16, 12, 5}, {1.0, 1.0, 2.0}, 1);
    }

    /// How many views of the display carry the brush's view object.
    int viewsWithBrush(DisplayWidgetMulti const& display, Seg::BrushTool const& tool) const {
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
    DisplayWidgetMulti display;
    display.setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    Seg::BrushTool tool;
    EXPECT_FALSE(tool.activate(DataList({scene.image.get()}), display));
    EXPECT_FALSE(tool.isActive());
    EXPECT_EQ(viewsWithBrush(display, tool), 0);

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
    for (InteractiveView* view : display.views()) EXPECT_TRUE(view->viewObjects().empty());
    tool.deactivate();

    // Destroyed while on, it leaves the views as well.
    {
        Seg::BrushTool onWhenDestroyed;
        ASSERT_TRUE(onWhenDestroyed.activate(DataList({scene.image.get(), scene.labels.get()}), display));
    }
    for (InteractiveView* view : display.views()) EXPECT_TRUE(view->viewObjects().empty());
}
