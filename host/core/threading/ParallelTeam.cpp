#include "host/core/threading/ParallelTeam.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"

namespace Kalvenor {
namespace Threading {

namespace {

using Clock = std::chrono::steady_clock;

/// How long a count of the free processors holds: a change of load shows within this time, and the
/// count (a read of one small system file, a few more in between loads) costs a negligible part of it.
constexpr Clock::duration kCountHolds = std::chrono::milliseconds(10);

/// Reads the whole small text file open on `file` from its start into `text`; false when it cannot.
bool readFrom(int file, char (&text)[512]) {
    if (file < 0) return false;
    ssize_t const length = ::pread(file, text, sizeof text - 1, 0);
    if (length <= 0) return false;
    text[length] = '\0';
    return true;
}

/// The runnable threads of the system in the text of /proc/loadavg ("0.52 0.58 0.59 3/812 4242": the
/// fourth field counts the runnable threads before the slash), or -1.
int runnableThreadsIn(char const* text) {
    char const* slash = std::strchr(text, '/');
    if (!slash) return -1;
    char const* digits = slash;
    while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (digits == slash || slash - digits > 9) return -1;
    int count = 0;
    for (char const* c = digits; c < slash; ++c) count = count * 10 + (*c - '0');
    return count;
}

/// Whether the thread whose /proc stat text this is, "tid (name) S ...", is runnable: its state, after
/// the last parenthesis (the name may hold any character), is R.
bool runnableIn(char const* text) {
    char const* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && close[2] == 'R';
}

thread_local int fixedTeam = 0;
/// The calling thread's thread limit outside its `Default` scopes (0 outside any): the regions of the
/// host, which name their teams, keep it.
thread_local int limitOutsideDefault = 0;

int threadLimit() {
    return std::max(limitOutsideDefault > 0 ? limitOutsideDefault : omp_get_max_threads(), 1);
}

/// What the rule reads of the system itself: the runnable threads of /proc/loadavg and the states of
/// the calling thread's workers in /proc/self/task, with the files it reads kept open.
class SystemReads final : public ParallelTeam::System {
public:
    SystemReads() : m_load(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC)) {}
    ~SystemReads() override {
        if (m_load >= 0) ::close(m_load);
        closeWorkers();
    }
    SystemReads(SystemReads const&) = delete;
    SystemReads& operator=(SystemReads const&) = delete;

    int processors() override { return omp_get_num_procs(); }

    int runnableThreads() override {
        char text[512];
        return readFrom(m_load, text) ? runnableThreadsIn(text) : -1;
    }

    /// Opens the stat files of the workers of the calling thread's teams of `team` threads, unless
    /// they are open. The runtime keeps the same threads for the teams of one calling thread while
    /// their size stays, so a team of that size shows them (and, of the same size, starts nothing).
    bool lookUpWorkers(int team) override {
        if (m_workersOfTeam == team) return false;
        closeWorkers();
        std::vector<pid_t> threads(std::size_t(team), 0);
#pragma omp parallel num_threads(team)
        threads[std::size_t(omp_get_thread_num())] = ::gettid();
        for (std::size_t member = 1; member < threads.size(); ++member) {
            if (threads[member] <= 0) continue;
            std::string const path = "/proc/self/task/" + std::to_string(threads[member]) + "/stat";
            int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (file >= 0) m_workerStats.push_back(file);
        }
        m_workersOfTeam = team;
        return true;
    }

    /// When one of the workers has ended (the runtime ends the threads a smaller team leaves out), the
    /// next count looks the workers up again.
    int runnableWorkers() override {
        int runnable = 0;
        char text[512];
        for (int file : m_workerStats) {
            if (!readFrom(file, text)) {
                m_workersOfTeam = 0;
                continue;
            }
            runnable += runnableIn(text) ? 1 : 0;
        }
        return runnable;
    }

    std::optional<std::uint64_t> mappable() override {
        return MemoryBudget::mappable();
    }

private:
    void closeWorkers() {
        for (int file : m_workerStats) ::close(file);
        m_workerStats.clear();
        m_workersOfTeam = 0;
    }

    int m_load;
    std::vector<int> m_workerStats;
    int m_workersOfTeam = 0;
};

}  // namespace

/// The count of free processors kept by one calling thread.
class TeamCounter {
public:
    /// A count of `system` that holds for `kCountHolds` when `holds`, else is made at every call.
    TeamCounter(ParallelTeam::System& system, bool holds) : m_system(system), m_holds(holds) {}
    TeamCounter(TeamCounter const&) = delete;
    TeamCounter& operator=(TeamCounter const&) = delete;

    int freeProcessors() {
        Clock::time_point const now = Clock::now();
        if (m_holds && m_counted && now - m_countedAt < kCountHolds) return m_free;
        m_free = count();
        m_countedAt = now;
        m_counted = true;
        return m_free;
    }

    /// The largest team up to `team` whose new threads can map their stacks now and that the system
    /// would start: the team that cannot be made runs on fewer threads, on the calling thread alone
    /// at worst, instead of having the runtime end the process. For the stacks, threads that the
    /// runtime keeps from an earlier team count as new too, which errs towards smaller teams only
    /// when the process is close to its limit; the system is asked only about the threads the
    /// runtime would start.
    int startable(int team) {
        if (team <= 1) return team;
        int const workers = ThreadStacks::fitting(team - 1, ThreadStacks::openMp(), m_system.mappable());
        if (workers <= m_kept) return 1 + workers;
        return 1 + m_kept + ThreadStacks::startable(workers - m_kept);
    }

    static TeamCounter& ofThisThread() {
        if (observed) return *observed;
        thread_local SystemReads system;
        thread_local TeamCounter counter(system, true);
        return counter;
    }

    /// Notes the team of a region about to start. The runtime keeps the threads of the last team of more
    /// than one thread (a region of one thread leaves them be): they are the workers to look up, and
    /// the threads that a team of up to that size does not start.
    void noteTeam(int team) {
        if (team > 1) m_team = team;
        noteStarted(team);
    }

    /// Notes a region of `team` threads about to start whose workers are not to be looked up.
    void noteStarted(int team) {
        if (team > 1) m_kept = team - 1;
    }

    /// The counter of the calling thread's `Observed` scope, if any.
    static thread_local TeamCounter* observed;

private:
    int count() {
        int const processors = std::max(m_system.processors(), 1);
        int runnable = m_system.runnableThreads();
        if (runnable < 0) return processors;
        // All runnable threads but the calling one, which runs.
        int others = std::max(runnable - 1, 0);
        // Workers of this thread's last team that have not yet gone back to waiting are not other
        // programs' work. Looking them up costs a few file reads, spent only when it can change the team.
        // Before any team of its own, the calling thread's regions have had the default team; looking
        // its workers up starts no more of them than can start.
        bool const allFree = processors - others >= threadLimit();
        if (allFree || omp_get_level() > 0) return std::clamp(processors - others, 1, processors);
        int const team = startable(m_team > 1 ? m_team : threadLimit());
        int const workers = team - 1;
        bool const noneFree = processors - (others - workers) <= 1;
        if (workers <= 0 || noneFree) return std::clamp(processors - others, 1, processors);
        if (m_system.lookUpWorkers(team)) {
            noteStarted(team);
            // Finding the workers wakes them: count again with them.
            runnable = m_system.runnableThreads();
            if (runnable < 0) return processors;
            others = std::max(runnable - 1, 0);
        }
        others = std::max(others - m_system.runnableWorkers(), 0);
        return std::clamp(processors - others, 1, processors);
    }

    ParallelTeam::System& m_system;
    bool m_holds;
    /// The last team of more than one thread that `size` gave this thread, 0 before any.
    int m_team = 0;
    /// The workers that the runtime keeps for this thread's next team: those of the last region of
    /// more than one thread that this thread started, as far as the rule knows (0 before any).
    int m_kept = 0;
    bool m_counted = false;
    Clock::time_point m_countedAt;
    int m_free = 1;
};

thread_local TeamCounter* TeamCounter::observed = nullptr;

int ParallelTeam::size(std::int64_t work) {
    if (omp_get_level() > 0) return 1;
    if (fixedTeam > 0) {
        TeamCounter::ofThisThread().noteStarted(fixedTeam);
        return fixedTeam;
    }
    if (work < 2 * kWorkPerThread) return 1;
    TeamCounter& counter = TeamCounter::ofThisThread();
    int const team = counter.startable(std::min(threadLimit(), counter.freeProcessors()));
    counter.noteTeam(team);
    return team;
}

int ParallelTeam::freeProcessors() {
    return TeamCounter::ofThisThread().freeProcessors();
}

void ParallelTeam::startWorkers(int threads) {
    TeamCounter::ofThisThread().noteStarted(threads);
    // Each thread leaves a mark, so that the region is not dropped as empty.
    std::vector<char> started(std::size_t(std::max(threads, 1)), 0);
#pragma omp parallel num_threads(std::max(threads, 1))
    started[std::size_t(omp_get_thread_num())] = 1;
}

ParallelTeam::Observed::Observed(System& system)
    : m_counter(std::make_unique<TeamCounter>(system, false)), m_previous(TeamCounter::observed) {
    TeamCounter::observed = m_counter.get();
}

ParallelTeam::Observed::~Observed() {
    TeamCounter::observed = m_previous;
}

ParallelTeam::Fixed::Fixed(int threads)
    : m_previousFixed(fixedTeam), m_previousMaximum(omp_get_max_threads()) {
    fixedTeam = std::max(threads, 1);
    omp_set_num_threads(fixedTeam);
}

ParallelTeam::Fixed::~Fixed() {
    fixedTeam = m_previousFixed;
    omp_set_num_threads(m_previousMaximum);
}

ParallelTeam::Default::Default(std::int64_t work)
    : m_previousMaximum(omp_get_max_threads()), m_previousLimit(limitOutsideDefault) {
    int const team = size(work);
    limitOutsideDefault = threadLimit();
    omp_set_num_threads(team);
}

ParallelTeam::Default::~Default() {
    limitOutsideDefault = m_previousLimit;
    omp_set_num_threads(m_previousMaximum);
}

}  // namespace Threading
}  // namespace Kalvenor
