#pragma once

#include <Eigen/Core>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "host/core/progress/NestedProgress.h"
#include "host/core/signals/SignalImpl.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

/// Runs the seeded watershed (`Watershed::run`) on a worker thread of its own, one run after the other.
///
/// A run takes a source function and a seeds function that produce the 8-bit source and the seed
/// labels on the worker thread (each consumed by the run that takes it), an optional check function
/// that can veto the run with a code, an optional post-process function that may edit or refuse the
/// flooded labels, and a box (ROI, pixels; equal corners mean the whole image). The check and
/// post-process functions and the ROI stay for later runs; so does the source image, so that a run
/// with new seeds only floods the previous source again.
///
/// Threads: the setters, `start`, `cancel`, `getResult`, `state` and the destructor belong to one
/// owner thread at a time. The given functions, the flooding and all three signals run on the worker.
/// `started` is emitted while the computer holds its mutex: its slots must not call any operation of
/// the computer (such a call is refused with an error log, and aborts debug builds, instead of
/// deadlocking). `progress` and `stopped` are emitted without the mutex; a slot of `stopped` may call
/// `getResult(false)`. Connect and disconnect slots only while no run is going on.
///
/// Failures never leave the worker: missing inputs end a run with their reason, and an exception
/// thrown by a given function or the engine ends it as `Failed` (logged).
class WatershedComputer : public NestedProgress {
public:
    using ImageFunction = std::function<std::unique_ptr<TypedImage<unsigned char>>(Progress*)>;
    using CheckFunction =
        std::function<int(TypedImage<unsigned char> const&, TypedImage<unsigned char> const&)>;
    using PostProcessFunction = std::function<bool(std::unique_ptr<TypedImage<unsigned char>>&)>;

    /// Outcome of one run, with the code that `stopped` passes along with it.
    enum StopReason {
        NoSource = 0,      ///< no source image (code 0)
        NoSeeds = 1,       ///< no seeds function, or it produced no image (code 0)
        Incompatible = 2,  ///< source and seeds differ in size or type (code 0)
        CheckFailed = 3,   ///< the check function returned this non-zero code
        Canceled = 4,      ///< cancelled, while preparing the inputs or flooding (code 0)
        Rejected = 5,      ///< the post-process function refused the result (code 0)
        Finished = 6,      ///< the result is ready (code 0)
        Failed = 7,        ///< an exception ended the run (code 0)
    };

    /// Starts the worker thread, which waits for the first `start`.
    WatershedComputer();
    WatershedComputer(WatershedComputer const&) = delete;
    WatershedComputer& operator=(WatershedComputer const&) = delete;
    /// Cancels and waits for a running run, then ends the worker thread.
    ~WatershedComputer() override;

    void setSourceFunc(ImageFunction function);
    void setSeedsFunc(ImageFunction function);
    void setCheckFunction(CheckFunction function);
    void setPostProcess(PostProcessFunction function);
    /// Hands a ready image to the next run, without copying it; null changes nothing.
    void setSource(std::unique_ptr<TypedImage<unsigned char>> image);
    void setSeeds(std::unique_ptr<TypedImage<unsigned char>> image);
    /// The box of the next runs, in pixels of the source (see `Watershed::run`).
    void setROI(Eigen::Vector3i const& min, Eigen::Vector3i const& max);

    /// Requests a run; a request made during a run queues exactly one more. With `wait`, returns once the
    /// worker has taken the request up: after the run when the worker was idle, else when it has begun.
    void start(bool wait);
    /// 0 idle, 1 running, 2 stopped (the worker has ended).
    int state() const;
    /// Whether a run is requested, going on, or still emitting its `stopped`: unlike an idle `state`,
    /// also while a request waits for the worker. False once every requested run has told its outcome,
    /// and after the worker has ended.
    bool isBusy() const;
    /// Takes the result of the last run out (null when there is none, or while running without `wait`).
    /// With `wait`, waits for a run that was taken up to end and for its `stopped` to be emitted; a slot
    /// on the worker never waits. After `Incompatible` and `CheckFailed` the result is the unflooded seed
    /// image.
    std::unique_ptr<TypedImage<unsigned char>> getResult(bool wait);
    /// Withdraws a request not taken up yet and cancels a running run (its inputs, if still being
    /// prepared, are not flooded); with `wait`, returns after it has ended and `stopped` was emitted.
    /// True when a run was going on.
    bool cancel(bool wait);

    SignalImpl<false> started;
    /// (current step, number of steps) of the flooding's task.
    SignalImpl<false, int, int> progress;
    /// (reason, code) once per run, after the state is idle again.
    SignalImpl<false, StopReason, int> stopped;

protected:
    void onTaskAdded(Task* task) override;
    void onTaskUpdated(Task const* task) override;

private:
    enum State { Idle = 0, Running = 1, Stopped = 2 };
    using Outcome = std::pair<StopReason, int>;

    void mainLoop();
    Outcome process(ImageFunction sourceFunc, ImageFunction seedsFunc, PostProcessFunction postProcess,
                    CheckFunction checkFunction, Eigen::Vector3i const& roiMin,
                    Eigen::Vector3i const& roiMax);
    /// True, after logging (and aborting debug builds), when called from a slot of `started`, which runs
    /// on the worker with the mutex held: locking it again would deadlock.
    bool calledFromStartedSlot(char const* operation) const;

    /// Whether the calling thread is the worker (whose slots must not wait for the worker).
    bool onWorker() const { return std::this_thread::get_id() == m_workerId.load(); }

    int m_state = Idle;
    /// Runs taken up, and runs whose `stopped` has been emitted: equal when no run is under way.
    std::uint64_t m_runsTaken = 0;
    std::uint64_t m_runsEnded = 0;
    bool m_quitRequested = false;
    /// Read by the worker without the mutex (new tasks of a cancelled run are cancelled at once).
    std::atomic<bool> m_cancelPending{false};
    bool m_startRequested = false;
    ImageFunction m_sourceFunc;
    ImageFunction m_seedsFunc;
    CheckFunction m_checkFunction;
    PostProcessFunction m_postProcess;
    Eigen::Vector3i m_roiMin = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_roiMax = Eigen::Vector3i::Zero();
    std::unique_ptr<TypedImage<unsigned char>> m_source;  ///< worker only, kept between runs
    std::unique_ptr<TypedImage<unsigned char>> m_result;  ///< worker during a run, else under the mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeWorker;
    std::condition_variable m_stateChanged;
    /// The worker's id while it emits `started`, else no thread.
    std::atomic<std::thread::id> m_startedEmitter{};
    std::atomic<std::thread::id> m_workerId{};
    std::thread m_worker;
};

}  // namespace Kalvenor
