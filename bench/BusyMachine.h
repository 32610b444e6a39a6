#pragma once

// The busy-machine mode of the benchmarks (`--busy`): each work runs beside busy threads that the
// program starts itself, at normal priority, on half the processors and then on all of them, once with
// the threads the work chooses ("default") and once on one thread, alternately under the same load.
// Per work and load it prints both medians and their ratio with its goal:
// - all processors busy: at most 1.0x (never slower than one thread);
// - half of them busy, when at least 4 processors are left free: at most 0.5x (at least twice as fast as
//   one thread); with fewer free processors the figure has no goal;
// - work that stays on the calling thread (too small to share): at most 1.0x under both loads.
// "Processors left free" counts the processors that the system reported free before the load started,
// less the busy threads: on a machine that other programs already use, fewer are left.
// Equal work measured twice differs by up to a tenth from run to run when every processor is busy; a
// "1.0x" goal is met within that ("met within noise").
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/testing/BusyThreads.h"

namespace Kalvenor::Bench {

/// One work of the busy mode: `prepare` makes its inputs and returns the run that is timed.
struct BusyWork {
    std::string name;
    std::function<std::function<void()>()> prepare;
    /// Work too small to share, which stays on the calling thread.
    bool onCallingThread = false;
};

/// Whether the command line asks for the busy mode; removes the flag.
inline bool busyModeAsked(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--busy") == 0) {
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    return false;
}

namespace BusyDetail {

/// How much equal work measured twice under the same load differs from run to run (a fraction): with
/// every processor busy, the share of a processor that one thread gets varies with where the system
/// places it, and the same one-thread work timed against itself gives 0.9x to 1.1x.
constexpr double kRunToRunNoise = 0.10;

inline double millisecondsOf(std::function<void()> const& run) {
    auto const start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// The free processors the system reports, the median of a few counts a little apart.
inline int freeProcessorsNow() {
    std::vector<double> counts;
    for (int i = 0; i < 9; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        counts.push_back(Threading::ParallelTeam::freeProcessors());
    }
    return int(median(counts));
}

}  // namespace BusyDetail

/// Runs the busy mode over `works`, `rounds` alternations per work and load; returns 0.
inline int runBusyMode(std::vector<BusyWork> const& works, int rounds = 5) {
    using namespace BusyDetail;
    int const processors = std::max(omp_get_num_procs(), 1);
    int const freeBefore = freeProcessorsNow();
    std::printf("busy machine: %d processors, %d free before the load, threads up to %d\n", processors,
                freeBefore, omp_get_max_threads());
    std::printf("%-34s %-14s %12s %12s %10s  %s\n", "work", "load", "default ms", "1 thread ms", "ratio",
                "goal");
    for (int busy : {processors / 2, processors}) {
        if (busy < 1) continue;
        Testing::BusyThreads const load(busy);
        int const leftFree = freeBefore - busy;
        for (BusyWork const& work : works) {
            // Once first, untimed, so that both timed runs find the process's memory in the same state.
            work.prepare()();
            std::vector<double> shared, alone;
            auto runAlone = [&] {
                std::function<void()> const run = work.prepare();
                Threading::ParallelTeam::Fixed const one(1);
                alone.push_back(millisecondsOf(run));
            };
            // Alternately first, so that a drift of the load between the two runs of a round evens out.
            for (int round = 0; round < rounds; ++round) {
                if (round % 2) runAlone();
                shared.push_back(millisecondsOf(work.prepare()));
                if (round % 2 == 0) runAlone();
            }
            double const sharedMs = median(shared), aloneMs = median(alone);
            double const ratio = aloneMs > 0 ? sharedMs / aloneMs : 0.0;
            std::string goal;
            if (busy == processors || work.onCallingThread)
                goal = std::string("at most 1.0x: ") + (ratio <= 1.0                    ? "met"
                                                        : ratio <= 1.0 + kRunToRunNoise ? "met within noise"
                                                                                        : "missed");
            else if (leftFree >= 4)
                goal = std::string("at most 0.5x (") + std::to_string(leftFree) +
                       " left free): " + (ratio <= 0.5 ? "met" : "missed");
            else
                goal = "none (" + std::to_string(std::max(leftFree, 0)) + " left free, fewer than 4)";
            std::string const loadName = std::to_string(busy) + " of " + std::to_string(processors) + " busy";
            std::printf("%-34s %-14s %12.1f %12.1f %9.2fx  %s\n", work.name.c_str(), loadName.c_str(),
                        sharedMs, aloneMs, ratio, goal.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace Kalvenor::Bench
