/*
 * Checks, on a shown display widget, that annotations appear in the views showing their data and
 * leave them again. Tests make diagonal lines, hand them to the model, and then look at the views
 * holding them, the rendered pixels, the removal signal and a flag set by the line's destructor.
 * The model owns an annotation once it is added, and gives it back only through a removal without
 * deletion.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "host/testing/ImageFixtures.h"
#include "host/testing/MeshBuilders.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageDrawProgram.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

/// A line that records its destruction.
class TracedLine : public GlLine {
public:
    explicit TracedLine(bool* destroyed) : m_destroyed(destroyed) {}
    ~TracedLine() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

class PlainObject : public GlObject {
public:
    void draw(GlView const&) override {}
};

class AnnotationModelTest : public GlTest {
protected:
    // The display is shown and its events run before the model gets it. The first volume is made
    // visible last, so the model is already attached when the views change their data.
    void SetUp() override {
        GlTest::SetUp();
        first = Testing::makeGradientVolume();
        second = Testing::makeGradientVolume({16, 12, 8});
        ImageDrawProgram::displayOptions(*first).setWindowLevel(100.0, 50.0);
        display.resize(900, 600);
        display.show();
        processEvents();
        model.setDisplay(&display);
        display.setVisibleData(DataList({first.get()}));
    }

    static void processEvents() {
        // Keeps running the loop for 100 ms of clock time even when the queue is empty, so events
        // that arrive late are still handled.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    /// A green line across the axial view's plane, from its bottom-left to its top-right corner.
    InteractiveAnnotation* makeDiagonal(bool* destroyed) {
        auto* line = new TracedLine(destroyed);
        // The cast relies on the first view being a slice view. Corners 0 and 2 lie opposite each
        // other, so the line crosses the centre that axialShowsGreen samples.
        auto const& slice = static_cast<GlSliceView*>(display.viewSlice(0)->glView())->glSlice().slice();
        line->setPoints({slice.corner(0), slice.corner(2)});
        line->setColor(Eigen::Vector3d(0, 1, 0));
        line->setLineWidth(3.0f);
        // Destroying the annotation destroys the line too, which is how the flag reports the
        // annotation's end. The caller owns the result until the model accepts it.
        return new InteractiveAnnotation(nullptr, line, model.createDefaultManipulator(line), true);
    }

    /// Views that place the annotation or draw its shape (pointers are only compared).
    static std::vector<InteractiveView*> viewsHolding(std::vector<InteractiveView*> const& views,
                                                      InteractiveObject const* annotation,
                                                      GlObject const* shape) {
        // Looks in both places where a view can keep the annotation: its list of interactions and
        // its GL view. A shape added straight to the GL view is found only by the second check.
        std::vector<InteractiveView*> holding;
        for (InteractiveView* view : views) {
            auto const& placed = view->interactions();
            bool const placedThere = std::find(placed.begin(), placed.end(), annotation) != placed.end();
            if (placedThere || view->glView()->hasObject(shape)) holding.push_back(view);
        }
        return holding;
    }
    // Reads the shape from the annotation, so it works only while that is alive. After a deletion,
    // use the static form with a shape pointer saved earlier.
    std::vector<InteractiveView*> viewsHolding(InteractiveObject const* annotation) const {
        return viewsHolding(display.allViews(), annotation, annotation->object());
    }

    /// Whether the axial view shows green around its centre.
    bool axialShowsGreen() {
        QImage const picture = display.viewSlice(0)->renderImage();
        EXPECT_FALSE(picture.isNull());
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy) {
                // Samples 7 x 7 pixels, so the line need not hit the middle exactly. A grey pixel
                // has equal red and green and cannot match 255 and 0.
                QRgb const colour = picture.pixel(picture.width() / 2 + dx, picture.height() / 2 + dy);
                if (qGreen(colour) == 255 && qRed(colour) == 0) return true;
            }
        return false;
    }

    // Destruction flags of annotations the model still owns when a test ends: they must outlive it.
    bool gone[3] = {false, false, false};
    // Members are destroyed from the bottom up: the model first, then the display, then the
    // volumes that both refer to.
    std::unique_ptr<SharedImageSet> first;
    std::unique_ptr<SharedImageSet> second;
    DisplayWidgetMulti display;
    AnnotationModel model;
};

}  // namespace

TEST_F(AnnotationModelTest, AnnotationsFollowTheirDataIntoTheViews) {
    InteractiveAnnotation* onFirst = makeDiagonal(&gone[0]);
    InteractiveAnnotation* onSecond = makeDiagonal(&gone[1]);
    InteractiveAnnotation* onNone = makeDiagonal(&gone[2]);
    ASSERT_TRUE(model.add(onFirst, first.get(), -1));
    ASSERT_TRUE(model.add(onSecond, second.get(), 0));
    ASSERT_TRUE(model.add(onNone, nullptr));
    EXPECT_FALSE(model.add(onFirst, second.get())) << "an annotation is in the model once";
    EXPECT_FALSE(model.add(nullptr, first.get()));

    // Lists the annotations in the order they were added; the refused second add of onFirst has
    // left no duplicate.
    EXPECT_EQ(model.getAll(), (std::vector<InteractiveObject*>{onFirst, onSecond, onNone}));
    EXPECT_EQ(model.getAnnotations(first.get(), true), std::vector<InteractiveObject*>{onFirst});
    EXPECT_EQ(model.dataOf(onSecond), second.get());
    EXPECT_EQ(model.frameOf(onSecond), 0);

    std::size_t const allViews = display.allViews().size();
    EXPECT_EQ(viewsHolding(onFirst).size(), allViews);
    EXPECT_TRUE(viewsHolding(onSecond).empty());
    EXPECT_EQ(viewsHolding(onNone).size(), allViews) << "annotations without data show everywhere";

    display.setVisibleData(DataList({second.get()}));
    EXPECT_TRUE(viewsHolding(onFirst).empty());
    EXPECT_EQ(viewsHolding(onSecond).size(), allViews);
    EXPECT_EQ(viewsHolding(onNone).size(), allViews);
    EXPECT_FALSE(gone[0] || gone[1] || gone[2]) << "leaving the views is not leaving the model";
}

TEST_F(AnnotationModelTest, RemovedAnnotationLeavesEveryView) {
    bool destroyed = false;
    InteractiveAnnotation* annotation = makeDiagonal(&destroyed);
    ASSERT_TRUE(model.add(annotation, first.get(), -1));
    EXPECT_TRUE(axialShowsGreen()) << "the annotation is drawn in the view of its data";
    // A panel also put it into the view group, and its shape straight into the 2D view, which
    // shows other data and so holds no annotation of its own.
    ViewGroup* group = display.viewGroup(0);
    group->addObject(annotation);
    group->addObject(annotation->object());
    display.view2D(0)->setVisibleData(DataList({second.get()}));
    display.view2D(0)->glView()->addObject(annotation->object());

    std::vector<InteractiveObject*> announced;
    // Starts at a value the check below rejects, so the 0 found there proves that the slot ran and
    // counted.
    std::size_t holdersWhenAnnounced = 99;
    bool aliveWhenAnnounced = false;
    SignalReceiver listener;  // declared last: cut before the locals the slot writes go
    model.annotationRemovedSignal.connect(&listener, [&](InteractiveObject* removed) {
        announced.push_back(removed);
        holdersWhenAnnounced = viewsHolding(removed).size();
        aliveWhenAnnounced = !destroyed && !model.contains(removed);
    });

    // Saved now because the annotation is gone after the removal, while the later searches still
    // need the shape's address.
    GlObject const* shape = annotation->object();
    ASSERT_TRUE(model.remove(annotation, true));
    EXPECT_EQ(announced, std::vector<InteractiveObject*>{annotation});
    EXPECT_EQ(holdersWhenAnnounced, 0u) << "panels hear of the removal after the views let go";
    EXPECT_TRUE(aliveWhenAnnounced) << "the announcement comes before the destruction";
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(viewsHolding(display.allViews(), annotation, shape).empty());
    // A view joining the group later must not receive the dead annotation.
    InteractiveView late(std::make_unique<GlSliceView>(GlSliceView::Axial));
    group->addView(&late);
    EXPECT_TRUE(viewsHolding({&late}, annotation, shape).empty());
    // The view is a local of this test, so it leaves the group before it goes out of scope.
    group->removeView(&late);
    EXPECT_FALSE(axialShowsGreen()) << "the view no longer draws the removed annotation";
    EXPECT_FALSE(model.remove(annotation, true)) << "a second removal only compares the pointer";
}

TEST_F(AnnotationModelTest, RemovalWithoutDeletionHandsTheAnnotationBack) {
    // After an add, this pointer and the model both hold the annotation, so it must be removed
    // without deletion, or released, before the pointer goes.
    std::unique_ptr<InteractiveAnnotation> annotation(makeDiagonal(&gone[0]));
    ASSERT_TRUE(model.add(annotation.get(), first.get()));
    ASSERT_TRUE(model.remove(annotation.get(), false));
    EXPECT_FALSE(gone[0]);
    EXPECT_TRUE(viewsHolding(annotation.get()).empty());
    EXPECT_EQ(model.size(), 0);
    // Still usable by its owner: added again, it is placed again.
    ASSERT_TRUE(model.add(annotation.get(), first.get()));
    // The model owns the annotation again, so the pointer lets go after this check; otherwise both
    // would delete it.
    EXPECT_EQ(viewsHolding(annotation.get()).size(), display.allViews().size());
    (void)annotation.release();
}

TEST_F(AnnotationModelTest, DestroyingDataRemovesItsAnnotations) {
    InteractiveAnnotation* onFirst = makeDiagonal(&gone[0]);
    InteractiveAnnotation* onSecond = makeDiagonal(&gone[1]);
    model.add(onFirst, first.get());
    model.add(onSecond, second.get());
    std::vector<InteractiveObject*> announced;
    SignalReceiver listener;
    model.annotationRemovedSignal.connect(&listener,
                                          [&](InteractiveObject* removed) { announced.push_back(removed); });

    // Takes the data off the views first. Leaving the views does not remove an annotation, so what
    // is checked below comes from the destruction of the data.
    display.setVisibleData(DataList());
    // Nothing calls remove here: the end of the data alone has to make the model announce the
    // removal and destroy the annotation bound to it.
    first.reset();
    EXPECT_TRUE(gone[0]);
    EXPECT_FALSE(gone[1]);
    EXPECT_EQ(announced, std::vector<InteractiveObject*>{onFirst});
    EXPECT_EQ(model.getAll(), std::vector<InteractiveObject*>{onSecond});
}

TEST_F(AnnotationModelTest, FramesAndDefaultManipulators) {
    InteractiveAnnotation* whole = makeDiagonal(&gone[0]);
    InteractiveAnnotation* frame0 = makeDiagonal(&gone[1]);
    InteractiveAnnotation* frame3 = makeDiagonal(&gone[2]);
    // Frame -1 ties an annotation to the whole item, while 0 and 3 tie it to a single frame.
    model.add(whole, first.get(), -1);
    model.add(frame0, first.get(), 0);
    model.add(frame3, first.get(), 3);
    EXPECT_EQ(model.getAnnotations(first.get(), true).size(), 3u);
    // Without all frames: the whole item's and the focused frame's (frame 0 of this set).
    EXPECT_EQ(model.getAnnotations(first.get(), false), (std::vector<InteractiveObject*>{whole, frame0}));
    EXPECT_TRUE(model.getAnnotations(nullptr, true).empty());

    GlLine line;
    // Declared after the line it points to, so it is destroyed before it.
    std::unique_ptr<Manipulator> manipulator(model.createDefaultManipulator(&line));
    auto* pointBased = dynamic_cast<PointBasedAnnotationManipulator*>(manipulator.get());
    ASSERT_NE(pointBased, nullptr);
    EXPECT_EQ(pointBased->annotation(), &line);
    EXPECT_EQ(pointBased->interactionMode(), PointBasedAnnotationManipulator::Edit);
    PlainObject plain;
    EXPECT_EQ(model.createDefaultManipulator(&plain), nullptr) << "only point-based shapes have one";
    EXPECT_EQ(model.createDefaultManipulator(nullptr), nullptr);
}
