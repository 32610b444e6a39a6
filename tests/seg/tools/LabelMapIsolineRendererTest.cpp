/*
 * These tests follow a label map's outlines from the creation of the algorithm to the pixels of a
 * display. The algorithm owns the renderer and takes its colours from the label component of the
 * map, adding one if there is none. The panel puts that renderer into the fitting views of its
 * display when init runs, which needs the display set beforehand, and takes it out again when it
 * closes. Several tests count pixels of an exact colour to see whether the outlines are really
 * drawn.
 */
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/gl/context/Context.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/IntAdjusterWidget.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "seg/tools/LabelMapIsolineRenderer.h"
#include "seg/tools/LabelMapIsolineRendererController.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

/// A single-frame 2D label map (spacing 1 mm, turned in the world) with a square of label 3 over
/// texels 6 to 17, shown in a display.
class LabelMapIsolineRendererTest : public SegGlTest {
protected:
    // The base class sets up first, as the scene and the display are used with its GL environment.
    // The square is 12 by 12 texels, with background left around it so that its outline closes
    // inside the image.
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({24, 24, 1}, {1.0, 1.0, 1.0}, 1);
        auto& values = static_cast<TypedImage<unsigned char>&>(*scene.labels->mem(0));
        for (int y = 6; y < 18; ++y)
            for (int x = 6; x < 18; ++x) values.setValue(3, x, y);
        scene.labels->get(0)->setDirtyMem();
        display.resize(600, 400);
    }

    std::unique_ptr<SharedImageSet> makeSet(int pixelType, int frames, int modality) {
        Testing::ImageSetOptions options;
        options.pixelType = pixelType;
        options.frames = frames;
        options.modality = modality;
        return Testing::makeImageSet(options);
    }

    // The result keeps the order of display.views(), which the comparison with an explicit list of
    // views relies on.
    std::vector<InteractiveView*> viewsHolding(GlObject const* object) {
        std::vector<InteractiveView*> views;
        for (InteractiveView* view : display.views())
            if (view->glView()->hasObject(object)) views.push_back(view);
        return views;
    }

    /// Pixels of the 2D view drawn in this colour.
    int pixelsOf(Eigen::Vector3i const& color) {
        // The comparison is exact, so pixels blended with what lies behind the outline are not
        // counted. Tests therefore compare counts with wide limits and not with an exact number.
        QImage const picture = display.view2D(0)->renderImage();
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                QRgb const rgb = picture.pixel(x, y);
                count += Eigen::Vector3i(qRed(rgb), qGreen(rgb), qBlue(rgb)) == color;
            }
        return count;
    }

    // Declared before the display, so the images outlive the views that show them when the fixture
    // is destroyed.
    ImageAndLabels scene;
    DisplayWidgetMulti display;
};

}  // namespace

TEST_F(LabelMapIsolineRendererTest, OnlyOneSingleFrameUnsignedByteLabelMapIsAccepted) {
    auto good = makeSet(UnsignedByte, 1, Data::LABEL);
    auto twoFrames = makeSet(UnsignedByte, 2, Data::LABEL);
    auto wide = makeSet(UnsignedShort, 1, Data::LABEL);
    auto intensities = makeSet(UnsignedByte, 1, 0);
    auto other = makeSet(UnsignedByte, 1, Data::LABEL);
    struct Case {
        char const* what;
        DataList data;
        bool accepted;
    };
    // Each refused case breaks one condition of the accepted one: the frame count, the pixel type,
    // the modality or the number of items.
    for (Case const& c : {Case{"one label map", DataList({good.get()}), true},
                          Case{"two frames", DataList({twoFrames.get()}), false},
                          Case{"16-bit", DataList({wide.get()}), false},
                          Case{"intensity image", DataList({intensities.get()}), false},
                          Case{"two items", DataList({good.get(), other.get()}), false},
                          Case{"nothing", DataList(), false}}) {
        SCOPED_TRACE(c.what);
        // With a null target the call just answers whether the data fits; with a pointer it also
        // creates the algorithm when it does.
        EXPECT_EQ(LabelMapIsolineRenderer::createCompatible(c.data, nullptr), c.accepted);
        Algorithm* created = nullptr;
        EXPECT_EQ(LabelMapIsolineRenderer::createCompatible(c.data, &created), c.accepted);
        EXPECT_EQ(created != nullptr, c.accepted);
        // The caller owns the created algorithm. For refused data the pointer is still null, and
        // deleting null does nothing.
        delete created;
    }
    EXPECT_EQ(good->components().get<LabelDataComponent>() != nullptr, true) << "the created one added it";
    // `other` took part in the refused pair alone, so no algorithm was ever made for it.
    EXPECT_EQ(other->components().get<LabelDataComponent>(), nullptr) << "only answering creates nothing";
}

TEST_F(LabelMapIsolineRendererTest, TheFactoriesMakeTheAlgorithmAndItsPanel) {
    SegAlgorithmFactory factory;
    DataList const data({scene.labels.get()});
    std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm("Seg.LabelMapIsolineRenderer", data);
    ASSERT_NE(dynamic_cast<LabelMapIsolineRenderer*>(algorithm.get()), nullptr);
    EXPECT_EQ(algorithm->factoryInfo().id, "Seg.LabelMapIsolineRenderer");
    EXPECT_EQ(algorithm->factoryInfo().name, "Show Label Map as Isolines");
    EXPECT_TRUE(algorithm->factoryInfo().data.contains(scene.labels.get()));
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), -1) << "nothing to compute";

    SegAlgorithmControllerFactory controllers;
    // The factory hands over a raw pointer that the caller owns. The panel is declared after the
    // algorithm, so it is destroyed before the algorithm it refers to.
    std::unique_ptr<AlgorithmController> panel(controllers.create(algorithm.get()));
    EXPECT_NE(dynamic_cast<LabelMapIsolineRendererController*>(panel.get()), nullptr);
}

TEST_F(LabelMapIsolineRendererTest, OutlinesTakeTheLabelColoursOfTheComponent) {
    ASSERT_EQ(scene.labels->components().get<LabelDataComponent>(), nullptr);
    LabelMapIsolineRenderer algorithm(*scene.labels);
    auto* component = scene.labels->components().get<LabelDataComponent>();
    ASSERT_NE(component, nullptr) << "a component is added to follow";
    EXPECT_EQ(algorithm.renderer().labelMap(), scene.labels->get(0));
    std::vector<Eigen::Vector4f> colors = algorithm.renderer().colors();
    // This table is indexed by the label value itself: label 3 is entry 3, and entry 0 exists but
    // stays fully transparent.
    ASSERT_EQ(colors.size(), 256u);
    EXPECT_EQ(colors[0], Eigen::Vector4f::Zero()) << "label 0 never gets an outline";
    Eigen::Vector4d const defaultColor = LabelDataComponent::defaultLabelConfig(3).color;
    EXPECT_TRUE(colors[3].isApprox(defaultColor.cast<float>()));

    // The change is made on the component alone. That the renderer's colours follow shows that the
    // algorithm listens to it. The values 0 and 1 convert to float exactly, so they can be
    // compared for equality.
    component->setLabelColor(3, Eigen::Vector4d(0.0, 1.0, 0.0, 1.0));
    colors = algorithm.renderer().colors();
    EXPECT_EQ(colors[3], Eigen::Vector4f(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(colors[0], Eigen::Vector4f::Zero());
}

// The command line makes no GL context for a run that only draws: made with none current, the
// display logs no error and keeps the map's colours, which its outlines take once a view draws them.
TEST_F(LabelMapIsolineRendererTest, MadeWithoutACurrentContextItLogsNoErrorAndDrawsLater) {
    display.setVisibleData(DataList({scene.labels.get()}));
    for (InteractiveView* view : display.views()) view->syncViewport();
    Eigen::Vector4d const green(0.0, 1.0, 0.0, 1.0);
    std::unique_ptr<LabelMapIsolineRenderer> algorithm;
    {
        // The display was filled while a context was current; from here on the algorithm is made
        // and coloured with none, until makeCurrent below.
        GL::Context::global()->doneCurrent();
        ASSERT_EQ(GL::Context::currentQContext(), nullptr);
        Log::ScopedCapture capture;
        algorithm = std::make_unique<LabelMapIsolineRenderer>(*scene.labels);
        scene.labels->components().get<LabelDataComponent>()->setLabelColor(3, green);
        // The colours are copied before the context returns, so they must come from memory and not
        // from a texture. They are checked afterwards, so that a failed check does not leave the
        // test without a context.
        std::vector<Eigen::Vector4f> const colors = algorithm->renderer().colors();
        ASSERT_TRUE(GL::Context::global()->makeCurrent());
        // The empty text matches every message, so this counts all errors logged since the capture
        // began.
        EXPECT_EQ(capture.count("", Log::Error), 0) << "no GL object is made without a context";
        ASSERT_EQ(colors.size(), 256u);
        EXPECT_EQ(colors[3], green.cast<float>());
    }
    LabelMapIsolineRendererController panel(algorithm.get());
    panel.setDisplayWidget(&display);
    panel.init();
    EXPECT_GT(pixelsOf(Eigen::Vector3i(0, 255, 0)), 0) << "the outline of label 3, in its colour";
    EXPECT_EQ(algorithm->renderer().colors()[3], green.cast<float>()) << "read back from the texture";
}

TEST_F(LabelMapIsolineRendererTest, ThePanelShowsTheOutlinesAndChangesTheLineThickness) {
    display.setVisibleData(DataList({scene.labels.get()}));
    // The third slice view gets no data, so it must be missing from the views that receive the
    // renderer.
    display.viewSlice(2)->setVisibleData(DataList());
    for (InteractiveView* view : display.views()) view->syncViewport();
    LabelMapIsolineRenderer algorithm(*scene.labels);
    scene.labels->components().get<LabelDataComponent>()->setLabelColor(3,
                                                                        Eigen::Vector4d(0.0, 1.0, 0.0, 1.0));
    // Set before the panel exists, to show that the adjuster starts from the renderer's value: 2.7
    // is shown as the whole number 2.
    algorithm.renderer().setThicknessPx(2.7);
    {
        LabelMapIsolineRendererController panel(&algorithm);
        EXPECT_EQ(panel.layout(), nullptr) << "nothing is built before init";
        panel.setDisplayWidget(&display);
        panel.init();
        EXPECT_EQ(
            viewsHolding(&algorithm.renderer()),
            (std::vector<InteractiveView*>{display.view2D(0), display.viewSlice(0), display.viewSlice(1)}))
            << "the 2D and slice views that show the label map";

        IntAdjusterWidget* thickness = panel.thicknessAdjuster();
        ASSERT_NE(thickness, nullptr);
        auto* grid = dynamic_cast<QGridLayout*>(panel.layout());
        ASSERT_NE(grid, nullptr);
        auto* label = dynamic_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), "Line thickness: ");
        EXPECT_EQ(grid->itemAtPosition(1, 1)->widget(), thickness);
        EXPECT_EQ(thickness->value(), 2) << "2.7 shows truncated";
        EXPECT_EQ(thickness->minimum(), 1);
        EXPECT_EQ(thickness->maximum(), 6);
        EXPECT_EQ(thickness->spinBox()->suffix(), "px");

        Eigen::Vector3i const green(0, 255, 0);
        thickness->setValue(1);
        int const thin = pixelsOf(green);
        thickness->setValue(5);
        EXPECT_EQ(algorithm.renderer().thicknessPx(), 5.0);
        int const thick = pixelsOf(green);
        EXPECT_GT(thin, 0);
        // A line five times as wide should cover about five times the pixels. The limit of 3
        // leaves room for corners and for blended edge pixels that are not counted.
        EXPECT_GT(thick, 3 * thin) << "the outline is drawn five times as wide";
        // The adjuster ends at 6, so 9 is held there before it reaches the renderer.
        thickness->setValue(9);
        EXPECT_EQ(algorithm.renderer().thicknessPx(), 6.0);
    }
    EXPECT_TRUE(viewsHolding(&algorithm.renderer()).empty()) << "closing the panel takes the outlines out";
}

TEST_F(LabelMapIsolineRendererTest, WithoutADisplayThePanelStaysEmpty) {
    LabelMapIsolineRenderer algorithm(*scene.labels);
    LabelMapIsolineRendererController panel(&algorithm);
    // Without a display init returns with nothing built, so a caller has to expect a null
    // adjuster.
    panel.init();
    EXPECT_EQ(panel.layout(), nullptr);
    EXPECT_EQ(panel.thicknessAdjuster(), nullptr);
}

TEST_F(LabelMapIsolineRendererTest, TheRendererLeavesTheViewsWhenItsAlgorithmGoes) {
    display.setVisibleData(DataList({scene.labels.get()}));
    auto algorithm = std::make_unique<LabelMapIsolineRenderer>(*scene.labels);
    auto panel = std::make_unique<LabelMapIsolineRendererController>(algorithm.get());
    panel->setDisplayWidget(&display);
    panel->init();
    // The address is taken now, because the algorithm cannot be asked for its renderer after the
    // reset.
    GlObject const* renderer = &algorithm->renderer();
    ASSERT_FALSE(viewsHolding(renderer).empty());
    // The algorithm goes first, while the panel no longer looks after the views.
    panel->setDisplayWidget(nullptr);
    // With the panel detached, the views can be cleared by nothing but the end of the algorithm
    // and its renderer. The panel is then destroyed last, when its algorithm is already gone, and
    // has to cope with that.
    algorithm.reset();
    EXPECT_TRUE(viewsHolding(renderer).empty());
    panel.reset();
}
