#include "host/exprgl/DispatchThread.h"

#include <algorithm>
#include <thread>

namespace Kalvenor::ImageMath::internal {

void dispatchThread(std::function<void()> const& task, std::unique_ptr<Threading::ThreadPool>& pool) {
    if (!pool)
        pool = std::make_unique<Threading::ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
    // The future is not needed: the pool also keeps the first exception for waitUntilFinished.
    pool->enqueue(task);
}

}  // namespace Kalvenor::ImageMath::internal
