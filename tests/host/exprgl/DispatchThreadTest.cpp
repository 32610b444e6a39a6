/*
 * Checks a helper that runs tasks on a thread pool made on first use, and the functions that
 * decide whether an expression is evaluated on the GPU.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "host/data/image/SharedImage.h"
#include "host/exprgl/DeviceChoice.h"
#include "host/exprgl/DispatchThread.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath::internal;

TEST(DispatchThread, MakesThePoolOnceRunsCopiesAndRethrowsOnWait) {
    std::unique_ptr<Threading::ThreadPool> pool;
    std::atomic<int> runs{0};
    {
        std::function<void()> const task = [&runs] { ++runs; };
        dispatchThread(task, pool);
    }  // the caller's task is gone; the pool runs its own copy
    ASSERT_TRUE(pool);
    Threading::ThreadPool const* first = pool.get();
    dispatchThread([&runs] { ++runs; }, pool);
    EXPECT_EQ(pool.get(), first);
    dispatchThread([] { throw std::runtime_error("task failed"); }, pool);
    // An exception thrown on a worker surfaces at the wait. The counter is read after it, since
    // until then the increments may still be pending.
    EXPECT_THROW(pool->waitUntilFinished(0), std::runtime_error);
    EXPECT_EQ(runs.load(), 2);
}

TEST(DeviceChoice, OutputStrategyZeroNeverAndExpressionStrategyDecides) {
    SharedImage image(ImageDescriptor(Float, 2, 2));
    // The table holds for an image without GL data, so that is asserted first.
    ASSERT_FALSE(image.hasGl());
    struct Case {
        int output, expression;
        bool gpu;
    };
    // Output 0 rules the GPU out whatever the expression says. With output 1 or 2, expression 1
    // picks the GPU and expression 0 rejects it.
    for (Case c : {Case{0, 1, false}, Case{0, 2, false}, Case{1, 1, true}, Case{2, 1, true},
                   Case{2, 2, false}, Case{1, 0, false}, Case{2, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.output) + " " + std::to_string(c.expression));
        EXPECT_EQ(evaluateOnGPU(image, c.output, c.expression), c.gpu);
    }
    // Four channels are the limit: the same descriptor with five is refused.
    EXPECT_TRUE(isGpuEligible(ImageDescriptor(UnsignedShort, 2, 2, 1, 4)));
    EXPECT_FALSE(isGpuEligible(ImageDescriptor(UnsignedShort, 2, 2, 1, 5)));
    for (int code : {Int, UnsignedInt, Double}) EXPECT_FALSE(isGpuEligible(ImageDescriptor(code, 2, 2)));
}
