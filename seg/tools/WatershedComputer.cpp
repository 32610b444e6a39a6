/*
 * Runs the seeded watershed on one long-lived worker thread, so that callers can request, cancel
 * and await runs from other threads. The setters store input functions under a mutex; a start
 * request wakes the worker, which takes these functions, releases the lock, prepares source and
 * seeds, checks them, floods and post-processes. The outcome goes out through the `stopped`
 * signal, after which the labels can be fetched once. Two counters, runs taken and runs ended,
 * tell waiting callers when a run is over, including the slots of `stopped`. Inputs must be set
 * before the run that should use them begins.
 */
#include "seg/tools/WatershedComputer.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "seg/tools/Watershed.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "WatershedComputer";

/// Wraps a ready image into a function that hands it over once, without copying its pixels.
WatershedComputer::ImageFunction handOver(std::unique_ptr<TypedImage<unsigned char>> image) {
    // The lambda captures a shared pointer because a captured unique pointer would make it
    // impossible to copy. The pixels move out on the first call, so a second call would not
    // deliver the image again.
    std::shared_ptr<TypedImage<unsigned char>> shared(std::move(image));
    return [shared](Progress*) { return std::make_unique<TypedImage<unsigned char>>(std::move(*shared)); };
}

/// Runs `emit`, logging what a slot throws instead of letting it end the worker thread.
template <typename Emit>
void emitGuarded(char const* signal, Emit&& emit) {
    try {
        emit();
    } catch (std::exception const& e) {
        KALVENOR_LOG(Log::Error, kCategory, std::string("A slot of '") + signal + "' threw: " + e.what());
    } catch (...) {
        KALVENOR_LOG(Log::Error, kCategory,
                     std::string("A slot of '") + signal + "' threw an unknown exception");
    }
}

}  // namespace

WatershedComputer::WatershedComputer() : NestedProgress(nullptr, 0) {
    // A worker that the system refuses to start (a limit on processes) leaves the computer stopped,
    // the refusal said and counted: every run then ends at once without a result, which its owner
    // reports as a refused run.
    try {
        // The exception reaches the same handler as a failed thread start, so both refusals end in
        // one place.
        if (Threading::ThreadStacks::startable(1) < 1)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        m_worker = Threading::ThreadStacks::start([this] { mainLoop(); });
    } catch (std::system_error const& error) {
        Threading::ThreadStacks::refuse(kCategory, "the watershed's flooding thread", error.code());
        // The waits in `start`, `getResult` and `cancel` also end on Stopped; without a worker,
        // nothing else would release them.
        m_state = Stopped;
    }
}

WatershedComputer::~WatershedComputer() {
    calledFromStartedSlot("the destructor");
    // Cancelling first drops a request not yet taken and waits for a running flood. The quit flag
    // is then set under the mutex, so the worker cannot miss it between testing its condition and
    // going to sleep.
    cancel(true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quitRequested = true;
        cancelAllTasks();
        m_wakeWorker.notify_all();
    }
    if (m_worker.joinable()) m_worker.join();
}

bool WatershedComputer::calledFromStartedSlot(char const* operation) const {
    // The emitter id is set only while `started` is emitted with the mutex held. A slot calling
    // back on that thread would lock the mutex a second time and hang, so callers test this before
    // locking. Outside the emission the id is the default one, which matches no running thread.
    if (m_startedEmitter.load() != std::this_thread::get_id()) return false;
    KALVENOR_LOG(
        Log::Error, kCategory,
        std::string("WatershedComputer: ") + operation +
            " was called from a slot of 'started', which runs while the computer is locked; the call "
            "is refused");
#ifndef NDEBUG
    std::abort();
#endif
    return true;
}

void WatershedComputer::setSourceFunc(ImageFunction function) {
    if (calledFromStartedSlot("setSourceFunc")) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sourceFunc = std::move(function);
}

void WatershedComputer::setSeedsFunc(ImageFunction function) {
    if (calledFromStartedSlot("setSeedsFunc")) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seedsFunc = std::move(function);
}

void WatershedComputer::setCheckFunction(CheckFunction function) {
    if (calledFromStartedSlot("setCheckFunction")) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkFunction = std::move(function);
}

void WatershedComputer::setPostProcess(PostProcessFunction function) {
    if (calledFromStartedSlot("setPostProcess")) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_postProcess = std::move(function);
}

void WatershedComputer::setSource(std::unique_ptr<TypedImage<unsigned char>> image) {
    if (image) setSourceFunc(handOver(std::move(image)));
}

void WatershedComputer::setSeeds(std::unique_ptr<TypedImage<unsigned char>> image) {
    if (image) setSeedsFunc(handOver(std::move(image)));
}

void WatershedComputer::setROI(Eigen::Vector3i const& min, Eigen::Vector3i const& max) {
    if (calledFromStartedSlot("setROI")) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roiMin = min;
    m_roiMax = max;
}

void WatershedComputer::start(bool wait) {
    if (calledFromStartedSlot("start")) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // During a run this queues one further run; repeated requests merge, since this is a flag and
    // not a count.
    m_startRequested = true;
    m_wakeWorker.notify_all();
    // A slot on the worker cannot wait for the worker.
    if (wait && !onWorker())
        m_stateChanged.wait(lock, [this] { return !m_startRequested || m_state == Stopped; });
}

int WatershedComputer::state() const {
    if (calledFromStartedSlot("state")) return Running;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool WatershedComputer::isBusy() const {
    if (calledFromStartedSlot("isBusy")) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stays true while the slots of `stopped` run, although `state` already reports Idle by then.
    return m_state != Stopped && (m_startRequested || m_runsTaken != m_runsEnded);
}

std::unique_ptr<TypedImage<unsigned char>> WatershedComputer::getResult(bool wait) {
    if (calledFromStartedSlot("getResult")) return nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiting also covers the emission of `stopped`, so that its slots have seen the run's outcome.
    if (wait && !onWorker())
        m_stateChanged.wait(lock, [this] { return m_runsEnded == m_runsTaken || m_state == Stopped; });
    // While a run is in progress the worker uses the result without the lock, so it must not be
    // moved out here.
    if (m_state == Running) return nullptr;
    return std::move(m_result);
}

bool WatershedComputer::cancel(bool wait) {
    if (calledFromStartedSlot("cancel")) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    // A request the worker has not taken yet is simply withdrawn; with no run in progress the call
    // then returns false.
    m_startRequested = false;
    if (m_state != Running) return false;
    m_cancelPending = true;
    cancelAllTasks();
    if (wait && !onWorker()) {
        // Remembering the run's number keeps a later run from prolonging the wait. If run 3 is
        // cancelled and run 4 has already begun, 3 ended runs satisfy the condition, whereas
        // comparing ended with taken runs would still give 3 against 4.
        std::uint64_t const run = m_runsTaken;
        m_stateChanged.wait(lock, [this, run] { return m_runsEnded >= run || m_state == Stopped; });
    }
    return true;
}

void WatershedComputer::onTaskAdded(Task* task) {
    // A cancel that came while the inputs were prepared also reaches the flooding's task, which did not
    // exist yet when the open tasks were cancelled.
    if (m_cancelPending.load()) task->cancel();
    NestedProgress::onTaskAdded(task);
}

void WatershedComputer::onTaskUpdated(Task const* task) {
    progress.emitSignal(task->currentStep(), task->numSteps());
}

void WatershedComputer::mainLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_workerId = std::this_thread::get_id();
    for (;;) {
        // The lock is held here, so waiters test their conditions only once the worker sleeps or
        // releases it. This notification also announces the ended run counted at the bottom of the
        // loop.
        m_stateChanged.notify_all();
        while (!m_startRequested && !m_quitRequested) m_wakeWorker.wait(lock);
        // Quitting is tested first, so it wins over a start request that arrived at the same time.
        if (m_quitRequested) {
            m_quitRequested = false;
            m_state = Stopped;
            m_stateChanged.notify_all();
            return;
        }
        m_startRequested = false;
        m_state = Running;
        ++m_runsTaken;
        m_startedEmitter = std::this_thread::get_id();
        emitGuarded("started", [this] { started.emitSignal(); });
        m_startedEmitter = std::thread::id();

        // The input functions are taken out and serve one run, while the post-processing, the
        // check and the box stay set for later runs. A setter called from now on affects the next
        // run.
        ImageFunction sourceFunc = std::exchange(m_sourceFunc, nullptr);
        ImageFunction seedsFunc = std::exchange(m_seedsFunc, nullptr);
        PostProcessFunction postProcess = m_postProcess;
        CheckFunction checkFunction = m_checkFunction;
        Eigen::Vector3i const roiMin = m_roiMin;
        Eigen::Vector3i const roiMax = m_roiMax;
        lock.unlock();

        // This value survives when `process` throws, so an exception is reported as Failed with
        // code 0.
        Outcome outcome{Failed, 0};
        try {
            outcome = process(sourceFunc, seedsFunc, postProcess, checkFunction, roiMin, roiMax);
        } catch (std::bad_alloc const&) {
            KALVENOR_LOG(Log::Error, kCategory, "The watershed run failed: Memory allocation failed");
            m_result.reset();
        } catch (std::exception const& e) {
            KALVENOR_LOG(Log::Error, kCategory, std::string("The watershed run failed: ") + e.what());
            m_result.reset();
        } catch (...) {
            KALVENOR_LOG(Log::Error, kCategory, "The watershed run failed with an unknown exception");
            m_result.reset();
        }

        lock.lock();
        // Idle must be set before `stopped` is emitted, and the lock released, so that a slot can
        // call `getResult` or request the next run.
        m_state = Idle;
        m_cancelPending = false;
        lock.unlock();

        emitGuarded("stopped", [this, &outcome] { stopped.emitSignal(outcome.first, outcome.second); });

        lock.lock();
        // Counted only after the slots have returned, which is what holds back callers waiting in
        // `getResult` or `cancel`.
        ++m_runsEnded;
        sourceFunc = nullptr;
        seedsFunc = nullptr;
        postProcess = nullptr;
        checkFunction = nullptr;
    }
}

WatershedComputer::Outcome WatershedComputer::process(ImageFunction sourceFunc, ImageFunction seedsFunc,
                                                      PostProcessFunction postProcess,
                                                      CheckFunction checkFunction,
                                                      Eigen::Vector3i const& roiMin,
                                                      Eigen::Vector3i const& roiMax) {
    m_result.reset();
    if (sourceFunc) {
        // Freeing the old source first avoids holding two source images at once. Without a new
        // function the source of the previous run is used again.
        m_source.reset();
        m_source = sourceFunc(nullptr);
        sourceFunc = nullptr;
    }
    if (m_cancelPending.load()) return {Canceled, 0};
    if (!m_source) return {NoSource, 0};
    if (!seedsFunc) return {NoSeeds, 0};
    // The seed image becomes the result, because flooding overwrites the labels in place. Unlike
    // the source, seeds must therefore be supplied anew for every run.
    m_result = seedsFunc(nullptr);
    seedsFunc = nullptr;
    if (m_cancelPending.load()) {
        m_result.reset();
        return {Canceled, 0};
    }
    if (!m_result) return {NoSeeds, 0};
    // The flooding needs one label per source voxel.
    if (!m_source->compatible(*m_result, false, false, true) || m_result->channels() != 1)
        return {Incompatible, 0};
    if (checkFunction) {
        // A nonzero code ends the run before flooding and is passed on unchanged: 3 is emitted as
        // CheckFailed with 3.
        int const code = checkFunction(*m_source, *m_result);
        if (code != 0) return {CheckFailed, code};
    }
    // Passing this object as the progress makes the flooding's task arrive in `onTaskAdded`, where
    // a pending cancel reaches it. After a cancel the labels are half-flooded, so they are
    // dropped.
    if (!Watershed::run(*m_source, *m_result, this, roiMin, roiMax)) {
        m_result.reset();
        return {Canceled, 0};
    }
    if (!postProcess) return {Finished, 0};
    if (postProcess(m_result)) return {Finished, 0};
    m_result.reset();
    return {Rejected, 0};
}

}  // namespace Kalvenor
