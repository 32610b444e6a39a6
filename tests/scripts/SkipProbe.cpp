// The GoogleTest program that run-suite-test.sh runs through scripts/run-suite.sh: tests that pass,
// skip with or without a message, fail, or end the process with the skip code, each run picked by
// a filter. Not a test program of the suite itself: no entry runs it directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

/// Prints after every test, as a fixture's tear-down that logs does: the output then lies between
/// a skip's message and GoogleTest's line for the skipped test.
class ProbeWithTearDown : public ::testing::Test {
protected:
    void TearDown() override { std::printf("the tear-down's own line\n"); }
};

}  // namespace

TEST(Probe, Passes) {}

TEST(Probe, Skips) { GTEST_SKIP() << "the probe has nothing to run"; }

TEST(Probe, SkipsWithoutAMessage) { GTEST_SKIP(); }

TEST_F(ProbeWithTearDown, SkipsWithTwoLines) {
    std::printf("a line before the skip\n");
    GTEST_SKIP() << "the first line of the message\nits second line";
}

TEST(ProbeFailures, Fails) { ADD_FAILURE() << "the probe fails here"; }

TEST(ProbeFailures, FailsAndSkips) {
    ADD_FAILURE() << "the probe fails before it skips";
    GTEST_SKIP() << "skipped after a failure";
}

TEST(ProbeFailures, EndsWithTheSkipCode) {
    std::fflush(stdout);
    std::_Exit(77);
}
