#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "host/core/util/StopSignals.h"

using namespace Kalvenor;

namespace {

/// What the child of `runInChild` wrote before it ended, and its wait status.
struct Ending {
    std::string written;
    int status = 0;
};

/// Runs `body` in a child process; `body` writes how far it got through the given pipe end.
template <typename Body>
Ending runInChild(Body body) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        body(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    Ending ending;
    char buffer[64];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        ending.written.append(buffer, std::size_t(count));
    }
    ::close(ends[0]);
    while (::waitpid(child, &ending.status, 0) < 0 && errno == EINTR) {
    }
    return ending;
}

void mark(int fd, char const* step) {
    [[maybe_unused]] ssize_t const written = ::write(fd, step, std::strlen(step));
}

bool endedBy(Ending const& ending, int signal) {
    return WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == signal;
}

}  // namespace

// A stop ends the process at once while nothing is held. While another thread holds, the thread
// the signal reaches goes on, a hold made after the stop does not begin its work, and the process
// ends by the signal as soon as the earlier hold ends.
TEST(StopSignals, AStopWaitsForTheHoldsOfEveryThread) {
    for (int const signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        Ending const unheld = runInChild([signal](int out) {
            StopSignals::install();
            ::raise(signal);
            mark(out, "after the stop;");
        });
        EXPECT_TRUE(endedBy(unheld, signal)) << "wait status " << unheld.status;
        EXPECT_EQ(unheld.written, "");

        Ending const held = runInChild([signal](int out) {
            StopSignals::install();
            std::atomic<int> stage{0};
            std::thread worker([&] {
                StopSignals::Hold const hold;
                stage = 1;
                while (stage.load() < 2) std::this_thread::yield();
                mark(out, "held work done;");
            });
            while (stage.load() < 1) std::this_thread::yield();
            // Delivered to this thread, which holds nothing.
            ::raise(signal);
            mark(out, "after the stop;");
            stage = 2;
            {
                StopSignals::Hold const late;
                mark(out, "late work;");
            }
            worker.join();
            mark(out, "joined;");
        });
        EXPECT_TRUE(endedBy(held, signal)) << "wait status " << held.status;
        EXPECT_EQ(held.written, "after the stop;held work done;");
    }
}

// A stop signal that the process was started to ignore (as a shell starts a job in the background)
// stays ignored.
TEST(StopSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    Ending const ending = runInChild([](int out) {
        ::signal(SIGTERM, SIG_IGN);
        StopSignals::install();
        ::raise(SIGTERM);
        mark(out, "after the stop;");
    });
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0)
        << "wait status " << ending.status;
    EXPECT_EQ(ending.written, "after the stop;");
}
