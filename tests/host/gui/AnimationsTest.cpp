/*
 * Checks the life of an animation registered under an id, which combines an owner's address with a
 * string. Running one stores it and returns at once; the steps arrive from the event loop, so the
 * tests pump that loop themselves. With animations disabled the final step is made inside the call
 * instead. Each test records the step values in a vector and judges the animation by them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "host/gui/input/Animations.h"

using namespace Kalvenor;

namespace {

/// Runs the event loop until `done` holds; gives up after a generous bound so a fault cannot hang.
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more instead of reporting a timeout, so a condition met during the last round
    // still counts.
    return done();
}

}  // namespace

TEST(AnimationsTest, DisabledAnimationsRunTheLastStepAtOnce) {
    std::vector<double> steps;
    Animations::UniqueId const id(&steps, "");
    {
        // The setting is global and returns to its former value at the end of the block, which the
        // check after it confirms.
        Animations::ScopedEnabler const off(false);
        EXPECT_FALSE(Animations::enabled());
        ASSERT_TRUE(Animations::runAnimation(
            std::make_shared<Animations::Animation>([&](double t) { steps.push_back(t); }), id));
    }
    EXPECT_TRUE(Animations::enabled());
    EXPECT_EQ(steps, std::vector<double>{1.0});
    EXPECT_FALSE(Animations::isRunning(id));
}

TEST(AnimationsTest, EnabledAnimationsStepUpToOneOnTheEventLoop) {
    std::vector<double> steps;
    Animations::UniqueId const id(&steps, "move");
    ASSERT_TRUE(Animations::runAnimation(
        std::make_shared<Animations::Animation>([&](double t) { steps.push_back(t); }, 40), id));
    // Nothing has pumped the event loop yet, so no step can have arrived.
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(Animations::isRunning(id));
    ASSERT_TRUE(spinUntil([&] { return !Animations::isRunning(id); }));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1.0);
    // Steps may be skipped on a slow machine, so the test asks for rising values that reach 1.0
    // exactly once, and not for a number of steps.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1.0), 1);
}

TEST(AnimationsTest, ASecondAnimationUnderTheSameIdReplacesTheFirst) {
    std::vector<double> first, second;
    int const owner = 0;
    Animations::UniqueId const id(&owner, "");
    // Would last 5000 ms. It gets no step, because it is replaced before the event loop runs.
    Animations::runAnimation(
        std::make_shared<Animations::Animation>([&](double t) { first.push_back(t); }, 5000), id);
    Animations::runAnimation(
        std::make_shared<Animations::Animation>([&](double t) { second.push_back(t); }, 20), id);
    ASSERT_TRUE(spinUntil([&] { return !Animations::isRunning(id); }));
    EXPECT_TRUE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), 1.0);
    // Another owner's animation is independent.
    EXPECT_FALSE(Animations::cancelAnimation(Animations::UniqueId(&first, "")));
}

TEST(AnimationsTest, CancelledAnimationsGetNoFurtherSteps) {
    std::vector<double> steps;
    Animations::UniqueId const id(&steps, "cancel");
    Animations::runAnimation(
        std::make_shared<Animations::Animation>([&](double t) { steps.push_back(t); }, 5000), id);
    EXPECT_TRUE(Animations::cancelAnimation(id));
    // The second call finds nothing under the id, and says so by returning false.
    EXPECT_FALSE(Animations::cancelAnimation(id));
    // Gives a timer left behind by the cancelled animation the chance to fire and be noticed.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(Animations::runAnimation(nullptr, id));
}
