/*
 * Checks how the main window manages its view tools: it lists them in a menu, enables those that
 * suit the selection, keeps at most one on, and switches it off when the selected data changes, is
 * removed, or the window goes. Fake tools write each step of their life into a log held by the
 * fixture, and the tests compare the whole log, so a missing, repeated or misplaced step fails.
 * The last test covers label map renderers instead, counting the overlays that are alive in the
 * views.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "host/app/window/MainWindow.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/views/GlObject.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/ViewTool.h"

using namespace Kalvenor;

namespace {

/// What happened to the fake tools, in order, kept outside them so that it outlives them.
struct ToolLog {
    // Entries read "Pair on 2" (the number of items), "Pair off", "Pair off after its data went"
    // or "Pair destroyed".
    std::vector<std::string> events;
    /// The data model the tools' data lives in, to check that data is still there when a tool
    /// lets go of it.
    DataModel const* model = nullptr;
};

/// A tool that suits selections of exactly `wanted` items and records its life.
class FakeTool : public ViewTool {
public:
    // Keeps a reference to the log, which therefore has to outlive the tool, since even the
    // destructor writes to it.
    FakeTool(std::string name, int wanted, ToolLog& log, bool startable = true)
        : m_name(std::move(name)), m_wanted(wanted), m_log(log), m_startable(startable) {}
    ~FakeTool() override { m_log.events.push_back(m_name + " destroyed"); }

    std::string name() const override { return m_name; }
    bool isCompatible(DataList const& data) const override { return data.size() == m_wanted; }
    bool activate(DataList const& data, DisplayWidgetMulti& display) override {
        // Logged before the refusal below, so a tool that cannot start still leaves an "on" entry.
        // An empty log thus proves that `activate` was never called.
        m_log.events.push_back(m_name + " on " + std::to_string(data.size()));
        if (!m_startable) return false;
        m_data = data;
        m_display = &display;
        return true;
    }
    void deactivate() override {
        // A tool that is off logs nothing, so calling this twice gives one "off" entry.
        if (!m_display) return;
        bool dataPresent = true;
        // Asks the model about each remembered pointer without reading through it, so the question
        // can be put even for an item that no longer exists. If the labels left the model first,
        // the entry becomes "Pair off after its data went".
        for (Data* item : m_data) dataPresent = dataPresent && m_log.model && m_log.model->contains(item);
        m_log.events.push_back(m_name + (dataPresent ? " off" : " off after its data went"));
        m_display = nullptr;
    }
    // The display pointer doubles as the on/off state: `activate` sets it only on success and
    // `deactivate` clears it.
    bool isActive() const override { return m_display != nullptr; }

    DisplayWidgetMulti* display() const { return m_display; }

private:
    std::string m_name;
    int m_wanted;
    ToolLog& m_log;
    bool m_startable;
    DataList m_data;
    DisplayWidgetMulti* m_display = nullptr;
};

/// Draws nothing; counts its instances.
class CountedOverlay : public GlObject {
public:
    // The counter belongs to the test and has to exist for as long as any overlay does.
    explicit CountedOverlay(int& alive) : m_alive(alive) { ++m_alive; }
    ~CountedOverlay() override { --m_alive; }
    void draw(GlView const&) override {}

private:
    int& m_alive;
};

class MainWindowToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    }

    /// A window with the sample and two tools: "Pair" suits the sample's two sets, "Single" one set.
    std::unique_ptr<MainWindow> windowWithTools(bool pairStartable = true) {
        auto window = std::make_unique<MainWindow>();
        // Set before a tool can be switched on, because without a model `deactivate` reports the
        // data as gone. The pointer is valid only while the window lives.
        log.model = &window->dataModel();
        window->addViewTool(std::make_unique<FakeTool>("Pair", 2, log, pairStartable));
        window->addViewTool(std::make_unique<FakeTool>("Single", 1, log));
        // A null tool must be ignored; the tests count two tools and two menu entries.
        window->addViewTool(nullptr);
        window->loadSample();
        return window;
    }

    // Belongs to the fixture while windows are local to the tests, so it can still take the
    // "destroyed" entries and be read after a window has gone.
    ToolLog log;
    GUI::ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(MainWindowToolsTest, ToolsAreListedAndFollowTheSelection) {
    auto window = windowWithTools();
    ASSERT_EQ(window->tools().size(), 2u);
    ViewTool* pair = window->tool("Pair");
    ViewTool* single = window->tool("Single");
    ASSERT_TRUE(pair && single);
    EXPECT_EQ(window->tool("Other"), nullptr);
    QAction* pairAction = window->toolAction(pair);
    ASSERT_NE(pairAction, nullptr);
    EXPECT_EQ(pairAction->text(), "Pair");
    EXPECT_TRUE(pairAction->isCheckable());
    EXPECT_EQ(window->toolMenu()->actions().size(), 2);

    // The sample shows its volume with its label map: two items.
    EXPECT_TRUE(pairAction->isEnabled());
    EXPECT_FALSE(window->toolAction(single)->isEnabled());
    window->selectData(DataList({window->dataModel().getAll()[0]}));
    EXPECT_FALSE(pairAction->isEnabled());
    EXPECT_TRUE(window->toolAction(single)->isEnabled());

    // Switching on a tool that does not suit the selection is refused with a message.
    dialogs.answerMessage(0);
    EXPECT_FALSE(window->switchToolOn(pair));
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_FALSE(pairAction->isChecked());
    // The refusal came from the compatibility check, before `activate` was reached.
    EXPECT_TRUE(log.events.empty());
}

TEST_F(MainWindowToolsTest, OneToolIsOnAtATimeForTheSelectedData) {
    auto window = windowWithTools();
    auto* pair = static_cast<FakeTool*>(window->tool("Pair"));
    auto* single = static_cast<FakeTool*>(window->tool("Single"));

    // Checking the entry switches the tool on, in the window's display.
    window->toolAction(pair)->trigger();
    EXPECT_EQ(window->activeTool(), pair);
    EXPECT_EQ(pair->display(), window->display());
    EXPECT_TRUE(window->toolAction(pair)->isChecked());
    // Must not start the tool again; a second "Pair on 2" would break the list compared at the
    // end.
    EXPECT_TRUE(window->switchToolOn(pair)) << "a tool that is on stays on";

    // Selecting the same items in another order keeps it on; other data switches it off.
    Data* volume = window->dataModel().getAll()[0];
    Data* labels = window->dataModel().getAll()[1];
    // The same two items reversed: the selection counts as a set here, not as a sequence.
    window->selectData(DataList({labels, volume}));
    EXPECT_EQ(window->activeTool(), pair);
    window->selectData(DataList({volume}));
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_FALSE(window->toolAction(pair)->isChecked());

    // Switching another tool on switches the first off before.
    ASSERT_TRUE(window->switchToolOn(single));
    // "Single" suits one item and "Pair" two, so the selection has to change before `switchToolOn`
    // can accept "Pair".
    window->selectData(DataList({volume, labels}));
    ASSERT_TRUE(window->switchToolOn(pair));
    EXPECT_EQ(window->activeTool(), pair);
    EXPECT_FALSE(window->toolAction(single)->isChecked());

    // Unchecking the entry switches it off.
    window->toolAction(pair)->trigger();
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_FALSE(pair->isActive());

    // Three complete on and off pairs: no tool starts before the previous one has stopped.
    EXPECT_EQ(log.events, (std::vector<std::string>{"Pair on 2", "Pair off", "Single on 1", "Single off",
                                                    "Pair on 2", "Pair off"}));
}

TEST_F(MainWindowToolsTest, AToolLetsGoOfItsDataBeforeTheDataGoes) {
    auto window = windowWithTools();
    ASSERT_TRUE(window->switchToolOn(window->tool("Pair")));
    Data* labels = window->dataModel().getAll()[1];
    // Removing an item has to switch the tool off while the item is still in the model; otherwise
    // the log would say "Pair off after its data went".
    EXPECT_TRUE(window->dataModel().remove(labels));
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_EQ(log.events, (std::vector<std::string>{"Pair on 2", "Pair off"}));
}

TEST_F(MainWindowToolsTest, AToolThatCannotStartStaysOff) {
    // "Pair" suits the sample here but its `activate` returns false, so this is a different
    // refusal from that of an unsuitable selection.
    auto window = windowWithTools(false);
    dialogs.answerMessage(0);
    EXPECT_FALSE(window->switchToolOn(window->tool("Pair")));
    EXPECT_EQ(window->activeTool(), nullptr);
    EXPECT_FALSE(window->toolAction(window->tool("Pair"))->isChecked());
    // The queued answer was used, which shows that the user was told.
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

TEST_F(MainWindowToolsTest, TheWindowSwitchesItsToolOffAndDestroysItsTools) {
    {
        auto window = windowWithTools();
        ASSERT_TRUE(window->switchToolOn(window->tool("Pair")));
    }
    // "Pair off" in its plain form means the tool was stopped while the window's data model still
    // held its data. The tools then go in the reverse of the order in which they were added.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"Pair on 2", "Pair off", "Single destroyed", "Pair destroyed"}));
}

TEST_F(MainWindowToolsTest, TheLabelMapRendererDrawsTheSampleLabelsInThe2DAndSliceViews) {
    MainWindow window;
    // Declared after the window and so destroyed before it; the overlays, which count down in
    // `alive`, have to go first, and emptying the renderer at the end of the test does that.
    int alive = 0;
    std::vector<SharedImageSet const*> drawn;
    // Works as a factory: it is called once for each view that draws the labels, and the view side
    // owns what it returns.
    window.setLabelMapRenderer([&](SharedImageSet& labelMap) -> std::unique_ptr<GlObject> {
        drawn.push_back(&labelMap);
        return std::make_unique<CountedOverlay>(alive);
    });
    window.loadSample();
    auto const* labels = dynamic_cast<SharedImageSet const*>(window.dataModel().getAll()[1]);
    EXPECT_EQ(alive, 4) << "one label map renderer in the 2D view and in each of the three slice views";
    // Four calls, all for the same label map; the volume is never handed to the renderer.
    EXPECT_EQ(drawn, std::vector<SharedImageSet const*>(4, labels));
    for (InteractiveView* view :
         window.display()->views(DisplayWidgetMulti::Views2D | DisplayWidgetMulti::SliceViews)) {
        auto const* sliceView = dynamic_cast<GlSliceView const*>(view->glView());
        ASSERT_NE(sliceView, nullptr);
        // The order is the drawing order: index 0 is the volume and index 1 the overlay on top of
        // it.
        std::vector<GlObject*> const renderers = sliceView->glSlice().activeRenderers();
        ASSERT_EQ(renderers.size(), 2u);
        EXPECT_NE(dynamic_cast<CountedOverlay*>(renderers[1]), nullptr) << "labels are drawn over the volume";
        // The slice keeps the volume as its image data although the label map is selected too.
        EXPECT_EQ(sliceView->glSlice().imageData(), window.dataModel().getAll()[0]);
    }

    // An empty renderer returns to grey drawing; the renderers made go.
    window.setLabelMapRenderer({});
    EXPECT_EQ(alive, 0);
}
