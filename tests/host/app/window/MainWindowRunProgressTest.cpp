// A long run on the GUI thread as a user meets it: the graph-based segmentation, started from its
// panel, shows a modal dialog with its progress from its first report on, before its first phase,
// with the messages logged so far and the status bar's progress readable, and the dialog's Cancel,
// clicked through the window system while the run goes on, ends it with the label map and the
// results as a failed run leaves them. Cancel reaches a default panel's run as well (the
// Convolutional CRF's), and both dialogs take it in the middle of a long phase, and show at once,
// while the run goes on to its next cancellation point, that it was taken; a cancelled run closes
// with a line that says so in the status bar, until a later run finishes. The events a run lets
// through do not change the label map it works on: a flood fill of a Labeling panel that waits meanwhile
// starts after the run.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/app/window/MessageDock.h"
#include "host/app/window/WindowProgress.h"
#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "tests/host/app/window/SegPluginWindowTest.h"
#include "tests/host/app/window/SteppedRun.h"
#include "tests/labeling/PoolHold.h"

using namespace Kalvenor;
using Testing::ApplicationProgressDialogs;
using Testing::deliverUntil;
using Testing::settle;
using Testing::SteppedRun;

namespace {

class MainWindowRunProgressTest : public Testing::SegPluginWindowTest {
protected:
    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        activate();
        progress = dynamic_cast<WindowProgress*>(window->progress());
        ASSERT_NE(progress, nullptr);
    }

    /// Opens the graph-based segmentation on the sample with "Crop" off, as in a long run.
    QWidget* openGraphBasedSegmentation() {
        if (!chooseMenu({"Algorithms", "Segmentation", "Graph-based Segmentation"})) return nullptr;
        auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
        auto* crop = panel ? panel->findChild<QCheckBox*>("checkBoxAutoCrop") : nullptr;
        if (!crop) return nullptr;
        click(*crop);
        return crop->isChecked() ? nullptr : panel;
    }

    /// A testing panel opened on the image: the panel, its algorithm and the button that starts
    /// its run; nulls for what could not be had.
    struct TestingPanel {
        QWidget* panel = nullptr;
        Algorithm* algorithm = nullptr;
        QPushButton* run = nullptr;
    };

    /// Selects the image and opens the testing panel `entry` from the menu.
    TestingPanel openTestingPanel(char const* entry, QString const& runButton) {
        window->selectData(DataList({&image()}));
        settle();
        if (!chooseMenu({"Algorithms", "Testing", entry})) return {};
        auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
        return {panel, window->algorithmOf(window->controllers().back()),
                panel ? panel->findChild<QPushButton*>(runButton) : nullptr};
    }

    /// What the dialog showed while the run went on, and whether its Cancel was clicked.
    struct Seen {
        bool dialog = false;
        bool modal = false;
        std::vector<std::string> texts;
        bool cancelClicked = false;
    };

    /// Clicks the panel's button; while the run goes on, `duringRun` looks at the dialog each time
    /// the run lets the events through.
    void runWith(QPushButton& button, std::function<void(QDialog&)> const& duringRun) {
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (QDialog* dialog = progress->dialog(); dialog && dialog->isVisible()) duringRun(*dialog);
        });
        watcher.start();
        QTest::mouseClick(button.window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button.mapTo(button.window(), button.rect().center()));
        watcher.stop();
        settle();
    }

    static void look(QDialog& dialog, Seen& seen) {
        seen.dialog = true;
        seen.modal = QApplication::activeModalWidget() == &dialog;
        if (auto* text = dialog.findChild<QLabel*>("runProgressText"))
            seen.texts.push_back(text->text().toStdString());
    }

    /// Clicks the dialog's Cancel through the window system, once; false when it has none enabled.
    static bool clickCancel(QDialog& dialog, Seen& seen) {
        auto* cancel = dialog.findChild<QPushButton*>("runProgressCancel");
        if (seen.cancelClicked || !cancel || !cancel->isEnabled()) return false;
        seen.cancelClicked = true;
        QTest::mouseClick(dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          cancel->mapTo(&dialog, cancel->rect().center()));
        return true;
    }

    /// The latest message as the status bar shows it.
    std::string statusMessage() const { return window->statusBar()->currentMessage().toStdString(); }

    std::vector<AlgorithmControllerFactory const*> testPanels() const override {
        return {&steppedRun.panels()};
    }

    WindowProgress* progress = nullptr;
    Testing::SteppedRunRegistration const steppedRun;
};

}  // namespace

TEST_F(MainWindowRunProgressTest, ALongGraphBasedRunShowsProgressAndCancelEndsItAsAFailedRun) {
    QWidget* panel = openGraphBasedSegmentation();
    ASSERT_NE(panel, nullptr);
    Algorithm* algorithm = window->algorithmOf(dynamic_cast<AlgorithmController*>(panel));
    ASSERT_NE(algorithm, nullptr);
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    auto* probabilities = panel->findChild<QPushButton*>("pushButtonProbabilities");
    ASSERT_TRUE(compute && probabilities);
    std::vector<unsigned char> const before = labelValues();
    int const data = window->dataModel().size();

    Seen seen;
    Log::ScopedCapture const log;
    runWith(*compute, [&seen](QDialog& dialog) {
        look(dialog, seen);
        clickCancel(dialog, seen);
    });

    EXPECT_TRUE(seen.dialog) << "the run showed no progress";
    EXPECT_TRUE(seen.modal) << "the window took input during the run";
    ASSERT_TRUE(seen.cancelClicked);
    EXPECT_EQ(algorithm->status(), 1000);
    EXPECT_EQ(log.count("The segmentation was cancelled"), 1);
    EXPECT_EQ(log.count("", Log::Error), 0) << "a cancelled run is no error";
    // The run's timing stays in the messages; the line after it, which the status bar shows, says
    // that the run was cancelled.
    EXPECT_EQ(log.count("[GraphBasedSegmentation] Segmentation "), 1);
    EXPECT_EQ(statusMessage(), "Graph-based Segmentation was cancelled");
    // The dialog went with the run, and the window takes input again.
    EXPECT_EQ(progress->dialog(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // As a failed run: no contour in the label map, no probability map to add.
    EXPECT_TRUE(labelValues() == before) << "the cancelled run wrote into the label map";
    click(*probabilities);
    EXPECT_EQ(window->dataModel().size(), data);

    // Run again without cancelling (cropped to the seeds, to be quick): the dialog shows the progress
    // and the run ends with its result.
    auto* crop = panel->findChild<QCheckBox*>("checkBoxAutoCrop");
    click(*crop);
    ASSERT_TRUE(crop->isChecked());
    Seen again;
    runWith(*compute, [&again](QDialog& dialog) { look(dialog, again); });
    EXPECT_TRUE(again.dialog);
    EXPECT_FALSE(again.texts.empty());
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_EQ(progress->dialog(), nullptr);
    EXPECT_TRUE(labelValues() != before) << "the run drew no contour";
    click(*probabilities);
    EXPECT_EQ(window->dataModel().size(), data + 1);
}

TEST_F(MainWindowRunProgressTest, ARunShowsItsProgressAndTheMessagesFromItsFirstReportOn) {
    // No delay is set: what the user gets. The run reports each phase before it starts, and the
    // window shows the report, with what was logged before it, while the phase keeps the thread,
    // however long that may be: the checks are made each time the run lets the events through,
    // never against a clock.
    QWidget* panel = openGraphBasedSegmentation();
    ASSERT_NE(panel, nullptr);
    auto* compute = panel->findChild<QPushButton*>("pushButtonCompute");
    auto* statusText = window->statusBar()->findChild<QLabel*>("progressText");
    QPlainTextEdit* messages = window->messageDock()->messages();
    ASSERT_TRUE(compute && statusText && messages);

    // Whether the run has prepared its frames yet (its first phase is done).
    std::atomic<bool> prepared{false};
    std::uint64_t const listener = Log::addListener([&prepared](Log::Entry const& entry) {
        if (entry.text.rfind("[GraphBasedSegmentation] Prepare", 0) == 0) prepared = true;
    });
    struct Tick {
        bool dialog = false;
        std::string text;
        bool prepared = false;
        std::string listed;
        bool statusWhole = false;
    };
    std::vector<Tick> ticks;
    bool pressed = false;
    QObject::connect(compute, &QPushButton::pressed, [&pressed] { pressed = true; });
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!pressed || progress->tasks().empty()) return;  // not during the run
        Tick tick;
        QDialog* dialog = progress->dialog();
        tick.dialog = dialog && dialog->isVisible();
        if (auto* text = dialog ? dialog->findChild<QLabel*>("runProgressText") : nullptr)
            tick.text = text->text().toStdString();
        tick.prepared = prepared;
        tick.listed = messages->toPlainText().toStdString();
        tick.statusWhole =
            statusText->isVisible() && !statusText->text().isEmpty() &&
            statusText->width() >= statusText->fontMetrics().horizontalAdvance(statusText->text());
        ticks.push_back(tick);
    });
    watcher.start();
    QTest::mouseClick(compute->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      compute->mapTo(compute->window(), compute->rect().center()));
    watcher.stop();
    Log::removeListener(listener);
    settle();

    ASSERT_FALSE(ticks.empty()) << "the run never let the events through";
    // The first report comes before the first phase, and the dialog is up by then.
    EXPECT_TRUE(ticks.front().dialog) << "no progress dialog at the run's first report";
    EXPECT_EQ(ticks.front().text, "Segmenting...");
    EXPECT_FALSE(ticks.front().prepared) << "the run prepared its frames before it reported";
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_TRUE(ticks[i].dialog) << "tick " << i;
        EXPECT_TRUE(ticks[i].statusWhole)
            << "tick " << i << " (" << ticks[i].text << "): the status bar's progress text is cut";
    }
    // Each later phase shows as it starts, with the line the phase before it logged.
    struct Phase {
        char const* text;
        char const* loggedBefore;
    };
    for (Phase const& phase : {Phase{"Building the image pyramids...", "[GraphBasedSegmentation] Prepare"},
                               Phase{"Computing Segmentation...", "[GraphSegmentation] Memory estimation"},
                               Phase{"Assembling the linear system...", "[GraphSegmentation] 1) Generation"},
                               Phase{"Solving the linear system...", "[GraphSegmentation] 2) Assembly"}}) {
        auto const shown = std::find_if(ticks.begin(), ticks.end(),
                                        [&phase](Tick const& tick) { return tick.text == phase.text; });
        ASSERT_TRUE(shown != ticks.end()) << "\"" << phase.text << "\" never showed";
        EXPECT_NE(shown->listed.find(phase.loggedBefore), std::string::npos)
            << "\"" << phase.text << "\" showed without \"" << phase.loggedBefore << "\" listed:\n"
            << shown->listed;
    }
    EXPECT_EQ(progress->dialog(), nullptr);
}

TEST_F(MainWindowRunProgressTest, ACancelledInteractiveSegmentationSaysSoInTheStatusBar) {
    window->selectData(DataList({&image(), &labels()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Interactive Segmentation"}));
    auto* panel = dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    Algorithm* algorithm = window->algorithmOf(dynamic_cast<AlgorithmController*>(panel));
    auto* run = panel->findChild<QPushButton*>("pushButtonRunSeg");
    ASSERT_TRUE(algorithm && run);

    Seen seen;
    Log::ScopedCapture const log;
    runWith(*run, [&seen](QDialog& dialog) { clickCancel(dialog, seen); });

    ASSERT_TRUE(seen.cancelClicked);
    EXPECT_EQ(algorithm->status(), 1000);
    EXPECT_EQ(log.count("Segmentation computed in "), 0) << "a cancelled run said it computed its result";
    EXPECT_EQ(statusMessage(), "Interactive Segmentation was cancelled");
    std::string const listed = window->messageDock()->messages()->toPlainText().toStdString();
    EXPECT_EQ(listed.substr(listed.rfind('\n') + 1), "Interactive Segmentation was cancelled")
        << "the last message is not the cancellation:\n"
        << listed;
}

TEST_F(MainWindowRunProgressTest, CancelStopsAConvolutionalCrfRunWithNoOutputAdded) {
    ApplicationProgressDialogs applicationDialogs;
    window->selectData(DataList({&image(), &labels()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Convolutional CRF"}));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window->controllers().back());
    ASSERT_NE(panel, nullptr);
    Algorithm* algorithm = window->algorithmOf(panel);
    ASSERT_NE(algorithm, nullptr);
    int const data = window->dataModel().size();

    // Cancel is clicked as a phase of the algorithm shows: the frame's first, its kernel, computed
    // before the iterations, which check for a cancellation; or the frame's phase again once its
    // iterations are over, after their last check, when the label map is still to be made. The click
    // comes through as the run lets the events through at the phase's report. What the dialog
    // showed is kept for the failure message.
    struct Case {
        char const* when;
        int showing;      ///< of the times "Frame processing" shows
        bool iterations;  ///< whether the frame's iterations run (a frame of the sample converges)
    };
    for (Case const& at : {Case{"before the iterations", 1, false}, Case{"after the iterations", 2, true}}) {
        SCOPED_TRACE(at.when);
        std::vector<std::string> shown;
        Seen seen;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = panel->findChild<QProgressDialog*>();
            if (!dialog || !dialog->isVisible()) return;
            std::string const text = dialog->labelText().toStdString();
            if (shown.empty() || shown.back() != text) shown.push_back(text);
            auto* cancel = dialog->findChild<QPushButton*>();
            if (seen.cancelClicked || !cancel ||
                std::count(shown.begin(), shown.end(), "Frame processing") != at.showing ||
                text != "Frame processing")
                return;
            seen.cancelClicked = true;
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              cancel->mapTo(dialog, cancel->rect().center()));
        });
        Log::ScopedCapture const log;
        watcher.start();
        click(*panel->computeButton());
        watcher.stop();
        settle();

        std::string texts;
        for (std::string const& text : shown) texts += " \"" + text + "\"";
        ASSERT_TRUE(seen.cancelClicked) << "no event came through in the phase; shown:" << texts;
        EXPECT_EQ(algorithm->status(), 1000);
        EXPECT_EQ(log.count("Converged in"), at.iterations ? 1 : 0)
            << (at.iterations ? "" : "the run went through its iterations after Cancel");
        EXPECT_EQ(window->dataModel().size(), data) << "the cancelled run added its output";
        EXPECT_EQ(panel->statusText().toStdString(), "Cancelled");
        EXPECT_EQ(log.count("", Log::Error), 0) << "a cancelled run is no error";
        EXPECT_EQ(statusMessage(), "Convolutional CRF was cancelled");
        EXPECT_EQ(panel->findChild<QProgressDialog*>(), nullptr) << "the dialog stayed after the run";
    }

    // Not cancelled, the next run ends with its label map, and the status bar says so instead of
    // the cancellation before it.
    click(*panel->computeButton());
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_EQ(panel->statusText().toStdString(), "Done");
    EXPECT_EQ(window->dataModel().size(), data + 1);
    EXPECT_EQ(statusMessage(), "Convolutional CRF finished");
}

TEST_F(MainWindowRunProgressTest, CancelClickedInTheMiddleOfALongPhaseEndsTheRunThere) {
    // A phase that reports step after step under one text, with a count known beforehand or not, in
    // the dialog of a default panel and in the window's own, which shows the runs of the panels that
    // run their algorithm themselves. Cancel is clicked once the phase has reported some steps, when
    // the run lets the events through at a report that starts nothing new; the run ends at its next
    // check. Had Cancel not come through, the phase would have gone on to its last step, seconds
    // later.
    ApplicationProgressDialogs applicationDialogs;
    struct Shown {
        QDialog* dialog = nullptr;
        QPushButton* cancel = nullptr;
        QString text;
    };
    struct Case {
        char const* entry;
        QString runButton;  ///< the panel's button that starts the run
        /// The run's dialog, its Cancel and its text while the dialog is up.
        std::function<Shown(QWidget& panel)> shown;
    };
    Case const cases[] = {
        {"Stepped Run", "pushButtonCompute",
         [](QWidget& panel) {
             auto* dialog = panel.findChild<QProgressDialog*>();
             if (!dialog || !dialog->isVisible()) return Shown();
             return Shown{dialog, dialog->findChild<QPushButton*>(), dialog->labelText()};
         }},
        {"Stepped Run in Its Panel", "steppedRunCompute",
         [this](QWidget&) {
             QDialog* dialog = progress->dialog();
             auto* text = dialog ? dialog->findChild<QLabel*>("runProgressText") : nullptr;
             if (!text || !dialog->isVisible()) return Shown();
             return Shown{dialog, dialog->findChild<QPushButton*>("runProgressCancel"), text->text()};
         }},
    };
    constexpr int kClickAfter = 20;
    for (Case const& at : cases) {
        TestingPanel const opened = openTestingPanel(at.entry, at.runButton);
        QWidget* const panel = opened.panel;
        Algorithm* const algorithm = opened.algorithm;
        QPushButton* const run = opened.run;
        ASSERT_TRUE(panel && algorithm && run) << at.entry;
        for (int numSteps : {0, SteppedRun::plan().maxSteps}) {
            SCOPED_TRACE(std::string(at.entry) +
                         (numSteps == 0 ? ": a count not known beforehand" : ": a known count"));
            SteppedRun::plan().numSteps = numSteps;
            int clickedAt = -1;
            QTimer watcher;
            watcher.setInterval(0);
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                Shown const shown = at.shown(*panel);
                if (clickedAt >= 0 || !shown.cancel || shown.text != SteppedRun::kText ||
                    SteppedRun::stepsReported() < kClickAfter)
                    return;
                clickedAt = SteppedRun::stepsReported();
                QTest::mouseClick(shown.dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  shown.cancel->mapTo(shown.dialog, shown.cancel->rect().center()));
            });
            watcher.start();
            click(*run);
            watcher.stop();
            settle();

            if (clickedAt < kClickAfter) {
                ADD_FAILURE() << "no event came through in the middle of the phase, which ran "
                              << SteppedRun::stepsReported() << " steps";
                continue;
            }
            EXPECT_EQ(algorithm->status(), 1000);
            EXPECT_LT(SteppedRun::stepsReported(), SteppedRun::plan().maxSteps);
            EXPECT_EQ(statusMessage(), std::string(at.entry) + " was cancelled");
            if (auto* generated = dynamic_cast<DefaultAlgorithmController*>(panel)) {
                EXPECT_EQ(generated->statusText().toStdString(), "Cancelled");
            }
            EXPECT_EQ(at.shown(*panel).dialog, nullptr) << "the dialog stayed after the run";
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

TEST_F(MainWindowRunProgressTest, TheDialogShowsAtOnceThatTheCancelWasTakenUntilTheRunHasEnded) {
    // The run keeps the window's thread, and goes on for some steps after it has seen the Cancel, as
    // an algorithm does up to its next cancellation point, which may be far. The user's Cancel, a
    // click on the button, the dialog's window closed or Escape pressed, reaches the dialog's window
    // while the run keeps the thread: it is taken when the run next lets the events through. From
    // then on the screen shows that it was taken, "Cancelling..." and a Cancel that cannot be
    // pressed again, already while the run goes on from the report that took it, with no event let
    // through since, and until the run has ended. In a default panel's dialog and in the window's
    // own, for a phase whose reports move the bar and for one whose reports leave all as it is (a
    // count not known beforehand, as a long phase that reports the same step again).
    ApplicationProgressDialogs applicationDialogs;
    struct Dialog {
        char const* entry;
        QString runButton;
        /// The run's dialog while it exists, its text and its Cancel.
        std::function<QDialog*(QWidget& panel)> find;
        char const* text;
        char const* cancel;
    };
    Dialog const dialogs[] = {
        {"Stepped Run", "pushButtonCompute",
         [](QWidget& panel) { return panel.findChild<QProgressDialog*>(); }, nullptr, nullptr},
        {"Stepped Run in Its Panel", "steppedRunCompute", [this](QWidget&) { return progress->dialog(); },
         "runProgressText", "runProgressCancel"},
    };
    enum Way { Click, Close, Escape };
    // The user's Cancel, delivered as the window system delivers it to the dialog's window: when the
    // run next lets the events through.
    auto const cancelBy = [](Way way, QDialog& dialog, QPushButton& cancel) {
        QWindow* handle = dialog.windowHandle();
        if (way == Close) {
            QCoreApplication::postEvent(handle, new QCloseEvent);
            return;
        }
        if (way == Escape) {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(handle, new QKeyEvent(type, Qt::Key_Escape, Qt::NoModifier));
            return;
        }
        QPointF const at = cancel.mapTo(&dialog, cancel.rect().center());
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QCoreApplication::postEvent(
                handle, new QMouseEvent(type, at, handle->mapToGlobal(at.toPoint()), Qt::LeftButton,
                                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                        Qt::NoModifier));
    };
    // Whether the window shows the widget as it paints itself now (over its window's background),
    // pixel by pixel; the edges of text may be smoothed a few levels apart on the two.
    auto const paintedAsShown = [](QWidget& widget) {
        QImage const shown = shownPixels(widget).convertToFormat(QImage::Format_RGB32);
        QImage painted(widget.size(), QImage::Format_RGB32);
        painted.fill(widget.window()->palette().color(QPalette::Window));
        widget.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        if (shown.size() != painted.size()) return false;
        for (int row = 0; row < shown.height(); ++row)
            for (int column = 0; column < shown.width(); ++column) {
                QRgb const a = shown.pixel(column, row), b = painted.pixel(column, row);
                if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))}) > 16)
                    return false;
            }
        return true;
    };
    struct Look {
        bool visible = false;
        std::string text;
        bool cancelEnabled = true;
        bool textShown = false;
        bool cancelShown = false;
    };
    constexpr int kCancelAfter = 20, kStepsToHonour = 3;
    for (Dialog const& at : dialogs) {
        TestingPanel const opened = openTestingPanel(at.entry, at.runButton);
        QWidget* const panel = opened.panel;
        Algorithm* const algorithm = opened.algorithm;
        QPushButton* const run = opened.run;
        ASSERT_TRUE(panel && algorithm && run) << at.entry;
        struct Case {
            Way way;
            int numSteps;
        };
        for (Case const& by :
             {Case{Click, 0}, Case{Click, SteppedRun::Plan().maxSteps}, Case{Close, 0}, Case{Escape, 0}}) {
            SCOPED_TRACE(std::string(at.entry) +
                         (by.way == Click   ? ": Cancel clicked"
                          : by.way == Close ? ": the dialog closed"
                                            : ": Escape pressed") +
                         (by.numSteps == 0 ? ", a count not known beforehand" : ", a known count"));
            SteppedRun::plan() = SteppedRun::Plan();
            SteppedRun::plan().numSteps = by.numSteps;
            SteppedRun::plan().stepsToHonour = kStepsToHonour;
            bool asked = false;
            std::vector<Look> looks;
            SteppedRun::plan().afterReport = [&](bool cancelled) {
                QDialog* dialog = at.find(*panel);
                auto* text = dialog ? dialog->findChild<QLabel*>(at.text) : nullptr;
                auto* cancel = dialog ? dialog->findChild<QPushButton*>(at.cancel) : nullptr;
                if (!asked) {
                    if (text && cancel && dialog->isVisible() &&
                        SteppedRun::stepsReported() >= kCancelAfter) {
                        cancelBy(by.way, *dialog, *cancel);
                        asked = true;
                    }
                    return;
                }
                if (!cancelled) return;
                Look look;
                look.visible = dialog && dialog->isVisible();
                if (look.visible && text && cancel) {
                    look.text = text->text().toStdString();
                    look.cancelEnabled = cancel->isEnabled();
                    look.textShown = paintedAsShown(*text);
                    look.cancelShown = paintedAsShown(*cancel);
                }
                looks.push_back(look);
            };
            click(*run);
            SteppedRun::plan().afterReport = nullptr;
            settle();

            ASSERT_TRUE(asked) << "the dialog never showed";
            EXPECT_EQ(algorithm->status(), 1000);
            ASSERT_EQ(looks.size(), std::size_t(kStepsToHonour + 1)) << "the Cancel was not taken";
            for (std::size_t i = 0; i < looks.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i) + " after the Cancel was taken");
                Look const& look = looks[i];
                if (!look.visible) {
                    ADD_FAILURE() << "the dialog went before the run ended";
                    continue;
                }
                EXPECT_EQ(look.text, "Cancelling...");
                EXPECT_FALSE(look.cancelEnabled);
                EXPECT_TRUE(look.textShown) << "the screen shows another text than the dialog's";
                EXPECT_TRUE(look.cancelShown) << "the screen shows the Cancel as it was";
            }
            EXPECT_EQ(at.find(*panel), nullptr) << "the dialog stayed after the run";
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

TEST_F(MainWindowRunProgressTest, AFinishedRunTakesThePlaceOfACancelledOneInTheStatusBar) {
    // A run is cancelled, then run again to its end: the status bar no longer says that it was
    // cancelled. It shows the last line the finished run logged, or that it finished when it logged
    // none; in a default panel's dialog and in the window's own.
    ApplicationProgressDialogs applicationDialogs;
    struct Case {
        char const* entry;
        QString runButton;
        /// The line the finished run logs, if any.
        std::string warning;
        std::string shown;
    };
    Case const cases[] = {
        {"Stepped Run", "pushButtonCompute", "", "Stepped Run finished"},
        {"Stepped Run in Its Panel", "steppedRunCompute", "", "Stepped Run in Its Panel finished"},
        {"Stepped Run in Its Panel", "steppedRunCompute", "The labels reach the border",
         "Warning: The labels reach the border"},
    };
    for (Case const& at : cases) {
        SCOPED_TRACE(at.shown);
        TestingPanel const opened = openTestingPanel(at.entry, at.runButton);
        QWidget* const panel = opened.panel;
        Algorithm* const algorithm = opened.algorithm;
        QPushButton* const run = opened.run;
        ASSERT_TRUE(algorithm && run);

        // Cancel, from whichever dialog shows the run, once it has gone on for a while.
        SteppedRun::plan() = SteppedRun::Plan();
        bool cancelled = false;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QDialog* dialog = panel->findChild<QProgressDialog*>();
            if (!dialog) dialog = progress->dialog();
            QPushButton* cancel = dialog ? dialog->findChild<QPushButton*>() : nullptr;
            if (cancelled || !cancel || !dialog->isVisible() || SteppedRun::stepsReported() < 20) return;
            cancelled = true;
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              cancel->mapTo(dialog, cancel->rect().center()));
        });
        watcher.start();
        click(*run);
        watcher.stop();
        settle();
        ASSERT_TRUE(cancelled);
        ASSERT_EQ(algorithm->status(), 1000);
        ASSERT_EQ(statusMessage(), std::string(at.entry) + " was cancelled");

        SteppedRun::plan().maxSteps = 30;
        SteppedRun::plan().warning = at.warning;
        click(*run);
        settle();
        EXPECT_EQ(algorithm->status(), 0);
        EXPECT_EQ(statusMessage(), at.shown);
        std::string const listed = window->messageDock()->messages()->toPlainText().toStdString();
        EXPECT_EQ(listed.substr(listed.rfind('\n') + 1), at.shown) << "the last message is another:\n"
                                                                   << listed;
        window->closeAlgorithm(window->controllers().back());
        settle();
    }
}

TEST_F(MainWindowRunProgressTest, AFloodFillWaitingInALabelingPanelStartsOnlyAfterTheRunOfAnotherPanel) {
    // In a Labeling panel's flood-fill mode the user presses in the background of the label map,
    // which starts its fill with label 3, and drags on to the seeds of label 1: their fill waits
    // until the first has ended. Then the user starts another panel's run on the image and the same
    // label map before the end of the first fill is told. The run keeps the window's thread, and its
    // dialog lets the events through while it goes on: the label map must stay as the run found it
    // until the run is over, and the waiting fill comes after.
    window->selectData(DataList({&image(), &labels()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Segmentation", "Labeling"}));
    auto* labeling = dynamic_cast<QWidget*>(window->controllers().back());
    ASSERT_NE(labeling, nullptr);
    auto* label = labeling->findChild<QSpinBox*>("spinBoxLabel");
    auto* floodFill = labeling->findChild<QPushButton*>("pushButtonFloodFill");
    ASSERT_TRUE(label && floodFill);
    click(*label);
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(label, "3");
    settle();
    ASSERT_EQ(label->value(), 3);
    click(*floodFill);

    window->selectData(DataList({&image(), &labels()}));
    settle();
    ASSERT_TRUE(chooseMenu({"Algorithms", "Testing", "Stepped Run in Its Panel"}));
    AlgorithmController* panel = window->controllers().back();
    Algorithm* algorithm = window->algorithmOf(panel);
    auto* run = dynamic_cast<QWidget*>(panel)->findChild<QPushButton*>("steppedRunCompute");
    ASSERT_TRUE(algorithm && run);
    ASSERT_EQ(algorithm->factoryInfo().data.size(), 2) << "the run is not on the image and its label map";

    // The fills' work waits before it runs while the user drags; it runs before the run starts,
    // but nothing delivers the end of the first fill until the run lets the events through.
    InteractiveView& axial = *window->display()->viewSlice(0);
    double const slice = planeToVoxels(*axial.glView()).origin.z();
    Eigen::Vector3i const seeds = SampleData::blobs().front().center;
    ASSERT_EQ(std::lround(slice), seeds.z()) << "the axial view does not show the seeds";
    std::optional<Testing::PoolHold> fillsWait(std::in_place, std::chrono::seconds(30));
    userDrag(axial, Qt::LeftButton, Eigen::Vector3d(52, 52, slice),
             Eigen::Vector3d(seeds.x(), seeds.y(), slice));
    fillsWait.reset();
    std::vector<unsigned char> const atStart = labelValues();
    SharedImage const& frame = *labels().get(0);
    std::uint64_t const changesAtStart = frame.changeCount();
    ASSERT_EQ(atStart[std::size_t(index(seeds))], 1) << "the seeds were filled before the run";

    int changedAtStep = 0;
    SteppedRun::plan().done = [&] {
        int const step = SteppedRun::stepsReported();
        if (frame.changeCount() != changesAtStart || (step % 10 == 0 && labelValues() != atStart)) {
            changedAtStep = step;
            return true;
        }
        return step >= 300;
    };
    int passes = 0;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QDialog* dialog = progress->dialog(); dialog && dialog->isVisible()) ++passes;
    });
    watcher.start();
    click(*run);
    watcher.stop();
    EXPECT_EQ(algorithm->status(), 0);
    EXPECT_EQ(changedAtStep, 0) << "the label map changed in the middle of the run, at its step "
                                << changedAtStep;
    EXPECT_GE(passes, 2) << "the run let the events through too seldom to tell";

    // Once the run is over, both fills are applied: label 3 over the background and the seeds of
    // label 1; the ring of label 2 stays.
    EXPECT_TRUE(deliverUntil([&] { return labelValues()[std::size_t(index(seeds))] == 3; }))
        << "the waiting fill was not applied after the run";
    std::vector<unsigned char> const after = labelValues();
    EXPECT_EQ(std::count(after.begin(), after.end(), 1), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), 0);
    EXPECT_GT(std::count(after.begin(), after.end(), 2), 0);
    EXPECT_NE(frame.changeCount(), changesAtStart) << "the fills were not told to the label map's users";
}
