#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace Kalvenor {
namespace Threading {

class TeamCounter;

/// The number of threads of an OpenMP parallel region: the one rule that every parallel loop of the host
/// and the plug-in follows, in its `num_threads` clause (`num_threads(ParallelTeam::size(work))`).
///
/// A region shares its work among the processors that no other program is using when it starts, and
/// work too small to share stays on the calling thread:
/// - The threads of a region wait at its end for the slowest of them. When other programs keep the
///   processors busy, the system holds some threads of a large team back for whole time slices while the
///   others wait, and a run of many short regions then takes far longer than on one thread. A team no
///   larger than the free processors keeps each of its threads on a processor of its own, and with no
///   processor free the work runs on the calling thread alone, as fast as one thread can under that load.
/// - Work of fewer than 2 * `kWorkPerThread` elements (voxels, matrix entries, ...) stays on the calling
///   thread: waking and joining threads costs microseconds, more than smaller shares. Larger work gets a
///   thread on every free processor, whatever its size: the runtime keeps one set of threads per calling
///   thread and ends those that a smaller team leaves out, so teams sized to each region's work would
///   start threads anew whenever regions of different sizes alternate, as a multigrid's levels do.
///
/// The free processors are the processors of the process less the threads that other programs keep
/// runnable at that moment: the system's instantaneous count of runnable threads, not its load average,
/// which trails a change of load by a minute. The calling thread and the threads of its own team that are
/// still on their way back to waiting after the previous region are not counted; other threads of this
/// process are (a second computation competes like another program). Its own team is the last one this
/// rule gave it (the default team before any): the threads of a region that names no team by `size`,
/// outside a `Default` scope, count as others' until they wait, so every region names its team. Each calling
/// thread counts at most once every ten milliseconds, so that a change of load shows within that time;
/// between counts the last one holds.
///
/// A team is never larger than the process can start: when the address space left under the
/// process's limits (`ulimit -v`, `ulimit -d`) holds the stacks of fewer new threads, or the system
/// would start fewer (a limit on the user's processes, `ulimit -u`, or on its control group's), the
/// team has that many more than the calling thread, and none at worst (see `ThreadStacks`). The
/// runtime ends the process when it cannot start a thread of a team, so this is asked before: of
/// the address space at every team, of the system only when the team needs threads that the
/// runtime does not keep from the calling thread's last team (a team of the same size costs nothing
/// more).
///
/// A team size never changes a result: loops that combine values (sums, maxima, lists) split their
/// elements into blocks fixed by the data, not by the team, and combine the blocks in block order.
/// Regions started inside a region run on one thread (no nested teams).
class ParallelTeam {
public:
    /// Regions of fewer than twice this many elements stay on the calling thread.
    static constexpr std::int64_t kWorkPerThread = 16384;

    /// Threads for a region of `work` elements (at least 1) started now on the calling thread: 1 inside a
    /// region and for less than 2 * `kWorkPerThread`, else the free processors, at most
    /// `omp_get_max_threads()` (outside `Default` scopes) and at most as many as can start. Under a
    /// `Fixed` of the calling thread, that count.
    static int size(std::int64_t work);

    /// The processors that no other program keeps busy now, from 1 to the processors of the process (all of
    /// them when the system does not tell).
    static int freeProcessors();

    /// Starts the workers of a region of `threads` threads on the calling thread now, which the runtime
    /// then keeps for the calling thread's next regions of that size: for a run that checks its memory
    /// after its threads have mapped their stacks (with a `Fixed` of that size, no later region starts
    /// more).
    static void startWorkers(int threads);

    /// What the count of free processors reads of the system. By default the rule reads the system
    /// itself; a test gives the calling thread its own (`Observed`), so that what the rule makes of a
    /// count shows whatever the load and the size of the machine it runs on.
    class System {
    public:
        virtual ~System() = default;
        /// The processors of the process.
        virtual int processors() = 0;
        /// The threads that the whole system keeps runnable now, the calling thread among them; -1
        /// when the system does not tell.
        virtual int runnableThreads() = 0;
        /// Finds the workers of the calling thread's teams of `team` threads unless it knows them;
        /// whether it looked them up now (which wakes them).
        virtual bool lookUpWorkers(int team) = 0;
        /// How many of the workers last looked up are runnable now: on their way back to waiting
        /// after the last region, which is no other program's work.
        virtual int runnableWorkers() = 0;
        /// The address space the process can still map (`MemoryBudget::mappable`).
        virtual std::optional<std::uint64_t> mappable() = 0;
    };

    /// For its lifetime, the teams of the calling thread follow the rule on what `system` reads, counted
    /// afresh at every call, from a state with no earlier team. For tests of the rule. Nests.
    class Observed {
    public:
        explicit Observed(System& system);
        ~Observed();
        Observed(Observed const&) = delete;
        Observed& operator=(Observed const&) = delete;

    private:
        std::unique_ptr<TeamCounter> m_counter;
        TeamCounter* m_previous;
    };

    /// For its lifetime, every region the calling thread starts outside a region has exactly `threads`
    /// threads, whatever the load and the work, and so do the regions of libraries that name no team
    /// (`omp_get_max_threads()` is `threads`): for tests that compare thread counts, benchmarks that
    /// measure against one thread, and runs that start their team before their memory check so that
    /// the check sees the room its threads take. Restores the previous state when it ends; nests.
    class Fixed {
    public:
        explicit Fixed(int threads);
        ~Fixed();
        Fixed(Fixed const&) = delete;
        Fixed& operator=(Fixed const&) = delete;

    private:
        int m_previousFixed;
        int m_previousMaximum;
    };

    /// For its lifetime, regions that name no team and that the calling thread starts, those of libraries
    /// such as the linear-algebra back ends, have `size(work)` threads (taken when it starts). Regions
    /// that name their team by `size` keep the limit of `omp_get_max_threads()` from before.
    class Default {
    public:
        explicit Default(std::int64_t work);
        ~Default();
        Default(Default const&) = delete;
        Default& operator=(Default const&) = delete;

    private:
        int m_previousMaximum;
        int m_previousLimit;
    };
};

}  // namespace Threading
}  // namespace Kalvenor
