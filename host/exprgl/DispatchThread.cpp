#include "host/exprgl/DispatchThread.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "host/core/threading/ParallelTeam.h"

namespace Kalvenor::ImageMath::internal {

void dispatchThread(std::function<void()> const& task, std::unique_ptr<Threading::ThreadPool>& pool) {
    // Images are handed to as many threads as processors are free when the first one goes out (see
    // `Threading::ParallelTeam`): more would share processors with other programs' work and hold up
    // the wait for the last image.
    if (!pool) {
        int const processors = std::max(1, int(std::thread::hardware_concurrency()));
        int const threads = std::min(processors, Threading::ParallelTeam::freeProcessors());
        // A process that cannot start a thread assigns the image on the calling thread.
        try {
            pool = std::make_unique<Threading::ThreadPool>(std::size_t(std::max(threads, 1)));
        } catch (std::system_error const&) {
            task();
            return;
        }
    }
    // The future is not needed: the pool also keeps the first exception for waitUntilFinished.
    pool->enqueue(task);
}

}  // namespace Kalvenor::ImageMath::internal
