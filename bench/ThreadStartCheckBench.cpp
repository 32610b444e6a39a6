// What asking whether a team's threads would start costs, under a limit on the user's processes
// below the threads of the whole system (a shared server's) and far above the user's own: against
// the same ask with no limit (goal: at most 3x), and against an ask near the limit, which asks the
// system by starting tasks. The smallest parallel loop that gets a team, the work an ask comes
// before, is measured for scale.
//
// The limit counts the tasks of the process's real user. Run by root, whose tasks are most of the
// system's, the program first becomes a user of its own (65529), so that the user is far from the
// limit as on a shared server.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/TimesReporter.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/testing/ProcessThreads.h"

using namespace Kalvenor;

namespace {

constexpr uid_t kOwnUser = 65529;
/// Elements of the smallest loop whose team is asked for (twice `ParallelTeam::kWorkPerThread` and
/// more), a sum over floats.
constexpr int kLoopElements = 1 << 16;
constexpr int kTeam = 4;

/// For its lifetime, the process's limit on the user's processes is `limit` (not lowered where the
/// limit is lower already).
class LimitOnProcesses {
public:
    explicit LimitOnProcesses(rlim_t limit) {
        ::getrlimit(RLIMIT_NPROC, &m_previous);
        rlimit lowered = m_previous;
        if (limit < lowered.rlim_cur) lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NPROC, &lowered);
    }
    ~LimitOnProcesses() { ::setrlimit(RLIMIT_NPROC, &m_previous); }
    LimitOnProcesses(LimitOnProcesses const&) = delete;
    LimitOnProcesses& operator=(LimitOnProcesses const&) = delete;

private:
    rlimit m_previous{};
};

void BM_SmallestTeamLoop(benchmark::State& state) {
    std::vector<float> values(kLoopElements, 1.0f);
    for (auto _ : state) {
        double sum = 0.0;
#pragma omp parallel for reduction(+ : sum) num_threads(kTeam)
        for (int i = 0; i < kLoopElements; ++i) sum += values[std::size_t(i)];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SmallestTeamLoop)->UseRealTime();

void BM_AskWithoutLimit(benchmark::State& state) {
    LimitOnProcesses const none(RLIM_INFINITY);
    for (auto _ : state) benchmark::DoNotOptimize(Threading::ThreadStacks::startable(kTeam - 1));
}
BENCHMARK(BM_AskWithoutLimit)->UseRealTime();

void BM_AskUnderALimitBelowTheSystemsThreads(benchmark::State& state) {
    long long const system = Testing::threadsOfTheSystem();
    if (system < 40) {
        state.SkipWithError("the system runs too few threads for a limit below them");
        return;
    }
    LimitOnProcesses const belowTheSystem(rlim_t(system - 10));
    std::uint64_t const probes = Threading::ThreadStacks::probes();
    for (auto _ : state) benchmark::DoNotOptimize(Threading::ThreadStacks::startable(kTeam - 1));
    state.counters["probes"] = double(Threading::ThreadStacks::probes() - probes);
}
BENCHMARK(BM_AskUnderALimitBelowTheSystemsThreads)->UseRealTime();

/// The threads of this process now; -1 when unknown.
long long ownThreads() {
    std::ifstream file("/proc/self/status");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoll(line.c_str() + 8);
    return -1;
}

/// Near the limit, where the system itself is asked by starting tasks: as every ask under a limit
/// below the system's threads did before asks counted the user's own tasks.
void BM_AskNearTheLimit(benchmark::State& state) {
    long long const own = ownThreads();
    if (own < 1) {
        state.SkipWithError("the process's threads are unknown");
        return;
    }
    LimitOnProcesses const near(rlim_t(own + 2 * kTeam));
    std::uint64_t const probes = Threading::ThreadStacks::probes();
    for (auto _ : state) benchmark::DoNotOptimize(Threading::ThreadStacks::startable(kTeam - 1));
    state.counters["probes"] = double(Threading::ThreadStacks::probes() - probes);
}
BENCHMARK(BM_AskNearTheLimit)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!Testing::becomeUserIfRoot(kOwnUser)) {
        std::fprintf(stderr, "cannot become a user of its own\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double const loop = reporter.timeOf("BM_SmallestTeamLoop/real_time");
    double const free = reporter.timeOf("BM_AskWithoutLimit/real_time");
    double const limited = reporter.timeOf("BM_AskUnderALimitBelowTheSystemsThreads/real_time");
    double const probing = reporter.timeOf("BM_AskNearTheLimit/real_time");
    if (loop > 0 && free > 0 && limited > 0 && probing > 0) {
        std::printf("an ask without a limit: %.2fx the smallest team's loop\n", free / loop);
        std::printf(
            "an ask under a limit below the system's threads: %.2fx an ask without a limit "
            "(goal: at most 3x), %.2fx an ask that starts tasks\n",
            limited / free, limited / probing);
        std::printf("an ask that starts tasks (near the limit): %.2fx the smallest team's loop\n",
                    probing / loop);
    }
    return 0;
}
