#pragma once
// A main window with the segmentation plug-in loaded as `kalvenor` loads it, showing the sample
// volume and its label map: the fixture of the tests that drive the plug-in's tools as a user does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/app/KalvenorLibPlugin.h"
#include "host/app/PluginLoader.h"
#include "host/app/SampleData.h"
#include "host/app/window/MainWindow.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/GlTestEnvironment.h"

namespace Kalvenor::Testing {

/// Lets Qt deliver events for about `milliseconds`.
inline void processEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// Lets Qt deliver everything queued, posted events and the repaints they ask for included, until
/// nothing is left: all that follows from the last user action, however long it takes, and no wait
/// for time to pass. The rounds are bounded for something that posts itself again and again.
inline void settle() {
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

/// Delivers events until `condition` holds (then settles); false when it never does. Used for what
/// the window system answers in its own time (a window shown, a submenu opened): the bound only
/// keeps a hung run from blocking forever and does not decide any result.
template <typename Condition>
bool deliverUntil(Condition condition) {
    bool const met = QTest::qWaitFor(condition, 60000);
    settle();
    return met;
}

class SegPluginWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GlTestEnvironment::require());
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        ASSERT_TRUE(plugins.load(PluginLoader::executableFolder() + "/libKalvenorSeg.so"));
        std::vector<AlgorithmControllerFactory const*> panels = plugins.controllerFactories();
        for (AlgorithmControllerFactory const* testPanel : testPanels()) panels.push_back(testPanel);
        window = std::make_unique<MainWindow>(panels);
        auto* plugin = dynamic_cast<KalvenorLibPlugin*>(plugins.plugin("Kalvenor.Seg"));
        ASSERT_NE(plugin, nullptr);
        plugin->setApplicationController(*window);
        if (startsWithSample()) window->loadSample();
        window->show();
        ASSERT_TRUE(
            deliverUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }

    /// Whether the window shows the sample (File > Open sample) when the test begins; without it the
    /// window starts empty.
    virtual bool startsWithSample() const { return true; }
    /// Factories of the panels of test algorithms that the window offers besides the plug-in's.
    virtual std::vector<AlgorithmControllerFactory const*> testPanels() const { return {}; }

    /// The window goes before the plug-in whose code drew in it.
    void TearDown() override { window.reset(); }

    SharedImageSet& image() const { return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[0]); }
    SharedImageSet& labels() const { return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[1]); }

    /// The element index of a voxel of the sample.
    static int index(Eigen::Vector3i const& voxel) {
        Eigen::Vector3i const size = SampleData::dimensions();
        return voxel.x() + size.x() * (voxel.y() + size.y() * voxel.z());
    }

    /// The values of the sample's label map, read back from the GPU when they were painted there.
    std::vector<unsigned char> labelValues() const {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*labels().mem(-1));
        return std::vector<unsigned char>(frame.pointer(), frame.pointer() + SampleData::dimensions().prod());
    }

    /// Checks every frame of a label map on the GPU as a brush stroke uses it (brought up to date,
    /// then read back): it holds what the map holds, or the views draw something else and the next
    /// stroke brings it back into the map.
    static void expectTheGpuCopyHolds(SharedImageSet& labelMap) {
        ASSERT_TRUE(GL::Context::hasGlobal());
        GL::Context::global()->makeCurrent();
        for (int frame = 0; frame < labelMap.size(); ++frame) {
            SharedImage& labelFrame = *labelMap.get(frame);
            std::shared_ptr<GlImage> const texture = std::dynamic_pointer_cast<GlImage>(labelFrame.gl());
            ASSERT_NE(texture, nullptr) << "frame " << frame;
            std::unique_ptr<MemImage> const drawn = texture->download();
            MemImage const* held = labelFrame.mem();
            ASSERT_TRUE(drawn && held) << "frame " << frame;
            ASSERT_EQ(drawn->byteSize(), held->byteSize()) << "frame " << frame;
            auto const* shown = static_cast<unsigned char const*>(drawn->data());
            auto const* kept = static_cast<unsigned char const*>(held->data());
            std::uint64_t const differ = std::uint64_t(
                std::inner_product(shown, shown + held->byteSize(), kept, std::int64_t(0), std::plus<>(),
                                   [](unsigned char a, unsigned char b) { return std::int64_t(a != b); }));
            EXPECT_EQ(differ, 0u) << "values of frame " << frame << " differ on the GPU";
        }
    }

    // What a user sees: the window's pixels as the window system holds them, with no redraw asked.

    /// Where the plane of a slice view meets the label map's voxel grid: the voxel position
    /// (fractional) of window position (x, y) (GL convention: pixels from the bottom left) is
    /// origin + x * alongX + y * alongY, the camera being orthographic.
    struct PlaneToVoxels {
        Eigen::Vector3d origin, alongX, alongY;
    };
    PlaneToVoxels planeToVoxels(GlView const& view) const {
        SharedImage const& frame = *labels().get(-1);
        auto const voxelAt = [&](double x, double y) {
            return frame.worldToPixel(view.viewState().unproject(Eigen::Vector3d(x, y, 0.5)));
        };
        Eigen::Vector3d const origin = voxelAt(0.0, 0.0);
        return {origin, voxelAt(1.0, 0.0) - origin, voxelAt(0.0, 1.0) - origin};
    }

    /// The voxel nearest to window position (x, y); may lie outside the label map.
    static Eigen::Vector3i voxelUnder(PlaneToVoxels const& plane, double x, double y) {
        Eigen::Vector3d const position = plane.origin + x * plane.alongX + y * plane.alongY;
        return position.array().round().cast<int>();
    }

    /// The label of the voxel nearest to window position (x, y); -1 outside the label map.
    static int labelUnder(PlaneToVoxels const& plane, std::vector<unsigned char> const& values, double x,
                          double y) {
        Eigen::Vector3i const voxel = voxelUnder(plane, x, y);
        Eigen::Vector3i const size = SampleData::dimensions();
        if ((voxel.array() < 0).any() || (voxel.array() >= size.array()).any()) return -1;
        return values[std::size_t(index(voxel))];
    }

    /// Calls `visit(column, row, label)` for every other pixel, in both directions, of a picture of
    /// `view` (`values` being the label map's) that lies well inside a region of one label: the
    /// voxels `margin` pixels away along x and y hold the same label. At edges the nearest voxel is
    /// a matter of rounding; the regions span many pixels each way.
    template <typename Visit>
    void forPixelsInsideLabels(GlView const& view, QImage const& picture,
                               std::vector<unsigned char> const& values, double margin, Visit visit) const {
        PlaneToVoxels const plane = planeToVoxels(view);
        for (int row = 0; row < picture.height(); row += 2)
            for (int column = 0; column < picture.width(); column += 2) {
                double const x = column + 0.5, y = picture.height() - 1 - row + 0.5;
                int const label = labelUnder(plane, values, x, y);
                bool uniform = label >= 0;
                for (auto [dx, dy] : {std::pair{-margin, 0.0}, {margin, 0.0}, {0.0, -margin}, {0.0, margin}})
                    uniform = uniform && labelUnder(plane, values, x + dx, y + dy) == label;
                if (uniform) visit(column, row, label);
            }
    }

    /// The widget's pixels as its window last painted them: the window's backing store, which the
    /// window system shows. Nothing is redrawn for it, and windows of other programs on the same
    /// display do not cover it.
    static QImage shownPixels(QWidget& widget) {
        QWidget* top = widget.window();
        QBackingStore* store = top->backingStore();
        auto const* painted = store ? dynamic_cast<QImage const*>(store->paintDevice()) : nullptr;
        if (!painted) return {};
        QPoint const corner = widget.mapTo(top, QPoint(0, 0));
        return painted->copy(QRect(corner, widget.size()));
    }

    /// The colour (red, green, blue, opacity) the label map's table gives a label.
    Eigen::Vector4d labelColour(int label) const {
        if (auto const* component = labels().components().get<LabelDataComponent>())
            if (auto const config = component->labelConfig(label)) return config->color;
        return LabelDataComponent::defaultLabelConfig(label).color;
    }

    /// A colour's offsets from its grey (red, green and blue less their mean): what a label's colour
    /// adds over the grey volume.
    static Eigen::Vector3d chroma(Eigen::Vector3d const& rgb) { return rgb.array() - rgb.mean(); }

    /// How many pixels of a picture carry the colour of `label` (its hue, clearly).
    int pixelsColouredAs(QImage const& picture, int label) const {
        Eigen::Vector3d const expected = chroma(labelColour(label).head<3>()).normalized();
        int coloured = 0;
        for (int row = 0; row < picture.height(); ++row)
            for (int column = 0; column < picture.width(); ++column) {
                QRgb const pixel = picture.pixel(column, row);
                Eigen::Vector3d const seen =
                    chroma(Eigen::Vector3d(qRed(pixel), qGreen(pixel), qBlue(pixel)));
                if (seen.norm() > 12.0 && seen.normalized().dot(expected) > 0.95) ++coloured;
            }
        return coloured;
    }

    /// How a view shows the label map: pixels well inside a region of one label must carry that
    /// label's colour over the grey volume (the overlay's opacity is one half), unlabelled ones no
    /// colour at all.
    struct ShownLabels {
        int labelled = 0;
        int unlabelled = 0;
        int wrong = 0;
        std::string firstWrong;
    };
    ShownLabels shownLabels(InteractiveView& view, QImage const& picture) const {
        std::vector<unsigned char> const values = labelValues();
        ShownLabels shown;
        forPixelsInsideLabels(*view.glView(), picture, values, 2.5, [&](int column, int row, int label) {
            QRgb const pixel = picture.pixel(column, row);
            Eigen::Vector3d const seen(qRed(pixel), qGreen(pixel), qBlue(pixel));
            Eigen::Vector3d expected = Eigen::Vector3d::Zero();
            if (label > 0) {
                Eigen::Vector4d const colour = labelColour(label);
                expected = 0.5 * colour.w() * 255.0 * chroma(colour.head<3>());
            }
            (label > 0 ? shown.labelled : shown.unlabelled) += 1;
            if ((chroma(seen) - expected).cwiseAbs().maxCoeff() <= 8.0) return;
            if (shown.wrong++ == 0) {
                std::ostringstream text;
                text << view.objectName().toStdString() << ": label " << label << " at (" << column << ", "
                     << row << ") drawn as (" << seen.transpose() << "), colour offsets ("
                     << chroma(seen).transpose() << ") where (" << expected.transpose() << ") were expected";
                shown.firstWrong = text.str();
            }
        });
        return shown;
    }

    /// Checks that every view of the filter (by default the 2D and slice views) shows the label map
    /// as it is, on the screen.
    void expectViewsShowTheLabels(int minimumLabelled, int filter = DisplayWidgetMulti::Views2D |
                                                                    DisplayWidgetMulti::SliceViews) const {
        for (InteractiveView* view : window->display()->views(filter)) {
            ShownLabels const shown = shownLabels(*view, shownPixels(*view));
            EXPECT_GE(shown.labelled, minimumLabelled) << view->objectName().toStdString();
            EXPECT_GT(shown.unlabelled + shown.labelled, 1000);
            EXPECT_EQ(shown.wrong, 0) << shown.firstWrong;
        }
    }

    // What a user does: mouse and keys through the window system, as Qt gets them from it.

    /// The window position of a voxel's centre in a view (device pixel ratio 1, as under Xvfb).
    QPoint windowPositionOf(InteractiveView& view, Eigen::Vector3d const& voxel) const {
        Eigen::Vector3d const world = labels().get(-1)->pixelToWorld(voxel);
        Eigen::Vector3d const viewport = view.glView()->viewState().project(world);
        QPoint const local(int(std::lround(viewport.x() - 0.5)),
                           int(std::lround(view.glView()->height() - 1 - viewport.y() + 0.5)));
        return view.mapTo(view.window(), local);
    }

    /// Clicks the middle of a widget with the left button.
    static void click(QWidget& widget) {
        QTest::mouseClick(widget.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget.mapTo(widget.window(), widget.rect().center()));
        settle();
    }

    /// The push button of a panel that shows `text`; null without one.
    static QPushButton* button(QWidget* panel, QString const& text) {
        for (QPushButton* candidate : panel->findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }
    static QPushButton* button(AlgorithmController* panel, QString const& text) {
        return button(dynamic_cast<QWidget*>(panel), text);
    }

    /// Clicks a button of a panel, scrolled into view in its dock first.
    void clickInPanel(AlgorithmController* panel, QPushButton& target) {
        if (auto* scroll = qobject_cast<QScrollArea*>(window->dockOf(panel)->widget())) {
            scroll->ensureWidgetVisible(&target);
            settle();
        }
        click(target);
    }

    /// Clicks the close button (x) in the title bar of a panel's dock.
    void closeDockOf(AlgorithmController* panel) {
        QDockWidget* dock = window->dockOf(panel);
        auto* close = dock ? dock->findChild<QAbstractButton*>("qt_dockwidget_closebutton") : nullptr;
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        click(*close);
    }

    /// The slice the axial view shows.
    int currentSlice() const {
        return static_cast<GlSliceView*>(window->display()->viewSlice(0)->glView())->glSlice().currentSlice();
    }

    /// Turns the wheel over the axial view by `notches` (positive away from the user); the views
    /// redraw at the next `settle`.
    void turnWheel(int notches) {
        InteractiveView& axial = *window->display()->viewSlice(0);
        QPoint const centre = axial.rect().center();
        QWheelEvent wheel(QPointF(centre), QPointF(axial.mapToGlobal(centre)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&axial, &wheel);
    }

    /// Turns the wheel over the axial view until it shows `slice`.
    void showSlice(int slice) {
        int direction = 0;  // the slices one notch away from the user goes
        for (int notch = 0; notch < 2 * SampleData::dimensions().z() && currentSlice() != slice; ++notch) {
            int const from = currentSlice();
            int const towards = slice > from ? 1 : -1;
            turnWheel(direction == 0 ? 1 : towards * direction);
            settle();
            if (direction == 0) direction = currentSlice() - from;
        }
        ASSERT_EQ(currentSlice(), slice);
    }

    /// Presses `button` over the first voxel of a view, moves in steps to the second and releases.
    void userDrag(InteractiveView& view, Qt::MouseButton button, Eigen::Vector3d const& fromVoxel,
                  Eigen::Vector3d const& toVoxel) {
        QWindow* handle = window->windowHandle();
        QTest::mouseMove(handle, windowPositionOf(view, fromVoxel));
        QTest::mousePress(handle, button, Qt::NoModifier, windowPositionOf(view, fromVoxel));
        int const steps = 8;
        for (int step = 1; step <= steps; ++step)
            QTest::mouseMove(
                handle, windowPositionOf(view, fromVoxel + (toVoxel - fromVoxel) * double(step) / steps));
        QTest::mouseRelease(handle, button, Qt::NoModifier, windowPositionOf(view, toVoxel));
        settle();
    }

    /// Presses a key as the user does in the window, its shortcuts in effect: `target` (by default
    /// the axial view) has the focus, and the window is the application's active one at that moment.
    /// Windows of other programs on the same display may take the window system's focus at any time,
    /// so it is set just before the key, with no event delivered in between.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* target = nullptr) {
        if (!target) target = window->display()->viewSlice(0);
        QApplication::setActiveWindow(window.get());
        target->setFocus();
        QTest::keyClick(target, key, modifiers);
        settle();
    }

    /// Chooses a menu entry by clicking through the menu bar and its menus; false when a step of
    /// the path is missing or disabled. A menu that does not open, or closes before its entry is
    /// clicked (another program on the same display may hold the pointer then), is clicked open
    /// again from the menu bar, as a user does.
    bool chooseMenu(QStringList const& path) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::optional<bool> const chosen = clickThroughMenus(path);
            if (chosen) return *chosen;
            closePopups();
        }
        return false;
    }

    /// Closes the open menus.
    static void closePopups() {
        for (int open = 0; open < 10 && QApplication::activePopupWidget(); ++open) {
            QApplication::activePopupWidget()->close();
            settle();
        }
    }

    /// Opens a menu of the menu bar as `chooseMenu` does, clicked open again when it does not open;
    /// the open menu, or null when it is missing or never opened (then the test fails).
    QMenu* openMenu(QString const& title) {
        QAction* const entry = entryNamed(window->menuBar()->actions(), title);
        QMenu* menu = entry ? entry->menu() : nullptr;
        if (!menu) {
            ADD_FAILURE() << "the menu bar has no menu " << title.toStdString();
            return nullptr;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (clickThroughMenus({title}) && QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) {
                settle();
                if (menu->isVisible()) return menu;
            }
            closePopups();
        }
        ADD_FAILURE() << "the " << title.toStdString() << " menu did not open";
        return nullptr;
    }

    /// The entry of a menu or the menu bar that reads `text` (its shortcut's & left out); null
    /// without one.
    static QAction* entryNamed(QList<QAction*> const& actions, QString const& text) {
        auto const found = std::find_if(actions.begin(), actions.end(), [&](QAction* action) {
            return QString(action->text()).remove('&') == text;
        });
        return found == actions.end() ? nullptr : *found;
    }

    /// One pass of `chooseMenu`: whether the entry was chosen, nothing when a menu did not open.
    std::optional<bool> clickThroughMenus(QStringList const& path) {
        QMenuBar* bar = window->menuBar();
        QWidget* container = bar;
        QList<QAction*> actions = bar->actions();
        for (int i = 0; i < path.size(); ++i) {
            QAction* const found = entryNamed(actions, path[i]);
            if (!found || !found->isEnabled()) return false;
            if (!container->isVisible()) return std::nullopt;
            QRect const geometry = container == bar ? bar->actionGeometry(found)
                                                    : static_cast<QMenu*>(container)->actionGeometry(found);
            QTest::mouseClick(container->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              container->mapTo(container->window(), geometry.center()));
            settle();
            if (i + 1 == path.size()) return true;
            // A menu opens at once, a submenu after the style's delay: waited for, then clicked
            // again.
            QMenu* menu = found->menu();
            if (!menu) return false;
            if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000)) return std::nullopt;
            settle();
            container = menu;
            actions = menu->actions();
        }
        return false;
    }

    /// Makes the window the active one, as the user's first click does: its shortcuts work then.
    /// Other programs on the same display may hold the window system's focus; the application
    /// takes the window as its active one all the same.
    void activate() {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), 2000)) QApplication::setActiveWindow(window.get());
        ASSERT_EQ(QApplication::activeWindow(), window.get());
    }

    GUI::ScriptedDialogs dialogs;
    PluginLoader plugins;
    std::unique_ptr<MainWindow> window;
};

}  // namespace Kalvenor::Testing
