// Ends, with threads still running, while one of them has the thread-local block of a library
// loaded at run time 16 bytes past a page boundary: there the sanitizer runtime's record of such
// blocks, when it is on, reads the allocator's chunk header as the block's extent, and the leak
// check at exit crashes. The block also holds the only pointer to a heap block, which the leak check
// must not report. Prints where the block landed; exits 3 when no thread's block could be placed.
//   DynamicTlsProbe MODULE
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kMisreadOffset = 16;
constexpr int kMaxThreads = 64;
constexpr int kMaxAllocations = 4096;

std::mutex mutex;
std::condition_variable changed;
int finished = 0;
bool placed = false;

using Hold = std::uintptr_t (*)();

// In a thread of its own: takes blocks of the size the library's data needs until the next one
// would start 16 bytes past a page, then touches the data so that its block is taken there. Stays
// alive until the process ends.
void placeBlock(Hold hold) {
    std::vector<void*> taken;
    taken.reserve(kMaxAllocations);
    std::uintptr_t previous = 0;
    for (int i = 0; i < kMaxAllocations; ++i) {
        void* block = std::malloc(sizeof(void*));
        taken.push_back(block);
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (previous != 0 && at > previous && (at + (at - previous)) % kPage == kMisreadOffset) break;
        previous = at;
    }
    const std::uintptr_t data = hold();
    for (void* block : taken) std::free(block);
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        if (data % kPage == kMisreadOffset) {
            placed = true;
            std::printf("a thread's block lies 16 bytes past a page boundary\n");
            std::fflush(stdout);
        }
    }
    changed.notify_all();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: DynamicTlsProbe MODULE\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "DynamicTlsProbe: %s\n", dlerror());
        return 2;
    }
    const auto hold = reinterpret_cast<Hold>(dlsym(module, "kalvenorHoldInThisThread"));
    if (hold == nullptr) {
        std::fprintf(stderr, "DynamicTlsProbe: %s\n", dlerror());
        return 2;
    }
    for (int started = 0; started < kMaxThreads; ++started) {
        std::thread(placeBlock, hold).detach();
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [started] { return finished > started; });
        if (placed) return 0;
    }
    std::fprintf(stderr, "DynamicTlsProbe: no thread's block landed 16 bytes past a page boundary\n");
    return 3;
}
