// A library with thread-local data of its own, loaded at run time by DynamicTlsProbe: the C library
// gives each thread that touches the data a block of its own, taken from malloc.
#include <cstdint>
#include <cstdlib>

namespace {
thread_local void* held = nullptr;
}

// Keeps a heap block reachable only through this thread's thread-local data; returns where that
// data lies.
extern "C" std::uintptr_t kalvenorHoldInThisThread() {
    held = std::malloc(1000);
    return reinterpret_cast<std::uintptr_t>(&held);
}
