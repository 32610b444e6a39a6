// The suite's global `operator new` and `operator delete`. They wrap the ones that would be used
// without them (the next definitions after this program: the sanitizer's or the standard
// library's), so that every block is freed by the allocator that made it even where a library
// binds one of the two to its own copy, and add the counts an `AllocationProbe` reads. Block sizes
// come from the allocator itself (`malloc_usable_size`). The sized forms of the standard library
// forward to these two; the array and nothrow forms are defined here to forward to them as well,
// since a sanitizer's runtime defines those forms itself and would take array buffers past the
// counts. The over-aligned forms (`std::align_val_t`, for buffers aligned to pages) wrap the next
// over-aligned pair in the same way, with their array, nothrow and sized forms; they count the bytes
// asked for, which the sized form of `operator delete` is given back. The allocator's size of such a
// block also holds what it mapped before and after it to align it (up to the alignment again, in no
// fixed share), which is never touched; the unsized form, for callers that do not know the size,
// can only count that.
#include "host/testing/AllocationProbe.h"

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_refuseAbove{std::numeric_limits<std::size_t>::max()};
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_peak{0};

using NewFunction = void* (*)(std::size_t);
using DeleteFunction = void (*)(void*);
using AlignedNewFunction = void* (*)(std::size_t, std::align_val_t);
using AlignedDeleteFunction = void (*)(void*, std::align_val_t);

NewFunction nextNew() {
    static auto const next = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "_Znwm"));
    return next;
}

DeleteFunction nextDelete() {
    static auto const next = reinterpret_cast<DeleteFunction>(dlsym(RTLD_NEXT, "_ZdlPv"));
    return next;
}

AlignedNewFunction nextAlignedNew() {
    static auto const next = reinterpret_cast<AlignedNewFunction>(dlsym(RTLD_NEXT, "_ZnwmSt11align_val_t"));
    return next;
}

AlignedDeleteFunction nextAlignedDelete() {
    static auto const next =
        reinterpret_cast<AlignedDeleteFunction>(dlsym(RTLD_NEXT, "_ZdlPvSt11align_val_t"));
    return next;
}

void counted(std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    auto const bytes = std::int64_t(size);
    std::int64_t const now = g_held.fetch_add(bytes) + bytes;
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void uncounted(std::size_t size) {
    if (g_watching.load(std::memory_order_relaxed)) g_held.fetch_sub(std::int64_t(size));
}

}  // namespace

void* operator new(std::size_t size) {
    if (size > g_refuseAbove.load(std::memory_order_relaxed)) throw std::bad_alloc();
    void* const block = nextNew()(size);
    counted(malloc_usable_size(block));
    return block;
}

void operator delete(void* block) noexcept {
    if (!block) return;
    uncounted(malloc_usable_size(block));
    nextDelete()(block);
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    try {
        return operator new(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return operator new(size, std::nothrow);
}

void operator delete[](void* block) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}

void operator delete(void* block, std::nothrow_t const&) noexcept {
    operator delete(block);
}

void operator delete[](void* block, std::nothrow_t const&) noexcept {
    operator delete(block);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (size > g_refuseAbove.load(std::memory_order_relaxed)) throw std::bad_alloc();
    void* const block = nextAlignedNew()(size, alignment);
    counted(size);
    return block;
}

void operator delete(void* block, std::align_val_t alignment) noexcept {
    if (!block) return;
    uncounted(malloc_usable_size(block));
    nextAlignedDelete()(block, alignment);
}

void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
    if (!block) return;
    uncounted(size);
    nextAlignedDelete()(block, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return operator new(size, alignment);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    return operator new(size, alignment, std::nothrow);
}

void operator delete[](void* block, std::align_val_t alignment) noexcept {
    operator delete(block, alignment);
}

void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
    operator delete(block, size, alignment);
}

void operator delete(void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    operator delete(block, alignment);
}

void operator delete[](void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    operator delete(block, alignment);
}

namespace Kalvenor::Testing {

AllocationProbe::AllocationProbe(std::size_t refuseAbove) {
    g_held = 0;
    g_peak = 0;
    g_refuseAbove = refuseAbove;
    g_watching = true;
}

AllocationProbe::~AllocationProbe() {
    g_watching = false;
    g_refuseAbove = std::numeric_limits<std::size_t>::max();
}

std::size_t AllocationProbe::peakBytes() const {
    return std::size_t(std::max<std::int64_t>(g_peak.load(), 0));
}

}  // namespace Kalvenor::Testing
