#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace Kalvenor {
namespace Threading {

/// The address space that threads map when they start (their stacks, and the heaps the allocator
/// gives them), and how many more of them the process's limits leave room for.
///
/// The system refuses a thread whose stack it cannot map (under an address-space or data limit,
/// `ulimit -v`, `ulimit -d`, or a stack-size limit beyond the machine's memory), and one past a
/// limit on the user's processes (`ulimit -u`) or on its control group's (a container's), and the
/// starters do not all survive that: the OpenMP runtime ends the process ("Thread creation
/// failed"), and a toolkit's thread pool that fails part-way through its start leaves threads that
/// can never be joined. Every start of more threads than the calling one asks here first and starts
/// no more than fit; where not one fits, the start is refused (`refuse`) and the run with it.
///
/// The answer holds for the moment it is given: another program of the user that starts processes
/// meanwhile can take the room, and the system then refuses a start that was found to fit. So every
/// thread of the host and the plug-in starts through `start`, and each starter is ready for it to
/// fail: it keeps and joins the threads it started before, and goes on with them or, with none, is
/// refused. Only the OpenMP runtime starts its teams itself (see `ParallelTeam`).
class ThreadStacks {
public:
    /// Starts a thread that runs `body`, as std::thread does, and throws as it does
    /// (std::system_error, "Resource temporarily unavailable" under a limit on processes) when the
    /// system refuses the thread, having started nothing; a `FailingStart` of the process makes it
    /// throw so too. std::thread takes the body into memory of its own before it asks the system;
    /// where that memory cannot be had, nothing started either, and the start throws
    /// std::system_error ("Cannot allocate memory") as well, so that each starter handles the one
    /// failure.
    template <typename Body>
    static std::thread start(Body&& body) {
        failIfScoped();
        try {
            return std::thread(std::forward<Body>(body));
        } catch (std::bad_alloc const&) {
            throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
        }
    }

    /// For its lifetime, the `nth` start through `start` of the process from now on (1: the next
    /// one) fails as one that the system refuses after the check said it would start: for tests of
    /// what each starter leaves then. Make and end one at a time, on one thread.
    class FailingStart {
    public:
        explicit FailingStart(int nth);
        ~FailingStart();
        FailingStart(FailingStart const&) = delete;
        FailingStart& operator=(FailingStart const&) = delete;

        /// The starts asked for since the scope began, the failing one among them: when fewer
        /// than `nth`, none failed.
        int starts() const;
    };

    /// The bytes a thread started with the system's default attributes maps (std::thread, the
    /// toolkits' pools): its stack (the stack-size limit at start-up), its guard page and the heap
    /// that the allocator reserves for it at its first allocation.
    static std::uint64_t systemDefault();

    /// The bytes a thread of the OpenMP runtime maps: the size that OMP_STACKSIZE or GOMP_STACKSIZE
    /// set (as the runtime reads them), else the system's default; the guard page and the thread's
    /// heap.
    static std::uint64_t openMp();

    /// How many of `wanted` more threads of `stack` bytes each fit into `mappable` bytes (no bound
    /// when empty), one stack's worth kept spare for what the starts map besides (the runtime's
    /// bookkeeping, a new thread's first heap, the other threads of the process). 0 to `wanted`.
    static int fitting(int wanted, std::uint64_t stack, std::optional<std::uint64_t> mappable);

    /// The same against what the process's limits leave it now (`MemoryBudget::mappable`), and no
    /// more than the system would start (`startable`).
    static int fitting(int wanted, std::uint64_t stack);

    /// How many of `wanted` more threads the system would start now, their stacks aside: a limit on
    /// the processes of the user (`ulimit -u`, which counts every thread of every process of the
    /// user, and which the system does not apply to root) or of its control group (`pids.max`)
    /// refuses a thread past it. Where the system's own counts leave room for all of them even if
    /// every thread of the system were the user's, that is the answer, for two small reads. Under a
    /// limit below the threads of the system, the user's own tasks are counted (a read of every
    /// process's status, made at most once a second and corrected in between for the threads this
    /// process started or ended), and where they leave room for all of them and some to spare, that
    /// is the answer. Closer to a limit the system is asked itself, by starting that many bare tasks
    /// that share the process's memory and end at once (as long as starting the threads would take;
    /// `probes` counts these). 0 to `wanted`, and no more than a `ScopedLimit` alive allows. Other
    /// programs of the user that start threads between this and the start can still take the room.
    static int startable(int wanted);

    /// Lets the process start no more than `threads` more threads while it lives, as a limit on the
    /// user's processes would (`startable` reads it; threads started meanwhile do not use it up):
    /// tests show a refused start with it without limiting the whole test process. Scopes nest (the
    /// smallest holds); make and end them on one thread, in nested order.
    class ScopedLimit {
    public:
        explicit ScopedLimit(int threads);
        ~ScopedLimit();
        ScopedLimit(ScopedLimit const&) = delete;
        ScopedLimit& operator=(ScopedLimit const&) = delete;

    private:
        int m_previous;
    };

    /// A start of threads that the system refused, once reported (`refuse`): what() reads
    /// "Could not start <threads>: <reason>".
    class Refused : public std::system_error {
    public:
        using std::system_error::system_error;
    };

    /// Reports that the system refuses to start `threads` (named for the user: "the image filters'
    /// threads") for `reason`: logs the error line "Could not start <threads>: <reason>" in
    /// `category` ("... Resource temporarily unavailable" for a limit above) and counts a refusal
    /// (`refusals`). Returns the exception for a caller that cannot go on to throw.
    static Refused refuse(
        std::string_view category, std::string const& threads,
        std::error_code reason = std::make_error_code(std::errc::resource_unavailable_try_again));

    /// How many starts of threads have been refused in this process: a host tells such a refused
    /// run from other failures by this count going up during the run, as it does with
    /// `MemoryBudget::refusals`.
    static std::uint64_t refusals();

    /// How many times `startable` has asked the system by starting bare tasks in this process: what
    /// the check costs close to a limit, for tests and benchmarks.
    static std::uint64_t probes();

    /// A stack size as the OpenMP runtime reads it from OMP_STACKSIZE: a positive number with an
    /// optional unit B, K, M or G (either case; K when none), blanks around both allowed. Empty for
    /// any other text.
    static std::optional<std::uint64_t> parseStackSize(std::string_view text);

private:
    /// Throws std::system_error as a refused start when a `FailingStart` says so for this start.
    static void failIfScoped();
};

}  // namespace Threading
}  // namespace Kalvenor
