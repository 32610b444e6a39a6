#pragma once
// A run of the window's thread whose length the test decides: an algorithm that reports step after
// step under one text, as a long phase of a real algorithm does, until the test says so or the user
// cancels (at once, or some steps later, as an algorithm does between its cancellation points).
// Algorithms > Testing > Stepped Run opens it in the host's generated panel, which shows its
// progress in a dialog of its own; with the application's own progress dialogs, the run lets the
// events through that dialog as a real run does. Algorithms > Testing > Stepped Run in Its Panel
// opens it in a panel that runs it itself with the window's progress sink, as the panels that run
// their algorithm themselves do: the window's run dialog shows it (the fixture's window takes the
// panel's factory, `SteppedRunRegistration::panels`).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/ScriptedDialogs.h"

namespace Kalvenor::Testing {

/// Scripted dialogs whose progress dialogs are the application's own: a default panel's run shows
/// its dialog, with its Cancel, as it does for the user.
class ApplicationProgressDialogs : public GUI::ScriptedDialogs {
public:
    ApplicationProgressDialogs() {
        setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    }
    std::unique_ptr<Progress> progressDialog(QWidget* parent, std::string const& title) override {
        ScriptedDialogs::progressDialog(parent, title);  // recorded as any dialog
        return GUI::Dialogs::progressDialog(parent, title);
    }
};

class SteppedRun : public Algorithm {
public:
    static constexpr char const* kId = "Testing.SteppedRun";
    static constexpr char const* kText = "Refining the labels...";

    /// What the next run does; the test sets it before the run.
    struct Plan {
        /// The steps of the phase (its dialog's maximum); 0 for a count not known beforehand.
        int numSteps = 0;
        /// Reached without a Cancel or `done`, the run ends without cancelling.
        int maxSteps = 5000;
        /// Asked after each step: whether the phase is over.
        std::function<bool()> done;
        /// A line the run logs at level 3 when it ends without cancelling (none when empty).
        std::string warning;
        /// Called after each step's report, before the run acts on a cancellation, with whether its
        /// task reports one: what the run does meanwhile, on the window's thread, with no event let
        /// through.
        std::function<void(bool cancelled)> afterReport;
        /// The steps the run goes on with after it has seen a cancellation, before it ends: a run
        /// slow to honour its Cancel.
        int stepsToHonour = 0;
    };
    static Plan& plan() {
        static Plan current;
        return current;
    }
    /// The steps the last run reported, the one being reported included.
    static int& stepsReported() {
        static int steps = 0;
        return steps;
    }

    /// On any selection that holds an image.
    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        if (data.getImages().empty()) return false;
        if (algorithm) *algorithm = new SteppedRun;
        return true;
    }

    void compute() override {
        Plan const& steps = plan();
        int& reported = stepsReported();
        reported = 0;
        Progress::Task phase(progress(), steps.numSteps, kText);
        int afterCancel = 0;
        while (reported < steps.maxSteps) {
            // A step of real work takes its time, which the dialog's own pace is measured against.
            QThread::msleep(1);
            ++reported;
            phase.incrementStep();
            bool const cancelled = phase.wasCanceled();
            if (steps.afterReport) steps.afterReport(cancelled);
            if (cancelled && afterCancel++ >= steps.stepsToHonour) {
                setStatus(AlgorithmUtils::kCancelledStatus);
                return;
            }
            if (steps.done && steps.done()) break;
        }
        if (!steps.warning.empty()) KALVENOR_LOG(Log::Warning, "", steps.warning);
        setStatus(0);
    }
};

/// The panel of Stepped Run in Its Panel: its Run button runs the algorithm on the window's thread
/// with the progress sink the window gave the algorithm.
class SteppedRunPanel : public QWidget, public AlgorithmController {
public:
    static constexpr char const* kId = "Testing.SteppedRunInItsPanel";

    explicit SteppedRunPanel(Algorithm* algorithm)
        : AlgorithmController(algorithm), m_run(new QPushButton("Run", this)) {
        m_run->setObjectName("steppedRunCompute");
        (new QVBoxLayout(this))->addWidget(m_run);
        connect(m_run, &QPushButton::clicked, this, [this] { AlgorithmUtils::compute(*this->algorithm()); });
    }
    QPushButton* runButton() const { return m_run; }

private:
    QPushButton* m_run;
};

/// Makes the panel of Stepped Run in Its Panel; no other.
class SteppedRunPanels : public AlgorithmControllerFactory {
public:
    SteppedRunPanels() : AlgorithmControllerFactory("Testing", false) {}
    AlgorithmController* create(Algorithm* algorithm) const override {
        if (!algorithm || algorithm->factoryInfo().id != SteppedRunPanel::kId) return nullptr;
        return new SteppedRunPanel(algorithm);
    }
};

/// Registers the stepped run for the scope's lifetime, in both entries.
class SteppedRunRegistration {
public:
    SteppedRunRegistration() {
        auto factory = std::make_unique<AlgorithmFactory>("Testing", true);
        factory->registerAlgorithm<SteppedRun>("SteppedRun", "Testing;Stepped Run");
        factory->registerAlgorithm<SteppedRun>("SteppedRunInItsPanel", "Testing;Stepped Run in Its Panel");
        m_factory = FactoryRegistry::get().addFactory(std::move(factory), "stepped-run-test");
        SteppedRun::plan() = SteppedRun::Plan();
    }
    ~SteppedRunRegistration() { FactoryRegistry::get().removeFactory(m_factory); }
    SteppedRunRegistration(SteppedRunRegistration const&) = delete;
    SteppedRunRegistration& operator=(SteppedRunRegistration const&) = delete;

    /// The factory of the panel of Stepped Run in Its Panel, for the window.
    AlgorithmControllerFactory const& panels() const { return m_panels; }

private:
    AlgorithmFactory* m_factory = nullptr;
    SteppedRunPanels const m_panels;
};

}  // namespace Kalvenor::Testing
