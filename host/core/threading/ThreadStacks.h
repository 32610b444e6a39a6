#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Kalvenor {
namespace Threading {

/// The address space that threads map when they start (their stacks, and the heaps the allocator
/// gives them), and how many more of them the process's limits leave room for.
///
/// Under an address-space or data limit (`ulimit -v`, `ulimit -d`) a thread that cannot map its stack
/// is not started, and the starters do not all survive that: the OpenMP runtime ends the process
/// ("Thread creation failed"), and a toolkit's thread pool that fails part-way through its start
/// leaves threads that can never be joined. Every start of more threads than the calling one asks
/// here first and starts no more than fit.
class ThreadStacks {
public:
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

    /// The same against what the process's limits leave it now (`MemoryBudget::mappable`).
    static int fitting(int wanted, std::uint64_t stack);

    /// A stack size as the OpenMP runtime reads it from OMP_STACKSIZE: a positive number with an
    /// optional unit B, K, M or G (either case; K when none), blanks around both allowed. Empty for
    /// any other text.
    static std::optional<std::uint64_t> parseStackSize(std::string_view text);
};

}  // namespace Threading
}  // namespace Kalvenor
