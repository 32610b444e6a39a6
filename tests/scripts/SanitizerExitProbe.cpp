// Ends with exit code 1, as a run that failed does, after what its argument names: "leak" loses a
// heap block, which the leak check at exit reports; "undefined" overflows a signed int, which the
// undefined-behaviour check reports; "nothing" does neither.
//   SanitizerExitProbe leak|undefined|nothing
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/// Keeps the only pointer to a new block in a place the leak check does not scan once this returns.
__attribute__((noinline)) void loseABlock() {
    char* volatile block = new char[64];
    block[0] = 1;
    block = nullptr;
}

__attribute__((noinline)) int overflow(int value) {
    return value + 1;
}

}  // namespace

int main(int argc, char** argv) {
    char const* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "leak") == 0) {
        loseABlock();
    } else if (std::strcmp(what, "undefined") == 0) {
        int volatile largest = 2147483647;
        std::printf("%d\n", overflow(largest));
    } else if (std::strcmp(what, "nothing") != 0) {
        std::fprintf(stderr, "usage: SanitizerExitProbe leak|undefined|nothing\n");
        return 2;
    }
    std::puts("status 1");
    return 1;
}
