#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace Kalvenor {

/// How much more memory this process can have, and the check that the large buffers of a run fit
/// into it before they are allocated. Linux lets an allocation succeed beyond the memory there is and
/// ends the process once the pages are touched, taking every unsaved result with it; a run that
/// compares its need with this figure first is refused instead, and the session goes on.
///
/// What the process can have is the smallest of (all in bytes):
///  - the memory the system can still give without swapping ("MemAvailable" of /proc/meminfo);
///  - the address-space limit (RLIMIT_AS, `ulimit -v`) less the address space already mapped (VmSize);
///  - the data limit (RLIMIT_DATA) less the private writable memory already mapped (VmData);
///  - for the memory control group of the process and each group above it that sets a limit: the
///    limit less what the group uses, page cache that can be dropped not counted.
/// A source the system does not report, or a limit that is not set, bounds nothing. Memory that the
/// process holds counts as used, but for what its allocator keeps free for the next allocations
/// (blocks freed earlier, kept mapped to be handed out again): a run's buffers take that first,
/// without new address space or new pages, so it counts towards each of the four figures.
///
/// Thread-safe; every call measures afresh.
class MemoryBudget {
public:
    /// The figures the budget is made of; empty where the system reports nothing or sets no limit.
    struct Figures {
        std::optional<std::uint64_t> available;          ///< MemAvailable
        std::optional<std::uint64_t> addressSpaceLimit;  ///< RLIMIT_AS (soft)
        std::uint64_t addressSpaceUsed = 0;              ///< VmSize
        std::optional<std::uint64_t> dataLimit;          ///< RLIMIT_DATA (soft)
        std::uint64_t dataUsed = 0;                      ///< VmData
        std::optional<std::uint64_t> groupHeadroom;      ///< smallest headroom of the control groups
        std::optional<std::uint64_t> cap;                ///< the smallest `ScopedCap` alive
        std::uint64_t reusable = 0;                      ///< held free by the allocator
    };

    /// Caps what the process can have at `bytes` while it lives, as a lower limit of the process
    /// would: tests show a refusal with it without limiting the whole test process. Caps nest (the
    /// smallest holds); make and end them on one thread, in nested order.
    class ScopedCap {
    public:
        explicit ScopedCap(std::uint64_t bytes);
        ~ScopedCap();
        ScopedCap(ScopedCap const&) = delete;
        ScopedCap& operator=(ScopedCap const&) = delete;

    private:
        std::uint64_t m_previous;
    };

    /// A sum of buffer sizes in bytes that cannot overflow: it saturates at the largest 64-bit value,
    /// a need that no process can meet. Negative extents count as 0.
    class Need {
    public:
        Need() = default;
        explicit Need(std::uint64_t bytes) : m_bytes(bytes) {}

        /// Adds an array of the product of `extents` elements of `bytesEach` bytes each.
        Need& add(std::initializer_list<std::int64_t> extents, std::uint64_t bytesEach);
        Need& add(Need const& other);
        /// The larger of two needs: phases of a run that do not hold their buffers at the same time.
        static Need larger(Need const& a, Need const& b) { return a.m_bytes >= b.m_bytes ? a : b; }

        std::uint64_t bytes() const { return m_bytes; }

    private:
        std::uint64_t m_bytes = 0;
    };

    /// The figures of this process now.
    static Figures measure();
    /// The bytes the process can still have by `figures` (the largest 64-bit value when nothing
    /// bounds it).
    static std::uint64_t obtainable(Figures const& figures);
    /// The bytes the process can still have now.
    static std::uint64_t obtainable() { return obtainable(measure()); }

    /// The address space the process can still map: under its address-space and data limits
    /// (`ulimit -v`, `ulimit -d`), the smaller of the two limits less what it maps now (from
    /// /proc/self/statm), and no more than the system's accounting of memory lets it take: under
    /// the system's default (vm.overcommit_memory 0) no one writable mapping larger than the
    /// machine's memory and swap together, under strict accounting (2) what is left of the commit
    /// limit. Empty when nothing bounds it. Stacks of new threads take from it (under a stack-size
    /// limit beyond the machine's memory not one thread starts), and a mapping beyond it fails
    /// whatever memory the system has. A few system calls, and a small read more under a limit:
    /// cheap enough to ask before every start of threads.
    static std::optional<std::uint64_t> mappable();

    /// Whether a run that needs `need` more bytes fits into what the process can have now. When it
    /// does not, logs at level 4 (error) in `category` the line
    ///   "<what> needs 21.5 GB of memory but the process can have 5.8 GB" (then "; <advice>")
    /// and counts a refusal (`refusals`). `what` names the run for the user ("The convolutional CRF").
    static bool fits(Need const& need, std::string_view category, std::string const& what,
                     std::string const& advice = {});
    /// The same check against given figures.
    static bool fits(Need const& need, Figures const& figures, std::string_view category,
                     std::string const& what, std::string const& advice = {});

    /// Whether mapping `need` more bytes of address space fits into `mappable`, what the process's
    /// limits leave it (`mappable()`; nothing bounds it when empty). For what takes address space
    /// whether or not the system has memory behind it: a driver's libraries, the stacks and heaps of
    /// the threads it starts. When it does not fit, logs the line of `fits` with `mappable` as what
    /// the process can have, and counts a refusal.
    static bool fitsMapping(Need const& need, std::optional<std::uint64_t> mappable,
                            std::string_view category, std::string const& what,
                            std::string const& advice = {});

    /// How many runs `fits` and `fitsMapping` have refused in this process: a host tells a refusal
    /// for want of memory from other failures by this count going up during a run.
    static std::uint64_t refusals();

    /// An amount for the user: "512 kB", "21 MB", "21.5 GB", "1.2 TB" (decimal units).
    static std::string describe(std::uint64_t bytes);

    /// The value of the "Key:   123 kB" line `key` of /proc/meminfo or /proc/self/status text, in
    /// bytes; empty when the line is missing or unreadable.
    static std::optional<std::uint64_t> kibField(std::string_view text, std::string_view key);
    /// The smallest headroom of the memory control groups named in `cgroupText` (/proc/self/cgroup)
    /// under the mounts of `mountinfoText` (/proc/self/mountinfo), `root` put before every mount
    /// point (empty for the real system). Both the unified hierarchy (memory.max, memory.current,
    /// inactive_file of memory.stat) and the older memory controller (memory.limit_in_bytes,
    /// memory.usage_in_bytes, total_inactive_file) are read; the group's own folder and each one
    /// above it up to the mount point. Empty when no group sets a limit.
    static std::optional<std::uint64_t> groupHeadroom(std::string_view cgroupText,
                                                      std::string_view mountinfoText,
                                                      std::string const& root = {});
};

}  // namespace Kalvenor
