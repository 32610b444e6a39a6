/*
 * Drives the interactive segmentation panel inside a real host window, from menu entry to exported
 * data, and checks what reaches the data model, the annotation list and the list of opened
 * algorithms. The fixture registers the factories, builds the window and adds a two-tone image;
 * each test then opens the panel through the menu and calls its slots directly. Opening also
 * snapshots the window's record of opened algorithms, which later checks use as a baseline. Label
 * map and volume mesh exports hand the algorithm over through the event loop, so tests compare
 * that record before and after pumping events.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlPointBasedAnnotation.h"
#include "host/gui/drawables/GlPolyLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/ImageBuilders.h"
#include "labeling/InteractiveSegmentationAlgorithm.h"
#include "labeling/InteractiveSegmentationController.h"
#include "labeling/InteractiveSegmentationWatershedAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "tests/seg/tools/SegToolsTestSupport.h"
#include "ui_InteractiveSegmentationController.h"

using namespace Kalvenor;

namespace {

/// The host window, recording every algorithm it is asked to take.
class RecordingWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // The pointer is recorded before forwarding, so a request counts even if the base class
    // returns no controller.
    AlgorithmController* openAlgorithm(Algorithm* algorithm, bool floating = false) override {
        opened.push_back(algorithm);
        return MainWindow::openAlgorithm(algorithm, floating);
    }
    // Non-owning pointers in call order. An entry may outlive its algorithm once a panel is
    // closed, so compare these and do not dereference them.
    std::vector<Algorithm*> opened;
};

/// The host application with the plug-in's factories and a 2D image of two frames (identity pose,
/// 1 mm pixels) in its data model.
class InteractiveSegmentationInWindowTest : public SegTesting::SegGlTest {
protected:
    void SetUp() override {
        SegTesting::SegGlTest::SetUp();
        // A failure reported by the scripted dialogs becomes a failure of the running test instead
        // of passing silently.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        // The second argument is the owner key. TearDown passes the same string to removeOwner, so
        // the two must change together or the factory stays registered for later tests.
        FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(),
                                          "InteractiveSegmentationInWindowTest");
        // The window is handed the address of the fixture's controllers member, so that member has
        // to stay alive as long as the window does.
        window =
            std::make_unique<RecordingWindow>(std::vector<AlgorithmControllerFactory const*>{&controllers});
        Testing::ImageSetOptions options;
        options.dims = {64, 48, 1};
        options.frames = 2;
        options.identityMatrix = true;
        options.spacing = Eigen::Vector3d(1, 1, 1);
        auto set = Testing::makeImageSet(options);
        // Both frames get the same sharp edge: columns 0 to 31 hold 10 and columns 32 to 63 hold
        // 200. The seeds and the expected labels in the tests rely on this split.
        for (int frame = 0; frame < 2; ++frame) {
            auto& values = static_cast<TypedImage<float>&>(*set->mem(frame));
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) values.setValue(x < 32 ? 10.0f : 200.0f, x, y, 0);
            set->get(frame)->setDirtyMem();
        }
        // Ownership moves to the window with the set; image is only a borrowed pointer and dangles
        // once TearDown resets the window.
        image = static_cast<SharedImageSet*>(window->addData(std::move(set), "image"));
        window->rebuildAlgorithmMenu();
    }

    // The window goes first, while the factories it was built with are still registered and the
    // base fixture is still set up.
    void TearDown() override {
        window.reset();
        FactoryRegistry::get().removeOwner("InteractiveSegmentationInWindowTest");
        SegTesting::SegGlTest::TearDown();
    }

    // Returns the panel found under the window, or null if the action is missing or no panel
    // appeared. The search takes the first match, so a test that opens a second panel closes the
    // first one beforehand.
    InteractiveSegmentationController* openFromMenu(std::string const& id) {
        QAction* action = window->algorithmAction(id);
        EXPECT_NE(action, nullptr) << id;
        // EXPECT_NE records the failure but carries on, so this return prevents a null dereference
        // below.
        if (!action) return nullptr;
        EXPECT_TRUE(action->isEnabled()) << id;
        action->trigger();
        auto* panel = window->findChild<InteractiveSegmentationController*>();
        // Taken after the trigger, so the baseline already contains whatever opening the panel
        // recorded. Later differences come from the exports alone.
        opened = window->opened;
        return panel;
    }

    // The cast is unchecked: pass only sets with unsigned char pixels, such as label maps, never
    // the float image of the fixture.
    TypedImage<unsigned char>& frame(SharedImageSet& set, int index) {
        return static_cast<TypedImage<unsigned char>&>(*set.mem(index));
    }

    /// Inside seeds in the dark left half, outside seeds in the bright right half.
    void paintSeeds(InteractiveSegmentationController& panel) {
        // Two vertical strokes cover rows 10 to 39, at column 10 with the object label and at
        // column 55 with the next one. With object label 1 the strokes hold 1 and 2.
        TypedImage<unsigned char>& seeds = static_cast<TypedImage<unsigned char>&>(*panel.seedFrame()->mem());
        int const object = panel.objectLabel();
        for (int y = 10; y < 40; ++y) {
            seeds.setValue((unsigned char)object, 10, y, 0);
            seeds.setValue((unsigned char)(object + 1), 55, y, 0);
        }
        panel.seedFrame()->setDirtyMem();
    }

    // With 1 mm pixels, distances between converted points equal pixel distances: x from 10 to 50
    // spans 40 mm.
    Eigen::Vector3d world(double x, double y) const {
        return image->get(-1)->pixelToWorld(Eigen::Vector3d(x, y, 0));
    }

    GUI::ScriptedDialogs dialogs;
    SegAlgorithmControllerFactory controllers;
    // Declared after controllers and therefore destroyed before it, which keeps the factory
    // pointer valid even if TearDown did not run.
    std::unique_ptr<RecordingWindow> window;
    SharedImageSet* image = nullptr;
    std::vector<Algorithm*> opened;
};

}  // namespace

TEST_F(InteractiveSegmentationInWindowTest, BothMenuEntriesOpenThePanel) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(dynamic_cast<InteractiveSegmentationAlgorithm*>(panel->algorithm()), nullptr);
    // isHidden reports explicit hiding of the widget itself, whereas isVisible would also be false
    // whenever a parent window is not shown.
    EXPECT_FALSE(panel->form()->SegmentationParametersWidget->isHidden());
    // Closing here makes the next lookup by openFromMenu find the watershed panel rather than this
    // one.
    ASSERT_TRUE(window->closeAlgorithm(panel));

    panel = openFromMenu("Seg.InteractiveSegmentationWatershed");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(panel->algorithm()), nullptr);
    EXPECT_TRUE(panel->form()->SegmentationParametersWidget->isHidden());
    paintSeeds(*panel);
    panel->onRunSeg();
    EXPECT_EQ(panel->segmentationAlgorithm()->status(), 0);
    EXPECT_FALSE(panel->form()->pushButtonAccept->isHidden());
}

TEST_F(InteractiveSegmentationInWindowTest, ADrawnContourBecomesSeedsWithAFifthOfItsShorterSide) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    panel->onDrawContour();
    InteractiveObject* annotation = panel->contourAnnotation();
    ASSERT_NE(annotation, nullptr);
    auto* line = dynamic_cast<GlPolyLine*>(annotation->object());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name(), "Contour");
    EXPECT_EQ(window->annotationModel().dataOf(annotation), image);
    EXPECT_TRUE(panel->form()->pushButtonConvertContour->isEnabled());
    // 40 x 20 mm: the band is 4 mm wide.
    line->setPoints({world(10, 14), world(50, 14), world(50, 34), world(10, 34), world(10, 14)});
    // Copied before the conversion, which removes the annotation that line belongs to; line must
    // not be used after that call.
    std::vector<Eigen::Vector3d> const points = line->points();
    panel->onConvertContour();
    EXPECT_EQ(panel->contourAnnotation(), nullptr);
    EXPECT_EQ(window->annotationModel().size(), 0);
    EXPECT_FALSE(panel->form()->pushButtonConvertContour->isEnabled());

    // A reference to the live seed image, which the lambda below overwrites. The converted vector
    // is a separate copy and keeps the panel's own result for comparison.
    MemImage const& seeds = *panel->seedFrame()->mem();
    std::vector<unsigned char> const converted(
        static_cast<unsigned char const*>(seeds.data()),
        static_cast<unsigned char const*>(seeds.data()) + seeds.elementCount());
    EXPECT_GT(std::count(converted.begin(), converted.end(), 1), 0);
    EXPECT_GT(std::count(converted.begin(), converted.end(), 2), 0);
    // The same conversion with a 4 mm band gives the same seeds; a 6 mm band does not.
    auto const convertWith = [&](double band) {
        // Clearing first keeps seeds of the previous run from mixing into this one. The element
        // count serves as a byte count because each label takes one byte.
        std::memset(panel->seedFrame()->mem()->data(), 0, seeds.elementCount());
        panel->segmentationAlgorithm()->convertContourToLabels2D(points, panel->seedFrame(), band);
        return std::vector<unsigned char>(
            static_cast<unsigned char const*>(seeds.data()),
            static_cast<unsigned char const*>(seeds.data()) + seeds.elementCount());
    };
    EXPECT_EQ(convertWith(4.0), converted);
    // Guards the equality above: if the band width had no effect on the seeds, 4 mm would match
    // for the wrong reason.
    EXPECT_NE(convertWith(6.0), converted);
}

TEST_F(InteractiveSegmentationInWindowTest, ExportedLabelsDropTheContourMarkerInEveryFrame) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    SharedImageSet& labels = *panel->labelMap();
    ASSERT_EQ(labels.size(), 2);
    for (int f = 0; f < 2; ++f) {
        // The marker 255 must be exported as 0, while the ordinary label 7 two pixels further on
        // must survive. Writing both in each frame catches an export that cleans only one of them.
        frame(labels, f).setValue(255, 3, 4, 0);
        frame(labels, f).setValue(7, 5, 4, 0);
        labels.get(f)->setDirtyMem();
    }
    // The old size doubles as the index of the next item, since the export appends to the data
    // model.
    int const before = window->dataModel().size();
    panel->onExportLabelMap();
    ASSERT_EQ(window->dataModel().size(), before + 1);
    auto* exported = dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[before]);
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported->name(), "Labels");
    EXPECT_EQ(exported->modality(), Data::LABEL);
    ASSERT_EQ(exported->size(), 2);
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(frame(*exported, f).value(3, 4), 0) << f;
        EXPECT_EQ(frame(*exported, f).value(5, 4), 7) << f;
        EXPECT_EQ(frame(labels, f).value(3, 4), 255) << "the panel keeps its markers";
    }

    // The algorithm reaches the application only once control is back in the event loop.
    EXPECT_EQ(window->opened, opened);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->opened.size(), opened.size() + 1);
    EXPECT_EQ(window->opened.back(), panel->algorithm());
    EXPECT_EQ(window->findChild<InteractiveSegmentationController*>(), panel) << "the open panel stays";
}

// The order of answers matters: cancelling and exporting seeds both leave the result pending, so
// the question can come up again, while accepting ends that state and has to come last.
TEST_F(InteractiveSegmentationInWindowTest, AnUnacceptedResultIsAcceptedExportedAsSeedsOrKeptOnCancel) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    paintSeeds(*panel);
    panel->onRunSeg();
    ASSERT_FALSE(panel->form()->pushButtonAccept->isHidden());
    int const before = window->dataModel().size();

    // Answers are indices into the button list checked below: 0 accepts and exports, 1 exports the
    // seeds, 2 cancels. Each is set before the export that asks the question.
    dialogs.answerMessage(2);  // Cancel
    panel->onExportLabelMap();
    EXPECT_EQ(window->dataModel().size(), before);
    ASSERT_FALSE(dialogs.shown().empty());
    GUI::ScriptedDialogs::Shown const question = dialogs.shown().back();
    EXPECT_EQ(question.title, "Interactive Segmentation");
    EXPECT_EQ(
        question.text,
        "A segmentation has been run but not accepted. Do you want to accept it before the exportation ?\n"
        "(Important: If you accept the segmentation, the manual seeds will be lost)");
    EXPECT_EQ(question.buttons,
              (std::vector<std::string>{"Accept and Export Label Map", "Export Seeds", "Cancel"}));

    dialogs.answerMessage(1);  // the seeds as they are
    panel->onExportLabelMap();
    ASSERT_EQ(window->dataModel().size(), before + 1);
    auto& seeds = frame(*dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[before]), 0);
    EXPECT_EQ(seeds.value(30, 20), 0) << "free pixels stay free";
    // Row 20 lies within the stroke painted at column 10, so the manual seed is exported. Pixel
    // (30, 20) was never painted, and its 0 shows that the pending result did not leak in.
    EXPECT_EQ(seeds.value(10, 20), 1);
    EXPECT_FALSE(panel->form()->pushButtonAccept->isHidden());

    dialogs.answerMessage(0);  // accept first
    panel->onExportLabelMap();
    ASSERT_EQ(window->dataModel().size(), before + 2);
    auto& accepted = frame(*dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[before + 1]), 0);
    // Neither (20, 20) nor (45, 20) was painted, so these labels can only come from the
    // segmentation result.
    EXPECT_EQ(accepted.value(20, 20), 1) << "the dark half is the object";
    EXPECT_EQ(accepted.value(45, 20), 2) << "the bright half the background";
    EXPECT_TRUE(panel->form()->pushButtonAccept->isHidden());
    // Lets the queued hand-overs run while the window and panel still exist.
    QCoreApplication::processEvents();
}

TEST_F(InteractiveSegmentationInWindowTest, AnImageResultIsExportedAsClosedContourSplines) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    paintSeeds(*panel);
    panel->onRunSeg();
    panel->onExportAnnotation();
    std::vector<InteractiveObject*> const annotations = window->annotationModel().getAll();
    ASSERT_FALSE(annotations.empty());
    for (InteractiveObject* annotation : annotations) {
        auto const* spline = dynamic_cast<GlSpline const*>(annotation->object());
        ASSERT_NE(spline, nullptr);
        EXPECT_EQ(spline->name(), "Contour");
        EXPECT_TRUE(spline->closed());
        EXPECT_EQ(window->annotationModel().dataOf(annotation), image);
    }
    EXPECT_FALSE(panel->form()->pushButtonAccept->isHidden()) << "the result itself is not burnt in";
    EXPECT_EQ(window->opened, opened) << "the image export keeps the algorithm";
    // Checked again after pumping events, because a queued hand-over would not have shown in the
    // comparison above.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->opened, opened);
}

TEST_F(InteractiveSegmentationInWindowTest, AHandOverStillQueuedWhenThePanelClosesIsDropped) {
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    panel->onExportLabelMap();
    // The panel closes between the export that queues the hand-over and the event loop that would
    // deliver it.
    ASSERT_TRUE(window->closeAlgorithm(panel));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->opened, opened) << "the closed algorithm must not be opened again";
    EXPECT_EQ(window->findChild<InteractiveSegmentationController*>(), nullptr);
}

TEST_F(InteractiveSegmentationInWindowTest, AVolumeResultIsExportedAsAMeshAnnotation) {
    Testing::ImageSetOptions options;
    options.dims = {16, 16, 8};
    options.identityMatrix = true;
    options.spacing = Eigen::Vector3d(1, 1, 1);
    auto set = Testing::makeImageSet(options);
    auto& values = static_cast<TypedImage<float>&>(*set->mem(0));
    // A bright ball of radius 4 around (8, 8, 4), with a strict bound: (11, 8, 4) at distance 3 is
    // bright, (12, 8, 4) at distance 4 is dark. Slice 0 therefore stays fully dark, while slice 7
    // still has bright voxels.
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                values.setValue(
                    (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(8, 8, 4)).norm() < 4 ? 200.0f : 10.0f, x, y,
                    z);
    set->get(0)->setDirtyMem();
    window->addData(std::move(set), "volume");
    auto* panel = openFromMenu("Seg.InteractiveSegmentation");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->form()->labelSurfaceName->text(), "Volume");
    auto& seeds = static_cast<TypedImage<unsigned char>&>(*panel->seedFrame()->mem());
    // Object seeds sit at the centre of the ball. The outside seeds run along column 0 of the
    // first and last slices, at least 8 voxels from the centre and so well clear of it.
    seeds.setValue(1, 8, 8, 4);
    seeds.setValue(1, 9, 8, 4);
    for (int z : {0, 7})
        for (int y = 0; y < 16; ++y) seeds.setValue(2, 0, y, z);
    panel->seedFrame()->setDirtyMem();
    panel->onRunSeg();
    ASSERT_EQ(panel->segmentationAlgorithm()->status(), 0);

    int const items = window->dataModel().size();
    // Fine enough for so small an object.
    panel->setExportSmoothness(1);
    panel->setExportResolution(1);
    {
        // The capture covers just the export, so a matching message logged earlier cannot satisfy
        // the check.
        Log::ScopedCapture capture;
        panel->onExportAnnotation();
        EXPECT_TRUE(capture.contains("Volume of the mesh: ", Log::Info));
    }
    ASSERT_EQ(window->dataModel().size(), items + 1);
    auto* mesh = dynamic_cast<Mesh*>(window->dataModel().getAll()[items]);
    ASSERT_NE(mesh, nullptr);
    std::vector<InteractiveObject*> const annotations = window->annotationModel().getAll();
    ASSERT_EQ(annotations.size(), 1u);
    auto const* glMesh = dynamic_cast<GlMesh const*>(annotations[0]->object());
    ASSERT_NE(glMesh, nullptr);
    EXPECT_EQ(glMesh->name(), "Segmentation");
    // The annotation must display the very mesh stored in the data model, not a copy of it.
    EXPECT_EQ(glMesh->mesh(), mesh);
    EXPECT_TRUE(glMesh->surfaceColor().isApprox(Eigen::Vector4f(0.8f, 0.8f, 0, 1)));
    // Unlike the contour export of a 2D image, the mesh export does hand the algorithm over, but
    // not before events are processed.
    EXPECT_EQ(window->opened, opened);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->opened.size(), opened.size() + 1);
    EXPECT_EQ(window->opened.back(), panel->algorithm());
}
