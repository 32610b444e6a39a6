/*
 * Drives a main window with recording test panels and algorithms to check how it opens, finds,
 * notifies and closes panels, and how annotations and progress reach its model and status bar. The
 * window is given one panel factory; opening an algorithm asks that factory for a panel, and an
 * algorithm it declines gets the host's form instead. Recording panels and algorithms push an
 * entry into a shared list when destroyed, so a test reads the order of destruction from that
 * list. Work that waits for the event loop becomes visible only after a test has pumped events.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QStatusBar>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "host/app/window/MainWindow.h"
#include "host/app/window/StatusBarProgress.h"
#include "host/core/progress/Progress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/AnnotationOutputInterface.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/EventLoop.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// Records the order in which panels and algorithms end.
struct Lifecycle {
    // Entries read "panel X" or "algorithm X" and are pushed from destructors, so their position
    // is the order of destruction.
    std::vector<std::string> events;
};

/// An algorithm named like a factory-made one, that can outlive its data when told, and that
/// makes one line annotation per run.
class NamedAlgorithm : public Algorithm, public AnnotationOutputInterface {
public:
    // The plain name is what the factory's choices, the recorded events and `findController` go
    // by; the "Test." prefix goes into the first field only. `survives` decides whether removing
    // the input data closes the algorithm.
    NamedAlgorithm(std::string name, DataList input, Lifecycle* lifecycle, bool survives = false)
        : Algorithm(input), m_lifecycle(lifecycle), m_survives(survives) {
        setFactoryInfo({"Test." + name, name, input});
    }
    // The base part still exists while this body runs, so `factoryInfo()` can be read here. A null
    // lifecycle turns recording off.
    ~NamedAlgorithm() override {
        if (m_lifecycle) m_lifecycle->events.push_back("algorithm " + factoryInfo().name);
    }
    // The annotation stays in the member until `outputAnnotations` fetches it; two runs without a
    // fetch in between would leave two lines there.
    void compute() override {
        auto* line = new GlLine(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(10, 0, 0));
        line->setName("Made by " + factoryInfo().name);
        m_annotations.push_back(std::make_unique<InteractiveObject>(line, nullptr, true));
        setStatus(0);
    }
    bool survivesDataDeletion() const override { return m_survives; }
    // Moving the vector out passes ownership to the caller and leaves the member empty, so a
    // second call without a new `compute` returns nothing.
    std::vector<std::unique_ptr<InteractiveObject>> outputAnnotations() override {
        return std::move(m_annotations);
    }

private:
    Lifecycle* m_lifecycle;
    bool m_survives;
    std::vector<std::unique_ptr<InteractiveObject>> m_annotations;
};

/// A plug-in style panel. When its algorithm is named "Structures", `init` opens a "Labeling"
/// algorithm through the application controller and looks its panel up by name, as panels that
/// start editing tools do.
class RecordingPanel : public QWidget, public AlgorithmController {
public:
    RecordingPanel(Algorithm* algorithm, Lifecycle* lifecycle)
        : AlgorithmController(algorithm), m_lifecycle(lifecycle) {}
    // Reads the name through the algorithm, so the algorithm must still be alive here: a panel has
    // to be destroyed before its algorithm.
    ~RecordingPanel() override { m_lifecycle->events.push_back("panel " + algorithm()->factoryInfo().name); }
    // Needs `mainWindow()` to be set beforehand, and runs inside the outer `openAlgorithm` call.
    // The "Labeling" panel comes from the same factory and runs this method too, but returns at
    // the name check, so the nesting stops after one level.
    void init() override {
        if (algorithm()->factoryInfo().name != "Structures" || !mainWindow()) return;
        auto* labeling = new NamedAlgorithm("Labeling", mainWindow()->selectedData(), m_lifecycle);
        opened = mainWindow()->openAlgorithm(labeling, false);
        found = mainWindow()->findController("Labeling");
    }
    // Keeps just the size of each selection, so one entry stands for one notification.
    void onSelectedDataChanged(DataList const& data) override { selections.push_back(data.size()); }
    Location preferredLocation() const override { return location; }

    // Plain pointers for the test to compare; they stay null unless `init` gets past its name
    // check.
    AlgorithmController* opened = nullptr;
    AlgorithmController* found = nullptr;
    std::vector<int> selections;
    Location location = RightDock;

private:
    Lifecycle* m_lifecycle;
};

/// Makes recording panels for every algorithm except those named "Default"; those named "Left"
/// prefer the left side.
class RecordingPanelFactory : public AlgorithmControllerFactory {
public:
    explicit RecordingPanelFactory(Lifecycle* lifecycle)
        : AlgorithmControllerFactory("Test", true), m_lifecycle(lifecycle) {}
    // Returning null is how an algorithm is declined, which makes the window use its default form.
    // The location is set before the panel is handed back, because the window can ask for it as
    // soon as it has the panel.
    AlgorithmController* create(Algorithm* algorithm) const override {
        if (!algorithm || algorithm->factoryInfo().name == "Default") return nullptr;
        auto* panel = new RecordingPanel(algorithm, m_lifecycle);
        if (algorithm->factoryInfo().name == "Left") panel->location = LeftDock;
        return panel;
    }

private:
    Lifecycle* m_lifecycle;
};

std::unique_ptr<SharedImageSet> makeVolume() {
    Testing::ImageSetOptions options;
    options.dims = {16, 12, 8};
    return Testing::makeImageSet(options);
}

// Runs the loop for a fixed span, which also suits checks that nothing more happens. Where the end
// of the work can be observed, `processEventsUntil` is the better wait.
void processEvents() {
    Testing::processEventsFor(50);
}

class MainWindowPanelsTest : public ::testing::Test {
protected:
    // The handler turns a failure reported by the scripted dialogs into a test failure. Selecting
    // `volume` alone gives panels that open on the window's selection exactly one known input.
    void SetUp() override {
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        volume = window.dataModel().add(makeVolume(), "volume");
        other = window.dataModel().add(makeVolume(), "other");
        window.selectData(DataList({volume}));
    }

    GUI::ScriptedDialogs dialogs;
    Lifecycle lifecycle;  // outlives the window, whose panels and algorithms record into it
    // Declared before the window, which is given its address: members are destroyed in reverse
    // order, so the factory outlives the window.
    RecordingPanelFactory factory{&lifecycle};
    MainWindow window{{&factory}};
    // Both pointers come from the window's data model; once a test removes the data, its pointer
    // must not be used again.
    Data* volume = nullptr;
    Data* other = nullptr;
};

}  // namespace

TEST_F(MainWindowPanelsTest, OpensAlgorithmsWithTheirPanelsAndTakesThemOverOnce) {
    auto* algorithm = new NamedAlgorithm("Measuring", DataList({volume}), &lifecycle);
    AlgorithmController* panel = window.openAlgorithm(algorithm, false);
    ASSERT_NE(dynamic_cast<RecordingPanel*>(panel), nullptr);
    EXPECT_EQ(panel->mainWindow(), &window);
    EXPECT_EQ(window.algorithmOf(panel), algorithm);
    ASSERT_NE(window.dockOf(panel), nullptr);
    EXPECT_EQ(window.dockOf(panel)->windowTitle(), "Measuring (volume)") << "titled with the data it keeps";
    EXPECT_FALSE(window.dockOf(panel)->isFloating());

    // A panel handing its own algorithm to the window again gets its panel back; nothing is
    // owned twice (the sanitizer would see a second deletion).
    EXPECT_EQ(window.openAlgorithm(algorithm, false), panel);
    EXPECT_EQ(window.controllers().size(), 1u);
    EXPECT_EQ(window.openAlgorithm(nullptr, false), nullptr);

    AlgorithmController* floating =
        window.openAlgorithm(new NamedAlgorithm("Fiducials", {}, &lifecycle), true);
    ASSERT_NE(floating, nullptr);
    EXPECT_TRUE(window.dockOf(floating)->isFloating());
    // The factory gives this name the `LeftDock` preference, which has to arrive as Qt's left dock
    // area.
    AlgorithmController* leftPanel = window.openAlgorithm(new NamedAlgorithm("Left", {}, &lifecycle), false);
    EXPECT_EQ(window.dockWidgetArea(window.dockOf(leftPanel)), Qt::LeftDockWidgetArea);
    // Controllers are listed in the order of opening, floating ones included.
    EXPECT_EQ(window.controllers(), (std::vector<AlgorithmController*>{panel, floating, leftPanel}));

    // Algorithms without a panel of their own get the host's form.
    AlgorithmController* form = window.openAlgorithm(new NamedAlgorithm("Default", {}, &lifecycle), false);
    EXPECT_NE(dynamic_cast<DefaultAlgorithmController*>(form), nullptr);

    window.closeAllAlgorithms();
    // Closing runs from the newest to the oldest. The default form records nothing, so four
    // algorithms and three recording panels give seven entries.
    EXPECT_EQ(lifecycle.events, (std::vector<std::string>{"algorithm Default", "panel Left", "algorithm Left",
                                                          "panel Fiducials", "algorithm Fiducials",
                                                          "panel Measuring", "algorithm Measuring"}))
        << "every panel goes before its algorithm";
}

TEST_F(MainWindowPanelsTest, APanelOpensAnotherAndFindsItByName) {
    AlgorithmController* structures =
        window.openAlgorithm(new NamedAlgorithm("Structures", DataList({volume}), &lifecycle), false);
    auto* panel = dynamic_cast<RecordingPanel*>(structures);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->opened, nullptr) << "opening from a panel's own code keeps that panel open";
    EXPECT_EQ(panel->found, panel->opened);
    EXPECT_EQ(window.controllers(), (std::vector<AlgorithmController*>{structures, panel->opened}));
    EXPECT_EQ(window.algorithmOf(panel->opened)->input()[0], volume) << "opened on the window's selection";

    // With two "Labeling" panels the newest is found; unknown names find nothing.
    AlgorithmController* newer = window.openAlgorithm(new NamedAlgorithm("Labeling", {}, &lifecycle), false);
    EXPECT_EQ(window.findController("Labeling"), newer);
    EXPECT_EQ(window.findController("Unknown"), nullptr);
    // Closing the newer panel must make the lookup fall back to the earlier one of the same name.
    EXPECT_TRUE(window.closeAlgorithm(newer));
    EXPECT_EQ(window.findController("Labeling"), panel->opened);
}

TEST_F(MainWindowPanelsTest, SelectionReachesEveryPanel) {
    auto* first =
        dynamic_cast<RecordingPanel*>(window.openAlgorithm(new NamedAlgorithm("A", {}, &lifecycle), false));
    auto* second =
        dynamic_cast<RecordingPanel*>(window.openAlgorithm(new NamedAlgorithm("B", {}, &lifecycle), false));
    ASSERT_TRUE(first && second);
    window.selectData(DataList({volume, other}));
    // The braces make a list with the single element 2, not two zeros: one notification, carrying
    // two data items, and none for the selection that existed before the panel opened.
    EXPECT_EQ(first->selections, std::vector<int>{2});
    EXPECT_EQ(second->selections, std::vector<int>{2});
    EXPECT_EQ(window.selectedData().size(), 2);
}

TEST_F(MainWindowPanelsTest, RemovingDataClosesTheAlgorithmsCreatedOnIt) {
    AlgorithmController* onVolume =
        window.openAlgorithm(new NamedAlgorithm("OnVolume", DataList({volume}), &lifecycle), false);
    // Has the same input as `onVolume` and differs in the survival flag alone, so that flag must
    // be what keeps it open.
    AlgorithmController* survivor =
        window.openAlgorithm(new NamedAlgorithm("Survivor", DataList({volume}), &lifecycle, true), false);
    AlgorithmController* onOther =
        window.openAlgorithm(new NamedAlgorithm("OnOther", DataList({other}), &lifecycle), false);
    bool annotationGone = false;
    SignalReceiver listener;
    window.annotationModel().add(new InteractiveObject(new GlLine, nullptr, true), volume, -1);
    window.annotationModel().annotationRemovedSignal.connect(
        &listener, [&](InteractiveObject*) { annotationGone = true; });

    ASSERT_TRUE(window.dataModel().remove(volume));
    EXPECT_EQ(window.controllers(), (std::vector<AlgorithmController*>{survivor, onOther}));
    // The panel is already destroyed, so its pointer serves as a mere lookup key and `algorithmOf`
    // must not dereference it.
    EXPECT_EQ(window.algorithmOf(onVolume), nullptr);
    EXPECT_EQ(lifecycle.events, (std::vector<std::string>{"panel OnVolume", "algorithm OnVolume"}));
    EXPECT_TRUE(annotationGone) << "annotations of deleted data leave the model";
    EXPECT_EQ(window.annotationModel().size(), 0);
}

TEST_F(MainWindowPanelsTest, AnnotationsOfARunGoToTheModelOnTheInput) {
    AlgorithmController* form =
        window.openAlgorithm(new NamedAlgorithm("Default", DataList({volume}), &lifecycle), false);
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(form);
    ASSERT_NE(panel, nullptr);
    // No events are pumped before the checks, so the run and the transfer of its annotations must
    // be finished when this call returns.
    panel->onCompute();
    std::vector<InteractiveObject*> const made = window.annotationModel().getAnnotations(volume, true);
    ASSERT_EQ(made.size(), 1u);
    // The static cast holds because `compute` wraps a `GlLine` in the object.
    EXPECT_EQ(static_cast<GlLine*>(made[0]->object())->name(), "Made by Default");
    // The volume is shown, so every view places the annotation.
    for (InteractiveView* view : window.display()->allViews()) EXPECT_EQ(view->interactions().size(), 1u);
}

TEST_F(MainWindowPanelsTest, ClosingAPanelsDockClosesItsAlgorithm) {
    AlgorithmController* panel = window.openAlgorithm(new NamedAlgorithm("Closable", {}, &lifecycle), false);
    window.show();
    processEvents();
    // Closes the dock widget itself instead of going through `closeAlgorithm`, so the window has
    // to notice it. Events are pumped before the result is checked, which leaves room for a
    // deferred close.
    window.dockOf(panel)->close();
    processEvents();
    EXPECT_TRUE(window.controllers().empty());
    EXPECT_EQ(lifecycle.events, (std::vector<std::string>{"panel Closable", "algorithm Closable"}));
}

TEST_F(MainWindowPanelsTest, ProgressOfAnyThreadShowsInTheStatusBar) {
    auto* progress = dynamic_cast<StatusBarProgress*>(window.progress());
    ASSERT_NE(progress, nullptr);
    auto* bar = window.statusBar()->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // The window is never shown in this test, so `isVisible` would be false throughout; `isHidden`
    // tells whether the bar itself was hidden.
    EXPECT_TRUE(bar->isHidden());
    {
        // The task ends with this scope. On the GUI thread its start, steps and end must show at
        // once, since no events are pumped in between.
        Progress::Task task(progress, 100, "Exporting as annotation...");
        task.setCurrentStep(10);
        EXPECT_EQ(progress->shown(), (StatusBarProgress::Shown{"Exporting as annotation...", 10, 100}));
        EXPECT_FALSE(bar->isHidden());
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 10);
    }
    EXPECT_EQ(progress->shown(), std::nullopt);
    EXPECT_TRUE(bar->isHidden()) << "an ended task leaves the bar";

    // A worker opens and drives a task; the bar follows once the GUI thread gets to its events.
    std::unique_ptr<Progress::Task> fromWorker;
    std::thread worker([&] {
        fromWorker = std::make_unique<Progress::Task>(progress, 4, "Computing");
        fromWorker->setCurrentStep(3);
    });
    // After the join the worker no longer touches `fromWorker`, so this thread may use it. The
    // task itself outlives the worker because the pointer is declared outside the lambda.
    worker.join();
    EXPECT_TRUE(bar->isHidden()) << "widgets are only touched on the GUI thread";
    processEvents();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(bar->maximum(), 4);
    // Ending the task from the GUI thread hides the bar without pumping events, although a worker
    // opened it.
    fromWorker.reset();
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(MainWindowPanelsTest, APanelAskingToCloseFromASignalClosesOnceTheSignalHasReturned) {
    AlgorithmController* panel = window.openAlgorithm(new NamedAlgorithm("Closing", {}, &lifecycle), false);
    SignalImpl<false> signal;
    bool panelAliveAfterRequest = false;
    // The panel is the receiver of the signal that is being emitted, so deleting it inside the
    // slot would pull it away in the middle of its own call.
    signal.connect(panel, [&] {
        panel->closeAlgorithm(false);
        // Looks the panel up in the window instead of calling into it, so a panel closed too early
        // would give false here.
        panelAliveAfterRequest = window.algorithmOf(panel) != nullptr;
    });
    signal.emitSignal();
    EXPECT_TRUE(panelAliveAfterRequest);
    EXPECT_EQ(window.controllers().size(), 1u);
    processEvents();
    EXPECT_TRUE(window.controllers().empty());
    EXPECT_EQ(lifecycle.events, (std::vector<std::string>{"panel Closing", "algorithm Closing"}));

    // A request of a panel that is gone by then is dropped; an immediate one closes at once.
    AlgorithmController* first = window.openAlgorithm(new NamedAlgorithm("First", {}, &lifecycle), false);
    AlgorithmController* second = window.openAlgorithm(new NamedAlgorithm("Second", {}, &lifecycle), false);
    // The request is still pending when the next line closes the panel directly, so processing
    // events later must not act on the deleted panel.
    first->closeAlgorithm(false);
    EXPECT_TRUE(window.closeAlgorithm(first));
    second->closeAlgorithm(true);
    EXPECT_TRUE(window.controllers().empty());
    processEvents();
    // Three panels with their algorithms give two entries each, 3 x 2 = 6; closing one twice would
    // change the count.
    EXPECT_EQ(lifecycle.events.size(), 6u);
}

TEST_F(MainWindowPanelsTest, BackgroundTasksOfAPanelShowAsBusyInTheStatusBar) {
    auto* progress = dynamic_cast<StatusBarProgress*>(window.progress());
    ASSERT_NE(progress, nullptr);
    AlgorithmController* panel = window.openAlgorithm(new NamedAlgorithm("Busy", {}, &lifecycle), false);
    // Atomic because the background task polls it while this thread sets it. The task cannot
    // finish before that, so the busy state is certain to last until it has been checked.
    std::atomic<bool> release{false};
    bool finished = false;
    QtHelpers::runInBackground(
        [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "Computing Flood Fill...", "Labeling", dynamic_cast<QWidget*>(panel), [&] { finished = true; });
    processEvents();
    ASSERT_TRUE(progress->shown().has_value());
    EXPECT_EQ(progress->shown()->text, "Computing Flood Fill...");
    release = true;
    // Waits for the completion callback instead of a fixed span, because the moment the worker
    // notices the release is not fixed.
    EXPECT_TRUE(Testing::processEventsUntil([&] { return finished; }));
    EXPECT_EQ(progress->shown(), std::nullopt);
}
