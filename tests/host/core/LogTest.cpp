#include "host/core/log/Log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kalvenor;

TEST(Log, CaptureRecordsLevelCategoryAndTextUnchanged) {
    Log::ScopedCapture capture;
    Log::log(Log::Warning, "Core.Test", "line with \x1b[1mescapes\x1b[0m");
    auto entries = capture.entries();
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
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.count("tick"), 800);
}
