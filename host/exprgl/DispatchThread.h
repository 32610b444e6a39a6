#pragma once

#include <functional>
#include <memory>

#include "host/core/threading/ThreadPool.h"

namespace Kalvenor::ImageMath::internal {

/// Runs a copy of `task` on `pool`, first creating the pool (one thread per hardware thread) when
/// the pointer is empty. An exception of the task is kept by the pool and rethrown by its
/// `waitUntilFinished`. When no thread can start, the pool stays empty and `task` runs on the
/// calling thread (its exception then leaves here).
void dispatchThread(std::function<void()> const& task, std::unique_ptr<Threading::ThreadPool>& pool);

}  // namespace Kalvenor::ImageMath::internal
