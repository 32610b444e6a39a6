/*
 * Runs an algorithm so that exhausted memory or a refused thread ends in a failure status instead
 * of an exception, and logs the line that closes the run. Both compute and execute go through
 * computeAndTellCancel, which wraps computeGuarded; compute then adds the finished line, while
 * execute logs failures and hands over the outputs. The outcome travels in the algorithm's status,
 * and other exceptions pass on to the caller.
 */
#include "host/data/algorithm/AlgorithmUtils.h"

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor::AlgorithmUtils {

bool isSuccess(int status) {
    return status == 0 || status == -1;
}

namespace {

/// Whether `error` is the system refusing a thread (std::thread throws it so).
bool threadRefused(std::system_error const& error) {
    return error.code() == std::errc::resource_unavailable_try_again;
}

bool computeGuarded(Algorithm& algorithm) {
    try {
        algorithm.compute();
        // True says only that compute() returned; the status may still tell of a failure or a
        // cancelled run.
        return true;
    } catch (std::bad_alloc const&) {     // std::bad_array_new_length too
    } catch (std::length_error const&) {  // a container asked for more than it can hold
    } catch (Threading::ThreadStacks::Refused const&) {
        // Said and counted where the threads were refused.
        if (isSuccess(algorithm.status())) algorithm.setStatus(1);
        return false;
    } catch (std::system_error const& error) {
        if (!threadRefused(error)) throw;
        // A thread the run started without asking first: refused like one that asked.
        Threading::ThreadStacks::refuse(kLogCategory, "the run's threads", error.code());
        if (isSuccess(algorithm.status())) algorithm.setStatus(1);
        return false;
    }
    // Reached only from the two empty handlers above, since the other paths return or rethrow.
    KALVENOR_LOG(Log::Error, kLogCategory, "Memory allocation failed");
    // A failure status set before the exception is kept: 7 stays 7, while 0 or -1 becomes 1.
    if (isSuccess(algorithm.status())) algorithm.setStatus(1);
    return false;
}

/// `computeGuarded`, then the line of a cancelled run.
bool computeAndTellCancel(Algorithm& algorithm) {
    bool const returned = computeGuarded(algorithm);
    if (algorithm.status() == kCancelledStatus) logCancelled(algorithm);
    return returned;
}

std::string displayName(Algorithm const& algorithm) {
    std::string const& name = algorithm.factoryInfo().name;
    return name.empty() ? std::string("The run") : name;
}

}  // namespace

bool compute(Algorithm& algorithm) {
    // If an exception leaves the run, close is skipped and the destructor removes the listener.
    FinishedLine finished;
    bool const returned = computeAndTellCancel(algorithm);
    finished.close(algorithm);
    return returned;
}

void logCancelled(Algorithm const& algorithm) {
    KALVENOR_LOG(Log::Info, kLogCategory, displayName(algorithm) + " was cancelled");
}

// The listener holds its own reference to the flag, so the flag stays valid for as long as the
// listener exists.
FinishedLine::FinishedLine()
    : m_logged(std::make_shared<std::atomic<bool>>(false)),
      m_listener(Log::addListener([logged = m_logged](Log::Entry const& entry) {
          if (entry.level >= Log::Info) logged->store(true);
      })) {}

FinishedLine::~FinishedLine() {
    Log::removeListener(m_listener);
}

void FinishedLine::close(Algorithm const& algorithm) {
    Log::removeListener(m_listener);
    // Cleared so that the destructor does not pass the same id to removeListener again.
    m_listener = 0;
    if (isSuccess(algorithm.status()) && !m_logged->load())
        KALVENOR_LOG(Log::Info, kLogCategory, displayName(algorithm) + " finished");
}

std::optional<OwningDataList> execute(Algorithm& algorithm, Progress* progress) {
    algorithm.setProgress(progress);
    computeAndTellCancel(algorithm);
    // The returned bool is not needed, because a run cut short by a caught exception already has a
    // failure status here.
    int const status = algorithm.status();
    if (!isSuccess(status)) {
        if (status != kCancelledStatus)
            KALVENOR_LOG(Log::Error, kLogCategory, kFailureText + std::to_string(status));
        return std::nullopt;
    }
    try {
        return algorithm.takeOutput();
    } catch (std::bad_alloc const&) {
    } catch (std::length_error const&) {
    }
    KALVENOR_LOG(Log::Error, kLogCategory, "Memory allocation failed");
    // The status passed isSuccess above, so there is no earlier failure code to keep.
    algorithm.setStatus(1);
    return std::nullopt;
}

std::optional<OwningDataList> execute(Algorithm& algorithm, Properties const& settings, Progress* progress) {
    algorithm.configure(&settings);
    return execute(algorithm, progress);
}

}  // namespace Kalvenor::AlgorithmUtils
