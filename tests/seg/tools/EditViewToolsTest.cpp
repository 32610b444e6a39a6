// The threshold and lasso view tools in a display: what they place in the views while on, and that
// switching off (or destruction) leaves the views as they were.
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "SegToolsTestSupport.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/FreeformSelector.h"
#include "seg/tools/LassoViewTool.h"
#include "seg/tools/ThresholdOverlay.h"
#include "seg/tools/ThresholdTool.h"
#include "seg/tools/ThresholdViewTool.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

// Gives each test a fresh display showing an image with its label map, and helpers that look for a
// tool's objects in the views. The display is declared after the images, so it is destroyed before
// the data it shows.
class EditViewToolsTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({16, 12, 6}, {1.0, 1.0, 2.0}, 1);
        // Built here and not as a plain member, so that it comes into being after the base class
        // has done its own SetUp.
        display = std::make_unique<DisplayWidgetMulti>();
        display->setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    }

    /// How many views hold the GL object, and how many the interactive object.
    std::pair<int, int> viewsHolding(GlObject const* object, InteractiveObject const* interactive) const {
        // Occurrences are summed over the views, so a total equal to the number of views stands
        // for one in each as long as none is added twice. Passing null for one of the two leaves
        // that half of the result without meaning.
        int objects = 0, interactives = 0;
        for (InteractiveView* view : display->allViews()) {
            for (GlObject* held : view->glView()->objects()) objects += held == object ? 1 : 0;
            for (InteractiveObject* held : view->interactions()) interactives += held == interactive ? 1 : 0;
        }
        return {objects, interactives};
    }

    /// Whether the views hold exactly what they held before a tool came.
    bool viewsUnchanged(std::vector<std::vector<GlObject*>> const& before) const {
        // Object lists are compared by pointer and in order, with the snapshot matched to the
        // views by index, so the display must keep the same views in between. Interactive objects
        // are not part of the snapshot; the views are expected to have none.
        std::vector<InteractiveView*> const views = display->allViews();
        for (std::size_t i = 0; i < views.size(); ++i)
            if (views[i]->glView()->objects() != before[i] || !views[i]->interactions().empty()) return false;
        return true;
    }

    // Takes the snapshot that viewsUnchanged compares with. It has to be taken before a tool is
    // switched on.
    std::vector<std::vector<GlObject*>> viewObjects() const {
        std::vector<std::vector<GlObject*>> objects;
        for (InteractiveView* view : display->allViews()) objects.push_back(view->glView()->objects());
        return objects;
    }

    ImageAndLabels scene;
    std::unique_ptr<DisplayWidgetMulti> display;
};

}  // namespace

TEST_F(EditViewToolsTest, TheThresholdShowsItsPreviewAndPanelWhileOn) {
    // The views may already hold objects that draw the data, so the test compares with this state
    // and does not expect empty lists.
    std::vector<std::vector<GlObject*>> const before = viewObjects();
    Seg::ThresholdViewTool tool;
    EXPECT_EQ(tool.name(), "Threshold");
    EXPECT_FALSE(tool.isCompatible(DataList({scene.image.get()})));
    // A label map without its image is refused. Had this call switched the tool on, the next
    // activation would not start from a tool that is off.
    EXPECT_FALSE(tool.activate(DataList({scene.labels.get()}), *display));
    // The label map is given first, and the two checks on the threshold show that image and label
    // map still end up in their proper roles.
    ASSERT_TRUE(tool.activate(DataList({scene.labels.get(), scene.image.get()}), *display));
    ASSERT_NE(tool.threshold(), nullptr);
    EXPECT_EQ(tool.threshold()->image(), scene.image.get());
    EXPECT_EQ(tool.threshold()->labelMap(), scene.labels.get());
    // The 2D view and the three slice views show the preview.
    EXPECT_EQ(viewsHolding(tool.threshold()->overlay(), nullptr).first, 4);
    ASSERT_NE(tool.panel(), nullptr);
    EXPECT_TRUE(tool.panel()->isVisible()) << "without a main window the panel is a window of its own";

    tool.deactivate();
    EXPECT_FALSE(tool.isActive());
    EXPECT_EQ(tool.panel(), nullptr);
    EXPECT_TRUE(viewsUnchanged(before));
    {
        // Destroyed while on, so the destructor has to restore the views without a call to
        // deactivate.
        Seg::ThresholdViewTool onWhenDestroyed;
        ASSERT_TRUE(onWhenDestroyed.activate(DataList({scene.image.get(), scene.labels.get()}), *display));
    }
    EXPECT_TRUE(viewsUnchanged(before));
}

TEST_F(EditViewToolsTest, TheLassoIsInEveryViewWhileOn) {
    std::vector<std::vector<GlObject*>> const before = viewObjects();
    Seg::LassoViewTool tool;
    EXPECT_EQ(tool.name(), "Lasso");
    EXPECT_FALSE(tool.isCompatible(DataList({scene.image.get()})));
    ASSERT_TRUE(tool.activate(DataList({scene.image.get(), scene.labels.get()}), *display));
    ASSERT_NE(tool.selector(), nullptr);
    EXPECT_EQ(tool.selector()->imageToBeSelected(), scene.image.get());
    // Taken from the display and not written as a number, because the lasso goes into the 3D view
    // too, unlike the threshold preview with its fixed count of 4.
    int const views = int(display->allViews().size());
    // The outline is what gets drawn and the interactive object is what receives the mouse, so
    // both have to be present in each view.
    EXPECT_EQ(viewsHolding(&tool.selector()->outline(), tool.selector()->interactiveObject()),
              std::make_pair(views, views));

    tool.deactivate();
    // The selector goes away with the deactivation, so pointers fetched from the tool earlier must
    // not be used after it.
    EXPECT_EQ(tool.selector(), nullptr);
    EXPECT_TRUE(viewsUnchanged(before));
    {
        Seg::LassoViewTool onWhenDestroyed;
        ASSERT_TRUE(onWhenDestroyed.activate(DataList({scene.image.get(), scene.labels.get()}), *display));
    }
    EXPECT_TRUE(viewsUnchanged(before));
}
