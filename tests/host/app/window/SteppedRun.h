#pragma once
// A run of the window's thread whose length the test decides: an algorithm with the host's generated
// panel (Algorithms > Testing > Stepped Run) that reports step after step under one text, as a
// long phase of a real algorithm does, until the test says so or the user cancels. With the
// application's own progress dialogs, the run lets the events through that dialog as a real run does.
#include <gtest/gtest.h>

#include <QThread>
#include <functional>
#include <memory>
#include <string>

#include "host/core/progress/Progress.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/AlgorithmFactory.h"
#include "host/data/factory/FactoryRegistry.h"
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
        while (reported < steps.maxSteps) {
            // A step of real work takes its time, which the dialog's own pace is measured against.
            QThread::msleep(1);
            ++reported;
            phase.incrementStep();
            if (phase.wasCanceled()) {
                setStatus(AlgorithmUtils::kCancelledStatus);
                return;
            }
            if (steps.done && steps.done()) break;
        }
        setStatus(0);
    }
};

/// Registers the stepped run for the scope's lifetime.
class SteppedRunRegistration {
public:
    SteppedRunRegistration() {
        auto factory = std::make_unique<AlgorithmFactory>("Testing", true);
        factory->registerAlgorithm<SteppedRun>("SteppedRun", "Testing;Stepped Run");
        m_factory = FactoryRegistry::get().addFactory(std::move(factory), "stepped-run-test");
        SteppedRun::plan() = SteppedRun::Plan();
    }
    ~SteppedRunRegistration() { FactoryRegistry::get().removeFactory(m_factory); }
    SteppedRunRegistration(SteppedRunRegistration const&) = delete;
    SteppedRunRegistration& operator=(SteppedRunRegistration const&) = delete;

private:
    AlgorithmFactory* m_factory = nullptr;
};

}  // namespace Kalvenor::Testing
