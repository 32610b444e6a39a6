/*
 * Exercises the widgets, view groups and drawables through their public calls, without rendering.
 * The adjuster tests change one of two coupled controls and check the other along with the signals
 * sent. The display and group tests add data or objects at one place and check what arrives in
 * each view, including after a view, an object or the whole display has gone. The list tests
 * change a data model and check that the list and its selection follow. Qt needs an application
 * object before any of these widgets can be constructed.
 */
#include <gtest/gtest.h>

#include <QListWidget>

#include "host/data/model/DataModel.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DataFilterModel.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "host/gui/widgets/DoubleAdjusterWidget.h"
#include "host/gui/widgets/IntAdjusterWidget.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

// The position is (value - minimum) / step in whole steps, rounded down for these cases: (27 - 10)
// / 5 gives 3 and (-2 + 10) / 3 gives 2. A step of 0 counts as 1, so 27 lands on 17.
TEST(IntAdjusterWidgetTest, SetSliderValueCountsStepsFromTheMinimum) {
    struct Case {
        int minimum, step, value, position;
    };
    for (Case const& c : {Case{10, 5, 27, 3}, Case{10, 0, 27, 17}, Case{10, 5, 25, 3}, Case{-10, 3, -2, 2},
                          Case{1, 1, 6, 5}}) {
        IntAdjusterWidget adjuster;
        adjuster.setRange(c.minimum, 1000);
        adjuster.setSingleStep(c.step);
        // A Qt slider clamps to its range, so the range is opened wide after the other setters;
        // otherwise the test could see a clamped position instead of the computed one.
        adjuster.slider()->setRange(-1000, 1000);
        adjuster.setSliderValue(c.value);
        EXPECT_EQ(adjuster.slider()->value(), c.position) << c.minimum << " " << c.step << " " << c.value;
    }
}

TEST(IntAdjusterWidgetTest, SpinBoxAndSliderFollowEachOtherAndSignalOnce) {
    IntAdjusterWidget adjuster(1, 6, 1);
    adjuster.setSuffix("px");
    std::vector<int> signalled;
    // Every signal is recorded in order, so a second one sent by the coupled control would
    // lengthen the list.
    QObject::connect(&adjuster, &IntAdjusterWidget::valueChanged,
                     [&](int value) { signalled.push_back(value); });
    adjuster.setValue(5);
    // Positions count from 0 at the minimum of 1, so value 5 is position 4, and position 1 below
    // is value 2.
    EXPECT_EQ(adjuster.slider()->value(), 4);
    EXPECT_EQ(signalled, std::vector<int>{5});
    adjuster.slider()->setValue(1);
    EXPECT_EQ(adjuster.value(), 2);
    EXPECT_EQ(signalled, (std::vector<int>{5, 2}));
    adjuster.setValue(9);  // clamped to the maximum
    EXPECT_EQ(adjuster.value(), 6);
    EXPECT_EQ(adjuster.spinBox()->suffix(), "px");
}

TEST(DisplayWidgetMultiTest, HasTheHostLayoutOfViews) {
    DisplayWidgetMulti display;
    ASSERT_EQ(display.number2DViews(), 1);
    ASSERT_EQ(display.numberSliceViews(), 3);
    ASSERT_EQ(display.number3DViews(), 1);
    ASSERT_EQ(display.numberViewGroups(), 1);
    EXPECT_NE(dynamic_cast<GlSliceView*>(display.view2D(0)->glView()), nullptr);
    // The order is part of the layout: callers pick a slice view by index and rely on the
    // orientation behind it.
    int const orientations[3] = {GlSliceView::Axial, GlSliceView::Coronal, GlSliceView::Sagittal};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dynamic_cast<GlSliceView&>(*display.viewSlice(i)->glView()).orientation(), orientations[i]);
    EXPECT_NE(dynamic_cast<GlVolumeView*>(display.view3D(0)->glView()), nullptr);
    // An index past the end or below zero yields null rather than a failure.
    EXPECT_EQ(display.view2D(1), nullptr);
    EXPECT_EQ(display.viewSlice(-1), nullptr);
    EXPECT_EQ(display.views().size(), 5u);
    // The kinds are flags that can be combined: three slice views and one 3D view make 4. Called
    // without flags, views() returns all 5.
    EXPECT_EQ(display.views(DisplayWidgetMulti::SliceViews | DisplayWidgetMulti::Views3D).size(), 4u);
    EXPECT_EQ(display.views(DisplayWidgetMulti::Views2D).front(), display.view2D(0));
    EXPECT_EQ(display.viewGroup(0)->views().size(), 4u);
}

TEST(DisplayWidgetMultiTest, DataViewsAreTheViewsShowingTheData) {
    auto image = Testing::makeGradientVolume({8, 6, 4});
    auto other = Testing::makeImageSet();
    DisplayWidgetMulti display;
    // Created before any data is shown; the adapter asks the display at each call, so the same one
    // sees the later changes.
    DisplayWidgetMultiAdapter const adapter(&display);
    EXPECT_TRUE(adapter.dataViews(image.get()).empty());
    display.setVisibleData(DataList({image.get()}));
    EXPECT_TRUE(display.showsData(image.get()));
    EXPECT_FALSE(display.showsData(other.get()));
    EXPECT_EQ(adapter.dataViews(image.get()).size(), 5u);
    EXPECT_EQ(adapter.dataViews(image.get(), DisplayWidgetMulti::SliceViews).size(), 3u);

    // One 3D view shows the other image as well, through its adapter.
    InteractiveViewAdapter const view3D = adapter.view3D(0);
    // Setting visible data replaces the whole list, so the current list is copied and extended to
    // keep the first image. The adapter is const, but that protects only the handle, not the view
    // behind it.
    DataList shown = view3D.visibleData();
    shown.add(other.get());
    view3D.setVisibleData(shown);
    ASSERT_EQ(adapter.dataViews(other.get()).size(), 1u);
    // Two adapters made separately compare equal when they stand for the same view.
    EXPECT_EQ(adapter.dataViews(other.get()).front(), view3D);
    EXPECT_EQ(adapter.view2D(0).view(), display.view2D(0)->glView());
    EXPECT_EQ(adapter.viewSlice(2).guiView(), static_cast<GUI::View*>(display.viewSlice(2)));
}

// Adapters may outlive the widgets they point to. Once the display is destroyed, they answer with
// empty lists, zero counts and null pointers instead of reaching into it.
TEST(DisplayWidgetMultiTest, AdaptersBecomeInvalidWithTheirDisplay) {
    auto display = std::make_unique<DisplayWidgetMulti>();
    DisplayWidgetMultiAdapter const adapter(display.get());
    InteractiveViewAdapter const slice = adapter.viewSlice(0);
    Manipulator manipulator;
    // The false leaves the manipulator with this test, where it lives on the stack; the tests that
    // pass true hand over objects made with new.
    InteractiveObject interactive(nullptr, &manipulator, false);
    slice.addObject(&interactive);
    EXPECT_EQ(slice.interactions().size(), 1u);
    EXPECT_TRUE(adapter.isValid());
    // The object is still registered in the view at this point, so the display has to go down
    // without taking the object along.
    display.reset();
    EXPECT_FALSE(adapter.isValid());
    EXPECT_FALSE(slice.isValid());
    EXPECT_EQ(adapter.numberSliceViews(), 0);
    EXPECT_TRUE(adapter.views().empty());
    EXPECT_EQ(adapter.viewSlice(0).view(), nullptr);
    EXPECT_TRUE(slice.interactions().empty());
    // Nothing is left to check after these two calls; they pass by returning without touching the
    // destroyed views.
    slice.addObject(&interactive);
    adapter.update();
    EXPECT_FALSE(DisplayWidgetMultiAdapter().isValid());
}

TEST(ViewGroupTest, ObjectsReachEveryViewAlsoLaterOnes) {
    InteractiveView first(std::make_unique<GlSliceView>());
    InteractiveView second(std::make_unique<GlVolumeView>());
    ViewGroup group;
    group.addView(&first);
    GlLine line(Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX());
    // Handed to the interactive object below, which deletes it; the plain pointer stays for the
    // lookups.
    auto* point = new GlCircle;
    InteractiveObject interactive(point, new Manipulator, true);
    group.addObject(&line);
    group.addObject(&interactive);
    // The cast picks one of the overloads, as a bare nullptr would fit both. A null object is
    // ignored, and the counts below stay the same.
    group.addObject(static_cast<GlObject*>(nullptr));
    // This view joins after the objects, so the group has to remember them and pass them on to it.
    group.addView(&second);
    for (InteractiveView* view : {&first, &second}) {
        EXPECT_TRUE(view->glView()->hasObject(&line));
        EXPECT_TRUE(view->glView()->hasObject(point));
        // The plain line is drawn but is no interaction, so only the interactive object counts.
        EXPECT_EQ(view->interactions().size(), 1u);
    }
    // Removing the interactive object also takes its drawable out of the views. Removing a view
    // takes the group's objects out of that view and leaves them in the others.
    group.removeObject(&interactive);
    group.removeView(&first);
    EXPECT_FALSE(second.glView()->hasObject(point));
    EXPECT_FALSE(first.glView()->hasObject(&line));
    EXPECT_TRUE(second.glView()->hasObject(&line));
}

TEST(InteractiveObjectTest, GoToMovesEverySlicePlaneThroughTheObjectsCentre) {
    auto image = Testing::makeGradientVolume({8, 6, 4});
    DisplayWidgetMulti display;
    display.setVisibleData(DataList({image.get()}));
    auto* circle = new GlCircle;
    circle->setCenter(Eigen::Vector3d(3.0, -2.0, 1.5));
    circle->setRadius(2.0);
    InteractiveObject interactive(circle, nullptr, true);
    // Returns a copy of the slice as it is at the time of the call, so values taken before the
    // move stay unchanged. The reference cast throws if the view is of another kind.
    auto sliceOf = [&](int i) {
        return dynamic_cast<GlSliceView&>(*display.viewSlice(i)->glView()).glSlice().slice();
    };
    std::vector<Eigen::Matrix4d> before;
    for (int i = 0; i < 3; ++i) before.push_back(sliceOf(i).matrix());

    EXPECT_TRUE(interactive.goTo(&display, image.get(), -1));
    for (int i = 0; i < 3; ++i) {
        // The whole centre is compared, so the plane is also centred on the object, not merely
        // shifted along its normal until it passes through it.
        EXPECT_TRUE(sliceOf(i).center().isApprox(Eigen::Vector3d(3.0, -2.0, 1.5))) << i;
        // Orientation kept.
        Eigen::Matrix3d const axes = sliceOf(i).matrix().topLeftCorner<3, 3>();
        EXPECT_TRUE(axes.isApprox(before[i].topLeftCorner<3, 3>())) << i;
    }
    // Without a display, or for an object with nothing to draw and so no centre, goTo() reports
    // false.
    EXPECT_FALSE(interactive.goTo(nullptr, image.get(), -1));
    InteractiveObject empty(nullptr, nullptr, false);
    EXPECT_FALSE(empty.goTo(&display, image.get(), -1));
}

TEST(ViewGroupTest, ManyObjectsKeepTheirOrderAndLeaveOneByOne) {
    InteractiveView view(std::make_unique<GlSliceView>());
    ViewGroup group;
    group.addView(&view);
    // The test owns the objects. Leaving a group does not delete them, so removed ones can still
    // be looked up below.
    std::vector<std::unique_ptr<InteractiveObject>> objects;
    for (int i = 0; i < 2000; ++i) {
        objects.push_back(std::make_unique<InteractiveObject>(new GlCircle, nullptr, true));
        group.addObject(objects.back().get());
        group.addObject(objects.back().get());  // once only
    }
    ASSERT_EQ(view.interactions().size(), 2000u);
    ASSERT_EQ(view.glView()->objects().size(), 2000u);
    // First, inner and last position, so that gaps at both ends and in the middle are covered.
    for (int i : {0, 999, 1999}) group.removeObject(objects[std::size_t(i)].get());
    ASSERT_EQ(view.interactions().size(), 1997u);
    EXPECT_EQ(view.interactions()[0], objects[1].get());
    // Objects 1 to 998 now fill places 0 to 997, and with 999 gone the next one, 1000, sits at
    // 998. The view's drawables must close up in the same way.
    EXPECT_EQ(view.interactions()[998], objects[1000].get());
    EXPECT_EQ(view.glView()->objects()[998], objects[1000]->object());
    EXPECT_FALSE(view.glView()->hasObject(objects[999]->object()));
    EXPECT_TRUE(view.glView()->hasObject(objects[1000]->object()));
    group.removeView(&view);
    EXPECT_TRUE(view.interactions().empty());
    EXPECT_TRUE(view.glView()->objects().empty());
}

TEST(DataWidgetTest, ListsTheModelAndKeepsTheSelection) {
    DataModel model;
    // Built on an empty model, so every row must come from following the model's changes. The
    // model is declared first and therefore outlives the widget.
    DataWidget widget(model);
    Data* a = model.add(Testing::makeImageSet(), "first");
    Data* b = model.add(Testing::makeImageSet(), "second");
    ASSERT_EQ(widget.list()->count(), 2);
    // Only the start is compared, which leaves room for further text after the name.
    EXPECT_TRUE(widget.list()->item(1)->text().startsWith("second"));
    int changes = 0;
    QObject::connect(&widget, &DataWidget::selectedDataChanged, [&] { ++changes; });
    widget.selectData(DataList({b}));
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(widget.selectedData().size(), 1);
    EXPECT_EQ(widget.selectedData()[0], b);
    model.add(Testing::makeImageSet(), "third");
    // Adding an item changes the list, and the selection has to survive that.
    EXPECT_EQ(widget.selectedData()[0], b);
    // The model owns its data, so b must not be used from here on. The list drops from 3 rows to
    // 2, and the removed item leaves the selection too.
    model.remove(b);
    EXPECT_EQ(widget.list()->count(), 2);
    EXPECT_TRUE(widget.selectedData().empty());
    widget.selectData(DataList({a}));
    EXPECT_EQ(widget.selectedData()[0], a);
}

TEST(DrawablesTest, CircleAxesAndRadiusAndStoringSetters) {
    GlCircle circle;
    circle.setCenter(Eigen::Vector3d(1, 2, 3));
    // The axes carry the radius in their length: 0.2 here. Setting the radius later stretches both
    // to 5 and keeps their directions.
    circle.setAxes(Eigen::Vector3d(0.2, 0, 0), Eigen::Vector3d(0, 0.2, 0));
    EXPECT_NEAR(circle.radius(), 0.2, 1e-12);
    circle.setRadius(5.0);
    EXPECT_TRUE(circle.axisA().isApprox(Eigen::Vector3d(5, 0, 0)));
    EXPECT_TRUE(circle.axisB().isApprox(Eigen::Vector3d(0, 5, 0)));
    Geometry::AlignedBox const box = circle.bounds();
    // The box reaches one radius from the centre: 1 + 5 = 6 along x and 2 - 5 = -3 along y.
    EXPECT_NEAR(box.max().x(), 6.0, 1e-9);
    EXPECT_NEAR(box.min().y(), -3.0, 1e-9);
    EXPECT_EQ(circle.points().size(), 1u);
    EXPECT_EQ(circle.view(), nullptr);

    Eigen::Vector3d rotation(4, 5, 6);
    circle.setRotationPoint(rotation);
    circle.setPointColor(Eigen::Vector3d(0, 1, 0));
    circle.setPointSize(7.f);
    circle.setLabelPixelOffset(Eigen::Vector2d(3, -2));
    circle.setShowPointsAsCrosses(true);
    circle.setLineWidth(2.f);
    // These values are only stored, so they are compared exactly, without a tolerance.
    EXPECT_EQ(circle.rotationPoint(), rotation);
    EXPECT_EQ(circle.pointColor(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(circle.pointSize(), 7.f);
    EXPECT_EQ(circle.labelPixelOffset(), Eigen::Vector2d(3, -2));
    EXPECT_TRUE(circle.showPointsAsCrosses());
    EXPECT_EQ(circle.lineWidth(), 2.f);
}

TEST(DoubleAdjusterWidgetTest, SliderTakesTheNearestStepAndSignalsOnce) {
    DoubleAdjusterWidget adjuster(0.0, 1.0, 0.1);
    std::vector<double> signalled;
    QObject::connect(&adjuster, &DoubleAdjusterWidget::valueChanged,
                     [&](double value) { signalled.push_back(value); });
    // The slider counts steps: (1.0 - 0.0) / 0.1 gives positions 0 to 10.
    EXPECT_EQ(adjuster.slider()->maximum(), 10);
    adjuster.setValue(0.3);  // 0.3 / 0.1 is just below 3 in binary
    // Cutting off the fraction would give 2, so the quotient must be rounded to the nearest step.
    EXPECT_EQ(adjuster.slider()->value(), 3);
    adjuster.slider()->setValue(7);
    EXPECT_DOUBLE_EQ(adjuster.value(), 0.7);
    // This comparison is exact. In doubles 7 * 0.1 is slightly above 0.7, so the signalled value
    // has to be rounded rather than the bare product.
    EXPECT_EQ(signalled, (std::vector<double>{0.3, 0.7}));
}

TEST(DataWidgetTest, FilterModelHidesItemsFromListAndSelection) {
    DataModel model;
    Data* first = model.add(Testing::makeImageSet(5126, {2, 2, 1}), "first");
    Data* second = model.add(Testing::makeImageSet(5126, {2, 2, 1}), "second");
    // Here the data comes first, so the widget must fill its list from what the model already
    // holds.
    DataWidget widget(model);
    widget.selectData(DataList({first, second}));
    widget.filterModel()->setFilterOutData({second});
    // Filtering hides a row but keeps it, so the count and the row numbers stay the same. The
    // hidden item no longer counts as selected.
    ASSERT_EQ(widget.list()->count(), 2);
    EXPECT_FALSE(widget.list()->item(0)->isHidden());
    EXPECT_TRUE(widget.list()->item(1)->isHidden());
    EXPECT_EQ(widget.selectedData().size(), 1);
    model.remove(second);
    // The filter holds plain pointers to data the model owns, so a removed item must leave it as
    // well, or a dangling pointer would remain.
    EXPECT_TRUE(widget.filterModel()->filterOutData().empty());
}
