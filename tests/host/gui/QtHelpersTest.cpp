#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <thread>

#include "host/gui/services/QtHelpers.h"

using namespace Kalvenor;

TEST(QtHelpersTest, CallsFromWorkersRunLaterOnTheGuiThread) {
    std::thread::id ranOn;
    int calls = 0;
    std::thread worker([&] {
        EXPECT_FALSE(QtHelpers::isMainThread());
        EXPECT_TRUE(QtHelpers::runOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            ++calls;
        }));
    });
    worker.join();
    EXPECT_EQ(calls, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(QtHelpers::isMainThread());
}

TEST(QtHelpersTest, CallsOfADestroyedContextAreDropped) {
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QtHelpers::runOnMainThread([&] { ++calls; }, context.get());
    QtHelpers::runOnMainThread([&] { calls += 10; }, nullptr);
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 10);
    EXPECT_FALSE(QtHelpers::runOnMainThread({}));
}
