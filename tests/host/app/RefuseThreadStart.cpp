// A library for the command-line tests to preload (LD_PRELOAD) into a process: every thread the
// process starts, its own, the image filters', the OpenMP runtime's and Qt's, starts through the
// system's pthread_create, which this one stands in front of. With
// KALVENOR_TEST_REFUSE_THREAD_START=K, the K-th start (from 1) fails as one that the system refuses
// under a limit on the user's processes (EAGAIN), whatever the check before it said: a start that
// another program of the user took the room of. With KALVENOR_TEST_THREAD_STARTS=FILE, each start
// adds a line to FILE, so that a test knows how many starts a run makes.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);

std::atomic<long> g_starts{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, pthread_attr_t const* attributes, void* (*body)(void*),
                              void* argument) {
    static Create const next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    long const start = g_starts.fetch_add(1) + 1;
    if (char const* path = std::getenv("KALVENOR_TEST_THREAD_STARTS")) {
        int const file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) {
            (void)!::write(file, "start\n", 6);
            ::close(file);
        }
    }
    if (char const* refused = std::getenv("KALVENOR_TEST_REFUSE_THREAD_START"))
        if (std::atol(refused) == start) return EAGAIN;
    return next ? next(thread, attributes, body, argument) : EAGAIN;
}
