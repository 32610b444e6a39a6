/*
 * Tests which messages the log accepts, where they go (captures, listeners, standard error) and
 * that logging from several threads loses none. The global level is shared state, so a test that
 * sets it keeps the previous value and restores it as it finishes. A capture holds the text as
 * given, while standard error gets a labelled, escaped form of the same message.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "host/core/log/Log.h"

using namespace Kalvenor;

TEST(Log, CaptureRecordsLevelCategoryAndTextUnchanged) {
    Log::ScopedCapture capture;
    Log::log(Log::Warning, "Core.Test", "line with \x1b[1mescapes\x1b[0m");
    auto entries = capture.entries();
    // ASSERT, because entries[0] below would read past the end of an empty vector.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Log::Warning);
    EXPECT_EQ(entries[0].category, "Core.Test");
    EXPECT_EQ(entries[0].text, "line with \x1b[1mescapes\x1b[0m");
}

TEST(Log, GlobalLevelGatesAcceptance) {
    int previous = Log::globalLevel();
    Log::setGlobalLevel(Log::Warning);
    EXPECT_FALSE(Log::isAccepted(Log::Info, ""));
    EXPECT_TRUE(Log::isAccepted(Log::Warning, ""));
    EXPECT_TRUE(Log::isAccepted(Log::Error, "x"));
    {
        // An open capture does not lift the level: at Warning the macro still drops the Info line.
        Log::ScopedCapture capture;
        KALVENOR_LOG(Log::Info, "", "not built");
        KALVENOR_LOG(Log::Error, "", "built");
        EXPECT_EQ(capture.count("not built"), 0);
        EXPECT_EQ(capture.count("built", Log::Error), 1);
    }
    Log::setGlobalLevel(previous);
}

TEST(Log, ConcurrentLoggingLosesNothing) {
    Log::ScopedCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) Log::log(Log::Trace, "T", "tick");
        });
    // Joining first makes the count final: 4 threads with 200 messages each give 800, all in a
    // capture opened on this thread.
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.count("tick"), 800);
}

// Of four messages two are heard: the Debug one lies below Info and the last one comes after the
// removal.
TEST(Log, ListenersGetTheAcceptedMessagesOfEveryThreadUntilRemoved) {
    int const previous = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    std::mutex mutex;
    std::vector<Log::Entry> heard;
    std::uint64_t const id = Log::addListener([&](Log::Entry const& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(entry);
    });
    Log::log(Log::Debug, "T", "below the level");
    std::thread worker([] { Log::log(Log::Error, "T.Worker", "from a worker"); });
    // Joined before the next message, so that the worker's entry is surely heard[0].
    worker.join();
    Log::log(Log::Info, "T", "from here");
    Log::removeListener(id);
    Log::log(Log::Error, "T", "after removal");
    // Restored ahead of the ASSERT, which would leave the test early on a failure.
    Log::setGlobalLevel(previous);

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].level, Log::Error);
    EXPECT_EQ(heard[0].category, "T.Worker");
    EXPECT_EQ(heard[0].text, "from a worker");
    EXPECT_EQ(heard[1].text, "from here");
}

TEST(Log, TheTerminalSeesOutsideTextEscapedAndTheSystemsOwnStyle) {
    struct Case {
        int level;
        char const* category;
        char const* text;
        char const* printed;
    };
    // Later lines are indented by the width of the label: 10 spaces under "[WARNING] ", 7 under
    // "[INFO] ". Control characters, U+009B, U+202E and the invalid byte 0xff are escaped, but
    // valid UTF-8 passes. The space after \x7f is needed, as a hex escape would otherwise take in
    // the "c1" that follows.
    Case const cases[] = {
        // A setting that tries to recolour the terminal, as given on the command line.
        {Log::Error, "ML.MachineLearningModel", "Cannot read 'x\x1b[31mred'",
         "[ERROR] [ML.MachineLearningModel] Cannot read 'x\\x1b[31mred'\n"},
        {Log::Warning, "", "tab\tbell\a\rdel\x7f c1\xc2\x9b rtl\xe2\x80\xae bad\xff",
         "[WARNING] tab\\tbell\\x07\\rdel\\x7f c1\\u009b rtl\\u202e bad\\xff\n"},
        // A line feed cannot start a line that looks like a log line of its own.
        {Log::Warning, "", "name\n[ERROR] forged", "[WARNING] name\n          [ERROR] forged\n"},
        // The label statistics' table: its style sequence passes, its lines stay under the first.
        {Log::Info, "", "\x1b[0;11m  | Label\n---------\na |    --",
         "[INFO] \x1b[0;11m  | Label\n       ---------\n       a |    --\n"},
        {Log::Info, "C\x1b", "caf\xc3\xa9", "[INFO] [C\\x1b] caf\xc3\xa9\n"},
    };
    int const previous = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    for (Case const& c : cases) {
        // A new capture for each case, so that exactly one entry is expected below.
        Log::ScopedCapture capture;
        testing::internal::CaptureStderr();
        Log::log(c.level, c.category, c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].text, c.text) << "captures keep the text as given";
    }
    Log::setGlobalLevel(previous);
}
