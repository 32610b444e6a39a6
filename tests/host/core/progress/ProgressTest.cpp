/*
 * Exercises how a task and the progress object it is opened on talk to each other. A task
 * announces itself on construction, sends an event for a step change and is removed when it ends,
 * by end() or by its destructor, so several tests use inner scopes to trigger the removal.
 * Cancellation runs the other way, from the progress object down to its tasks. cancel() also marks
 * tasks opened later, while cancelAllTasks() reaches only those open at that moment.
 */
#include "host/core/progress/NestedProgress.h"
#include "host/core/progress/Progress.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Kalvenor;

namespace {

/// Records the task events it receives.
struct RecordingProgress : NestedProgress {
    using NestedProgress::NestedProgress;
    std::vector<std::string> events;
    // The event is recorded first and then handed to the base class, so NestedProgress still does
    // its own handling of the task.
    void onTaskAdded(Task* task) override {
        events.push_back("added " + task->text());
        NestedProgress::onTaskAdded(task);
    }
    void onTaskUpdated(Task const* task) override {
        events.push_back("updated " + std::to_string(task->currentStep()) + "/" +
                         std::to_string(task->numSteps()));
        NestedProgress::onTaskUpdated(task);
    }
    void onTaskRequestsThreadSafety(Task const* task) override {
        events.push_back("thread-safe " + task->text());
    }
    void onTaskRemoved(Task const* task) override {
        events.push_back("removed " + task->text());
        NestedProgress::onTaskRemoved(task);
    }
};

}  // namespace

TEST(Progress, TaskWithoutProgressKeepsItsCounters) {
    Progress::Task task(nullptr, 105, "Computing...");
    task.setCurrentStep(10);
    task.incrementStep();
    task.incrementStep(4);
    // 10 set, plus 1 by default, plus 4 gives 15, all without a progress object to report to.
    EXPECT_EQ(task.currentStep(), 15);
    task.setNumSteps(200);
    EXPECT_EQ(task.numSteps(), 200);
    EXPECT_FALSE(task.wasCanceled());
    task.setVisible(false);
    EXPECT_FALSE(task.isVisible());
    task.end();
    // Ending twice must be harmless, because the destructor also runs on a task that was ended by
    // hand.
    task.end();
    EXPECT_TRUE(task.isEnded());
}

TEST(Progress, TaskReportsEventsAndEndsOnDestruction) {
    RecordingProgress progress;
    {
        Progress::Task task(&progress, 3, "Work");
        EXPECT_EQ(progress.tasks().size(), 1u);
        task.incrementStep();
        task.setCurrentStep(3);
        task.requestThreadSafety();
    }
    EXPECT_TRUE(progress.tasks().empty());
    // The first increment goes from 0 to 1 of 3, and the removal comes from the destructor at the
    // closing brace above.
    EXPECT_EQ(progress.events, (std::vector<std::string>{"added Work", "updated 1/3", "updated 3/3",
                                                         "thread-safe Work", "removed Work"}));
}

TEST(Progress, EndedTaskReportsNothingMore) {
    RecordingProgress progress;
    Progress::Task task(&progress, 2, "t");
    task.end();
    task.incrementStep();
    EXPECT_EQ(progress.events, (std::vector<std::string>{"added t", "removed t"}));
}

TEST(Progress, BusyIndicatorLivesAsLongAsItsHandle) {
    Progress progress;
    auto busy = progress.addBusyIndicator("Converting Background Seeds...");
    ASSERT_EQ(progress.tasks().size(), 1u);
    EXPECT_EQ(progress.tasks()[0]->text(), "Converting Background Seeds...");
    // A busy indicator is a task with zero steps, and the returned handle owns its lifetime.
    EXPECT_EQ(busy->numSteps(), 0);
    busy.reset();
    EXPECT_TRUE(progress.tasks().empty());
}

TEST(Progress, CancelIsStickyUntilReset) {
    Progress progress;
    Progress::Task before(&progress, 10, "a");
    std::thread canceler([&] { progress.cancel(); });
    // Joining before the checks makes the cancellation from the other thread visible here, so the
    // result does not depend on timing.
    canceler.join();
    EXPECT_TRUE(before.wasCanceled());
    Progress::Task after(&progress, 10, "b");
    EXPECT_TRUE(after.wasCanceled());
    progress.resetCancel();
    Progress::Task fresh(&progress, 10, "c");
    EXPECT_FALSE(fresh.wasCanceled());
    EXPECT_TRUE(before.wasCanceled());  // a canceled task stays canceled
}

TEST(NestedProgress, CancelAllTasksReachesOpenTasksOnly) {
    NestedProgress progress;
    Progress::Task open(&progress, 10, "open");
    std::thread canceler([&] { progress.cancelAllTasks(); });
    canceler.join();
    EXPECT_TRUE(open.wasCanceled());
    Progress::Task later(&progress, 10, "later");
    EXPECT_FALSE(later.wasCanceled());
}

TEST(NestedProgress, ForwardsToParentAndParentCancelReachesTasks) {
    RecordingProgress parent;
    NestedProgress nested(&parent);
    EXPECT_EQ(nested.parent(), &parent);
    {
        Progress::Task task(&nested, 4, "inner");
        task.incrementStep(2);
        parent.cancel();
        EXPECT_TRUE(task.wasCanceled());
        // A task opened through the nested object after the parent was canceled has to start out
        // canceled as well.
        Progress::Task opened(&nested, 1, "opened after cancel");
        EXPECT_TRUE(opened.wasCanceled());
    }
    EXPECT_EQ(parent.events.front(), "added inner");
    EXPECT_EQ(parent.events[1], "updated 2/4");
    EXPECT_TRUE(parent.tasks().empty());
}

// Four threads of 1000 increments must give exactly 4000. An unsynchronized counter could lose
// steps, and the concurrent cancellation must not disturb the count either.
TEST(Progress, StepsFromSeveralThreadsAddUp) {
    NestedProgress progress;
    Progress::Task task(&progress, 4000, "parallel");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) task.incrementStep();
        });
    std::thread canceler([&] { progress.cancelAllTasks(); });
    for (auto& thread : threads) thread.join();
    canceler.join();
    EXPECT_EQ(task.currentStep(), 4000);
    EXPECT_TRUE(task.wasCanceled());
}
