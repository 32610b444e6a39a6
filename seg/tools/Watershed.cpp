#include "seg/tools/Watershed.h"

#include <omp.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#define KALVENOR_WATERSHED_VECTOR 1
#define KALVENOR_WATERSHED_AVX2 __attribute__((target("avx2,popcnt")))
#else
#define KALVENOR_WATERSHED_VECTOR 0
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/image/PixelType.h"

namespace Kalvenor::Watershed {

namespace {

constexpr char const* kCategory = "Watershed";

constexpr unsigned char kQueued = 254;
constexpr unsigned char kBarrier = 255;
constexpr int kLevels = 256;
/// Progress and cancellation are looked at before every this many removals.
constexpr int kCheckInterval = 1000;

/// The flooding's look at progress and cancellation: before every `kCheckInterval`-th removal it
/// reports the share of insertions removed so far (never going back) and asks whether the task was
/// cancelled. Without a progress object nothing is looked at. It counts the removals itself, a
/// thousand at a time, so that the flooding's step carries only a countdown.
class ProgressPoll {
public:
    ProgressPoll(Progress* progress, Progress::Task& task) : m_progress(progress), m_task(task) {}

    /// True when the task was cancelled; called before each removal, with the insertions so far.
    bool cancelled(std::uint64_t insertions) {
        if (__builtin_expect(--m_countdown != 0, 1)) return false;
        m_countdown = kCheckInterval;
        std::uint64_t const removals = m_counted + kCheckInterval - 1;  // before this one
        m_counted += kCheckInterval;
        if (!m_progress) return false;
        m_lastStep = std::max(m_lastStep, int(100.0 * double(removals) / double(insertions)));
        m_task.setCurrentStep(m_lastStep);
        return m_task.wasCanceled();
    }

private:
    Progress* m_progress;
    Progress::Task& m_task;
    int m_countdown = kCheckInterval;
    std::uint64_t m_counted = 0;  ///< removals up to and including the one at the last check
    int m_lastStep = 0;
};

inline bool isSeed(unsigned char value) {
    return value >= 1 && value <= 253;
}

/// Memory from `allocateLarge`, given back with the size and alignment it was taken with.
struct SizedDeleter {
    std::size_t bytes = 0;
    std::align_val_t alignment{alignof(std::max_align_t)};
    void operator()(void* memory) const { ::operator delete(memory, bytes, alignment); }
};
template <typename T>
using LargeArray = std::unique_ptr<T[], SizedDeleter>;

/// Room for `count` elements, left unfilled. Arrays of 2 MiB or more are aligned to 2 MiB and asked
/// for in transparent huge pages: the flooding front touches voxels slices apart in no memory order,
/// and with 4 KiB pages nearly every such look costs a page-table walk, and every first touch a fault.
/// Taken through `operator new`, as the program's other buffers are, so that whatever watches those
/// (a test's count of the memory a run holds) sees these too; throws `std::bad_alloc` when refused.
template <typename T>
LargeArray<T> allocateLarge(std::size_t count) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    SizedDeleter deleter;
    deleter.bytes = std::max<std::size_t>(count * sizeof(T), 1);
    if (deleter.bytes >= kHugePage) {
        deleter.bytes = (deleter.bytes + kHugePage - 1) / kHugePage * kHugePage;
        deleter.alignment = std::align_val_t(kHugePage);
    }
    void* const memory = ::operator new(deleter.bytes, deleter.alignment);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: where the system refuses it the array keeps ordinary pages.
    if (deleter.bytes >= kHugePage) madvise(memory, deleter.bytes, MADV_HUGEPAGE);
#endif
    return LargeArray<T>(static_cast<T*>(memory), deleter);
}

/// Whether the seed labels among the values seen so far agree; other values are passed over.
class CommonSeed {
public:
    /// False once `value` is a seed label other than the first one seen.
    bool add(unsigned char value) {
        if (!isSeed(value)) return true;
        if (m_label == 0) m_label = value;
        return value == m_label;
    }
    /// The first seed label seen, or 0.
    unsigned char label() const { return m_label; }

private:
    unsigned char m_label = 0;
};

/// t of the window mapping to a byte: 255 at or above 1 (and for NaN), the integer part of 255 t
/// inside (0, 1), 0 at or below 0.
inline unsigned char bake(double t) {
    if (!(t < 1.0)) return 255;
    if (t > 0.0) return static_cast<unsigned char>(255.0 * t);
    return 0;
}

/// The inclusive box [lower, upper] of voxels the flooding works in, in pixels.
struct Box {
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    int x0() const { return lower.x(); }
    int y0() const { return lower.y(); }
    int z0() const { return lower.z(); }
    int xEnd() const { return upper.x() + 1; }
    int yEnd() const { return upper.y() + 1; }
    int zEnd() const { return upper.z() + 1; }
};

/// Equal corners mean the whole image; otherwise the corners are ordered per axis and clamped to the
/// image. False when the box lies wholly outside the image on some axis.
bool resolveBox(Eigen::Vector3i const& dims, Eigen::Vector3i const& roiMin, Eigen::Vector3i const& roiMax,
                Box& box) {
    if (roiMin == roiMax) {
        box.lower.setZero();
        box.upper = dims - Eigen::Vector3i::Ones();
        return true;
    }
    for (int axis = 0; axis < 3; ++axis) {
        int const lower = std::max(std::min(roiMin[axis], roiMax[axis]), 0);
        int const upper = std::min(std::max(roiMin[axis], roiMax[axis]), dims[axis] - 1);
        if (lower > upper) return false;
        box.lower[axis] = lower;
        box.upper[axis] = upper;
    }
    return true;
}

/// For each choice of lanes (bits 0..7), the chosen lanes in order, then lane 0 again: moves the
/// chosen entries of a vector to its front.
struct GatherTable {
    alignas(32) std::int32_t order[256][8];
};
constexpr GatherTable makeGatherTable() {
    GatherTable table{};
    for (unsigned lanes = 0; lanes < 256; ++lanes) {
        int count = 0;
        for (int k = 0; k < 8; ++k)
            if (lanes & (1u << k)) table.order[lanes][count++] = k;
    }
    return table;
}
constexpr GatherTable kGather = makeGatherTable();

/// The lanes of the five vectors that hold a 3x3x3 block in the closing pass: vector k holds rows 2k
/// and 2k + 1 of the block (rows in z, then y order), four voxels each from x - 1 on. `places` gives
/// a lane's place in the block in z, y, x order; `inBlock` is all ones for the 27 lanes that belong.
struct BlockLanes {
    alignas(16) std::uint16_t places[5][8];
    alignas(16) std::uint16_t inBlock[5][8];
};
constexpr BlockLanes makeBlockLanes() {
    BlockLanes lanes{};
    for (int pair = 0; pair < 5; ++pair)
        for (int lane = 0; lane < 8; ++lane) {
            int const blockRow = 2 * pair + lane / 4, dx = lane % 4 - 1;
            bool const counts = dx <= 1 && blockRow < 9;
            lanes.places[pair][lane] = std::uint16_t(counts ? blockRow * 3 + dx + 1 : 0);
            lanes.inBlock[pair][lane] = counts ? 0xFFFF : 0;
        }
    return lanes;
}
constexpr BlockLanes kBlockLanes = makeBlockLanes();

/// The vector constants of the flooding, eight lanes each.
struct FloodConstants {
    alignas(16) std::uint16_t lowByte[8];
    alignas(16) std::uint16_t one[8];
    alignas(16) std::uint16_t lastSeed[8];  ///< the last seed label shifted down by one
    alignas(16) std::uint16_t queued[8];
    alignas(16) std::uint16_t nowhere[8];  ///< the weight that names the list never read
};
constexpr FloodConstants makeFloodConstants() {
    FloodConstants constants{};
    for (int lane = 0; lane < 8; ++lane) {
        constants.lowByte[lane] = 0xFF;
        constants.one[lane] = 1;
        constants.lastSeed[lane] = kQueued - 2;
        constants.queued[lane] = kQueued;
        constants.nowhere[lane] = kLevels;
    }
    return constants;
}
constexpr FloodConstants kFloodConstants = makeFloodConstants();

/// `value`, through a reference the compiler cannot see through. Vector constants read through it
/// stay loads from memory, which instructions take as operands; otherwise the compiler rebuilds
/// them from immediates inside a loop short of registers, at three instructions each.
template <typename T>
T const& opaque(T const& value) {
    T const* address = &value;
    asm("" : "+r"(address));
    return *address;
}

/// 256 FIFO lists of voxel indices, one per priority. Entries are kept in fixed blocks from one pool:
/// a list appends to its tail block and reads from its head block, and a block goes back to the pool
/// as soon as it has been read. Reading and writing a list thus walks memory in order, however long
/// it grows and however the lists interleave, and the pool grows one slab of blocks at a time, never
/// moved. A list that has a block always has room for one more entry, so that an append can write
/// first and decide afterwards whether the entry counts, without a branch.
class BucketQueue {
public:
    /// Where a list keeps its place: the oldest entry and the end of its block, the slot of the next
    /// entry and the end of its block.
    struct Bucket {
        std::int32_t* read;
        std::int32_t* readEnd;
        std::int32_t* write;
        std::int32_t* writeEnd;
    };
    /// Entries of a block; two more slots hold the link to the next block.
    static constexpr int kEntries = 1022;
    /// The list that is never read: appending there discards.
    static constexpr int kNowhere = kLevels;

    BucketQueue() {
        for (Bucket& bucket : m_buckets) bucket = Bucket{&m_sink, &m_sink, &m_sink, &m_sink + 1};
        m_buckets[kNowhere] = Bucket{m_discarded.data(), m_discarded.data(), m_discarded.data(),
                                     m_discarded.data() + m_discarded.size()};
    }
    BucketQueue(BucketQueue const&) = delete;
    BucketQueue& operator=(BucketQueue const&) = delete;

    bool empty(int level) const {
        Bucket const& bucket = m_buckets[std::size_t(level)];
        return bucket.read == bucket.write;
    }

    void push(int level, std::int32_t voxel) {
        Bucket& bucket = m_buckets[std::size_t(level)];
        *bucket.write++ = voxel;
        if (bucket.write == bucket.writeEnd) grow(bucket);
    }

    /// Appends centre + offsets[k] to the list of `level` for every bit k of `mask`, in the order of k.
    template <int kCount>
    void pushMasked(int level, std::int32_t centre, std::ptrdiff_t const* offsets, unsigned mask) {
        Bucket& bucket = m_buckets[std::size_t(level)];
        std::int32_t* write = bucket.write;
        if (bucket.writeEnd - write <= kCount) {
            for (int k = 0; k < kCount; ++k)
                if (mask & (1u << k)) push(level, std::int32_t(centre + offsets[k]));
            return;
        }
        // Every neighbour is written and only the free ones are kept; the write pointer stays in a
        // register, so the appends need not wait for one another to reach memory.
        for (int k = 0; k < kCount; ++k) {
            *write = std::int32_t(centre + offsets[k]);
            write += (mask >> k) & 1u;
        }
        bucket.write = write;
    }

    /// An entry `ahead` places behind the oldest of a non-empty list, or, near the end of its block
    /// or behind the newest entry, some other value below `limit`: only good for fetching memory early.
    std::int32_t peek(int level, std::uint32_t limit) const {
        std::uint32_t const voxel = std::uint32_t(m_buckets[std::size_t(level)].read[kAhead]);
        return std::int32_t(std::min(voxel, limit - 1));
    }

    /// The oldest entry of a non-empty list.
    std::int32_t pop(int level) {
        Bucket& bucket = m_buckets[std::size_t(level)];
        std::int32_t const voxel = *bucket.read++;
        if (bucket.read == bucket.readEnd) {
            bucket.read = nextBlock(bucket.readEnd);
            bucket.readEnd = bucket.read + kEntries;
        }
        return voxel;
    }

    static constexpr int kAhead = 32;

    /// A list's place, for a reader that keeps the read position of one list in its own variables.
    Bucket& bucket(int level) { return m_buckets[std::size_t(level)]; }

    /// The block after the one that ends at `readEnd`, whose entries have all been read; that one
    /// goes back to the pool. The writer moved on to a new block when this one filled, so there is
    /// a next block.
    std::int32_t* nextBlock(std::int32_t* readEnd) {
        std::int32_t* const next = link(readEnd);
        m_freeBlocks.push_back(readEnd - kEntries);
        return next;
    }

#if KALVENOR_WATERSHED_VECTOR
    /// Appends the entries of `entries` chosen by the bits of `lanes` (0..7), in lane order, to the
    /// list of `level` (`kNowhere`: discarded). The eight lanes are written at once where the block
    /// has room, and only the chosen ones count.
    KALVENOR_WATERSHED_AVX2 void pushLanes(int level, __m256i entries, unsigned lanes) {
        Bucket& list = m_buckets[std::size_t(level)];
        std::int32_t* const write = list.write;
        __m256i const order = _mm256_load_si256(reinterpret_cast<__m256i const*>(kGather.order[lanes]));
        __m256i const packed = _mm256_permutevar8x32_epi32(entries, order);
        if (__builtin_expect(list.writeEnd - write > 8, 1)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(write), packed);
            list.write = write + __builtin_popcount(lanes);
            return;
        }
        alignas(32) std::int32_t chosen[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(chosen), packed);
        for (int k = 0; k < __builtin_popcount(lanes); ++k) push(level, chosen[k]);
    }
#endif

private:
    static constexpr int kBlockInts = 1024;  // 4 KiB
    static constexpr int kSlabBlocks = 512;  // 2 MiB: one huge page
    static_assert(kAhead <= kBlockInts, "a look ahead must stay inside its slab");

    static std::int32_t* link(std::int32_t* blockEnd) {
        std::int32_t* next;
        std::memcpy(&next, blockEnd, sizeof next);
        return next;
    }

    /// Gives a full tail block a successor, or a list without blocks its first block.
    __attribute__((noinline)) void grow(Bucket& bucket) {
        std::int32_t* const block = takeBlock();
        if (bucket.writeEnd == &m_sink + 1) {
            block[0] = m_sink;
            bucket.read = block;
            bucket.readEnd = block + kEntries;
            bucket.write = block + 1;
        } else {
            std::memcpy(bucket.writeEnd, &block, sizeof block);
            bucket.write = block;
        }
        bucket.writeEnd = block + kEntries;
    }

    std::int32_t* takeBlock() {
        if (m_freeBlocks.empty()) {
            // One huge page, zeroed, whose last block is left out: a look ahead from any block used
            // stays inside the slab and always reads a voxel index.
            std::size_t const ints = std::size_t(kSlabBlocks) * kBlockInts;
            m_slabs.push_back(allocateLarge<std::int32_t>(ints));
            std::int32_t* const slab = m_slabs.back().get();
            std::memset(slab, 0, ints * sizeof(std::int32_t));
            for (int block = kSlabBlocks - 2; block >= 0; --block)
                m_freeBlocks.push_back(slab + std::size_t(block) * kBlockInts);
        }
        std::int32_t* const block = m_freeBlocks.back();
        m_freeBlocks.pop_back();
        return block;
    }

    std::array<Bucket, kLevels + 1> m_buckets;   ///< and the list `kNowhere`
    std::int32_t m_sink = 0;                     ///< the free slot of every list without a block
    std::array<std::int32_t, 16> m_discarded{};  ///< what `kNowhere` receives
    std::vector<LargeArray<std::int32_t>> m_slabs;
    std::vector<std::int32_t*> m_freeBlocks;
};

/// A box inside a grid of `width` x `height` x `slices` voxels, with the grid's linear indices.
struct Grid {
    int width = 0;
    int height = 0;
    int slices = 0;
    Box box;
    std::int32_t index(int x, int y, int z) const {
        return std::int32_t((std::int64_t(z) * height + y) * width + x);
    }
};

/// One flooding over a source of `FixedChannels` channels (0: the image's own count, read at run time).
///
/// A one-channel flooding works on a copy of the box in which every voxel keeps its label in the low
/// byte and its source value in the high byte, so that looking at a neighbour fetches one cache line
/// instead of two; the labels are copied back when the flooding ends. Other floodings work on the
/// images themselves.
template <int FixedChannels, bool kPacked>
class Flooding {
    static_assert(!kPacked || FixedChannels == 1, "only one-channel sources are packed");

public:
    /// `vector`: flood a packed volume with the vector code, when the processor has it.
    Flooding(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Box const& box,
             bool vector = false)
        : m_source(source.pointer()), m_labels(labels.pointer()), m_channels(std::size_t(source.channels())) {
        m_image = Grid{source.width(), source.height(), source.slices(), box};
        m_volume = source.slices() > 1;
        if constexpr (kPacked) {
            Eigen::Vector3i const size = box.upper - box.lower + Eigen::Vector3i::Ones();
            m_work = Grid{size.x(), size.y(), size.z(),
                          Box{Eigen::Vector3i::Zero(), size - Eigen::Vector3i::Ones()}};
            m_vector = vector && vectorKernelAvailable();
        } else {
            m_work = m_image;
        }
        int const slice = m_work.width * m_work.height;
        m_voxelLimit = std::uint32_t(std::int64_t(m_work.width) * m_work.height * m_work.slices);
        m_neighbours = {-1, 1, -m_work.width, m_work.width, -slice, slice};
        m_neighbourCount = m_volume ? 6 : 4;
    }

    bool run(Progress* progress) {
        pack();
        drawBorder();
        queueSeedNeighbours();
        Progress::Task task(progress, 105, "Computing...");
        if (!flood(progress, task)) {
            unpack();
            task.end();
            return false;
        }
        task.setCurrentStep(100);
        if (task.wasCanceled()) {
            unpack();
            return false;
        }
        closeLinesAndBorder();
        return true;
    }

private:
    unsigned char label(std::int32_t p) const {
        if constexpr (kPacked)
            return static_cast<unsigned char>(m_data[std::size_t(p)]);
        else
            return m_labels[p];
    }
    void setLabel(std::int32_t p, unsigned char value) {
        if constexpr (kPacked)
            m_data[std::size_t(p)] = std::uint16_t((m_data[std::size_t(p)] & 0xFF00u) | value);
        else
            m_labels[p] = value;
    }

    /// Largest absolute channel difference between two voxels of the images, 0..255.
    int imageWeight(std::int32_t p, std::int32_t q) const {
        if constexpr (FixedChannels == 1) {
            return std::abs(int(m_source[p]) - int(m_source[q]));
        } else {
            unsigned char const* a = m_source + std::size_t(p) * m_channels;
            unsigned char const* b = m_source + std::size_t(q) * m_channels;
            int w = 0;
            for (std::size_t c = 0; c < m_channels; ++c) w = std::max(w, std::abs(int(a[c]) - int(b[c])));
            return w;
        }
    }
    /// The same for two voxels of the working grid.
    int weight(std::int32_t p, std::int32_t q) const {
        if constexpr (kPacked)
            return std::abs(int(m_data[std::size_t(p)] >> 8) - int(m_data[std::size_t(q)] >> 8));
        else
            return imageWeight(p, q);
    }

    /// Copies the box into the packed grid. Every voxel there is either on the border, which is drawn
    /// next, or inside, where 254 and 255 count as unlabelled: both are cleared to 0 on the way. Notes
    /// which rows hold a seed label, so that the scan for voxels next to seeds can pass over the others.
    void pack() {
        if constexpr (kPacked) {
            Box const& b = m_image.box;
            std::size_t const voxels = std::size_t(m_voxelLimit);
            // Left unfilled but for the guards: every entry of the box is written here.
            m_packed = allocateLarge<std::uint16_t>(voxels + 2 * kGuard);
            std::fill_n(m_packed.get(), kGuard, std::uint16_t(kBarrier));
            std::fill_n(m_packed.get() + kGuard + voxels, kGuard, std::uint16_t(kBarrier));
            m_data = m_packed.get() + kGuard;
            m_seededRows.assign(std::size_t(m_work.height) * std::size_t(m_work.slices), 0);
            for (int z = b.z0(); z < b.zEnd(); ++z)
                for (int y = b.y0(); y < b.yEnd(); ++y) {
                    std::int32_t const from = m_image.index(b.x0(), y, z);
                    std::uint16_t* to = m_data + m_work.index(0, y - b.y0(), z - b.z0());
                    unsigned seeded = 0;
                    for (int x = 0; x < m_work.width; ++x) {
                        unsigned const value = m_labels[from + x];
                        seeded |= unsigned(isSeed(static_cast<unsigned char>(value)));
                        to[x] = std::uint16_t((value >= kQueued ? 0u : value) |
                                              (unsigned(m_source[from + x]) << 8));
                    }
                    m_seededRows[std::size_t(z - b.z0()) * std::size_t(m_work.height) +
                                 std::size_t(y - b.y0())] = static_cast<unsigned char>(seeded);
                }
        }
    }
    void unpack() {
        if constexpr (kPacked) {
            Box const& b = m_image.box;
            for (int z = b.z0(); z < b.zEnd(); ++z)
                for (int y = b.y0(); y < b.yEnd(); ++y) {
                    std::uint16_t const* from = m_data + m_work.index(0, y - b.y0(), z - b.z0());
                    unsigned char* to = m_labels + m_image.index(b.x0(), y, z);
                    for (int x = 0; x < m_work.width; ++x) to[x] = static_cast<unsigned char>(from[x]);
                }
        }
    }

    void push(std::int32_t voxel, int priority) {
        m_queue.push(priority, voxel);
        ++m_insertions;
    }

    /// The rows and columns of the box's outline in every slice, and for volumes its first and last
    /// slices, become barriers; seeds lying there are overwritten.
    void drawBorder() {
        Box const& b = m_work.box;
        for (int z = b.z0(); z < b.zEnd(); ++z) {
            bool const capSlice = m_volume && (z == b.z0() || z == b.zEnd() - 1);
            for (int y = b.y0(); y < b.yEnd(); ++y) {
                bool const wholeRow = capSlice || y == b.y0() || y == b.yEnd() - 1;
                for (int x = b.x0(); x < b.xEnd(); x = (wholeRow || x == b.xEnd() - 1) ? x + 1 : b.xEnd() - 1)
                    setLabel(m_work.index(x, y, z), kBarrier);
            }
        }
    }

    /// Queues every unlabelled interior voxel that touches a seed, with its smallest edge weight to a
    /// seeded face neighbour. Values 254 and 255 found inside count as unlabelled.
    void queueSeedNeighbours() {
        Box const& b = m_work.box;
        // Only a row that holds a seed label, or whose face-neighbouring rows do, can queue a voxel;
        // in most boxes nearly every row is far from all seeds and only has its 254 and 255 cleared
        // (the packed grid had them cleared while it was filled, and knows its seeded rows).
        int const rows = b.yEnd() - b.y0();
        int const columns = b.xEnd() - b.x0();
        std::vector<unsigned char> scanned;
        if constexpr (!kPacked) {
            scanned.resize(std::size_t(rows) * std::size_t(b.zEnd() - b.z0()));
            for (int z = b.z0(); z < b.zEnd(); ++z)
                for (int y = b.y0(); y < b.yEnd(); ++y) {
                    std::int32_t const first = m_work.index(b.x0(), y, z);
                    unsigned any = 0;
                    for (int x = 0; x < columns; ++x) any |= unsigned(isSeed(label(first + x)));
                    scanned[std::size_t(z - b.z0()) * std::size_t(rows) + std::size_t(y - b.y0())] = any != 0;
                }
        }
        std::vector<unsigned char> const& seeded = kPacked ? m_seededRows : scanned;
        auto rowSeeded = [&](int y, int z) {
            return seeded[std::size_t(z - b.z0()) * std::size_t(rows) + std::size_t(y - b.y0())] != 0;
        };

        int const zFirst = m_volume ? b.z0() + 1 : 0;
        int const zLast = m_volume ? b.zEnd() - 2 : 0;
        for (int z = zFirst; z <= zLast; ++z)
            for (int y = b.y0() + 1; y <= b.yEnd() - 2; ++y) {
                bool const nearSeed = rowSeeded(y, z) || rowSeeded(y - 1, z) || rowSeeded(y + 1, z) ||
                                      (m_volume && (rowSeeded(y, z - 1) || rowSeeded(y, z + 1)));
                std::int32_t const first = m_work.index(b.x0() + 1, y, z);
                std::int32_t const end = m_work.index(b.xEnd() - 1, y, z);
                if (!nearSeed) {
                    if (kPacked) continue;
                    for (std::int32_t p = first; p < end; ++p) {
                        unsigned char const value = label(p);
                        setLabel(p, value >= kQueued ? 0 : value);
                    }
                    continue;
                }
                for (std::int32_t p = first; p < end; ++p) {
                    if (isSeed(label(p))) continue;
                    setLabel(p, 0);
                    int best = kLevels;
                    for (int k = 0; k < m_neighbourCount; ++k) {
                        std::int32_t const q = p + m_neighbours[std::size_t(k)];
                        if (isSeed(label(q))) best = std::min(best, weight(p, q));
                    }
                    if (best < kLevels) {
                        push(p, best);
                        setLabel(p, kQueued);
                    }
                }
            }
    }

    /// The lowest non-empty level from `level` on (levels below it are empty), or -1.
    int nextLevel(int level) const {
        for (; level < kLevels; ++level)
            if (!m_queue.empty(level)) return level;
        return -1;
    }

    /// Removes voxels lowest level first, oldest first within a level; false when cancelled.
    bool flood(Progress* progress, Progress::Task& task) {
        if constexpr (kPacked) {
#if KALVENOR_WATERSHED_VECTOR
            if (m_vector) return floodPackedVector(progress, task);
#endif
            return floodPacked(progress, task);
        } else {
            return floodImages(progress, task);
        }
    }

    /// The flooding on the images themselves.
    bool floodImages(Progress* progress, Progress::Task& task) {
        int level = 0;
        ProgressPoll poll(progress, task);
        for (;;) {
            if (m_queue.empty(level)) {
                level = nextLevel(level);
                if (level < 0) return true;
            }
            if (poll.cancelled(m_insertions)) return false;
            if (m_volume) prefetchNeighbourhood(m_queue.peek(level, m_voxelLimit));
            std::int32_t const p = m_queue.pop(level);
            unsigned char const decided = labelFromNeighbours(p);
            setLabel(p, decided);
            if (decided == kBarrier) continue;
            for (int k = 0; k < m_neighbourCount; ++k) {
                std::int32_t const q = p + m_neighbours[std::size_t(k)];
                if (label(q) != 0) continue;
                int const w = weight(p, q);
                push(q, w);
                setLabel(q, kQueued);
                level = std::min(level, w);
            }
        }
    }

    /// The flooding of a packed volume, with the same order and choices as `flood`: each neighbour is
    /// read once, for the label decision and for the expansion, and the decision and the marking of the
    /// free neighbours take no branch on a neighbour's value, which the processor could not predict.
    bool floodPacked(Progress* progress, Progress::Task& task) {
        std::uint16_t* const data = m_data;
        std::ptrdiff_t const offsets[6] = {m_neighbours[0], m_neighbours[1], m_neighbours[2],
                                           m_neighbours[3], m_neighbours[4], m_neighbours[5]};
        int level = 0;
        ProgressPoll poll(progress, task);
        // Counted here rather than in the member, which the compiler would update in memory.
        std::uint64_t insertions = m_insertions;
        for (;;) {
            if (m_queue.empty(level)) {
                level = nextLevel(level);
                if (level < 0) break;
            }
            if (poll.cancelled(insertions)) return false;
            prefetchNeighbourhood(m_queue.peek(level, m_voxelLimit));
            std::int32_t const p = m_queue.pop(level);
            std::uint16_t* const centre = data + p;
            std::uint32_t around[6];
            for (int k = 0; k < 6; ++k) around[k] = centre[offsets[k]];

            // Seed labels 1..253 shifted to 0..252, the other values to 253..255: the seed labels
            // around agree when their smallest equals their largest.
            std::uint32_t lowest = 255, highest = 0;
            for (std::uint32_t const value : around) {
                std::uint32_t const shifted = (value - 1) & 0xFFu;
                lowest = std::min(lowest, shifted);
                highest = std::max(highest, shifted < 253 ? shifted : 0u);
            }
            std::uint32_t const own = *centre & 0xFF00u;
            if (lowest != highest) {
                *centre = std::uint16_t(own | kBarrier);
                continue;
            }
            *centre = std::uint16_t(own | (lowest + 1));

            unsigned mask = 0;
            int weights[6];
            int lightest = kLevels, heaviest = -1;
            for (int k = 0; k < 6; ++k) {
                bool const free = (around[k] & 0xFFu) == 0;
                weights[k] = std::abs(int(own >> 8) - int(around[k] >> 8));
                mask |= unsigned(free) << k;
                lightest = std::min(lightest, free ? weights[k] : kLevels);
                heaviest = std::max(heaviest, free ? weights[k] : -1);
                insertions += free;
                centre[offsets[k]] = std::uint16_t(around[k] | (free ? kQueued : 0));
            }
            if (mask == 0) continue;
            // Taken at the few steps that lower the level: as a predicted branch, it keeps the next
            // removal from waiting for the weights computed here.
            if (lightest < level) level = lightest;
            if (lightest == heaviest) {
                m_queue.pushMasked<6>(lightest, p, offsets, mask);
            } else {
                for (int k = 0; k < 6; ++k)
                    if (mask & (1u << k)) m_queue.push(weights[k], std::int32_t(p + offsets[k]));
            }
        }
        m_insertions = insertions;
        return true;
    }

#if KALVENOR_WATERSHED_VECTOR
    /// The flooding of a packed volume in vector code, with the same order, choices, counts and
    /// progress steps as `floodPacked`. The six neighbours of a removed voxel are looked at together
    /// in one vector, in the lanes 0, 1, 2, 4, 5, 6 (x - 1, x + 1, y - 1, y + 1, z - 1, z + 1: lane
    /// order is queue order); lanes 3 and 7 hold the barrier, which is neither a seed label nor free. The
    /// free neighbours are appended by weight in at most two groups (the lightest, then the next), each with
    /// one vector store; a third weight is rare and appended one by one. The read position of the current
    /// level lives in variables.
    KALVENOR_WATERSHED_AVX2 bool floodPackedVector(Progress* progress, Progress::Task& task) {
        using Bucket = BucketQueue::Bucket;
        std::uint16_t* const data = m_data;
        std::ptrdiff_t const row = m_work.width;
        std::ptrdiff_t const slice = std::ptrdiff_t(m_work.width) * m_work.height;
        std::ptrdiff_t const laneOffsets[8] = {-1, 1, -row, 0, row, -slice, slice, 0};
        __m256i const offsets = _mm256_setr_epi32(-1, 1, int(-row), 0, int(row), int(-slice), int(slice), 0);
        FloodConstants const& constants = opaque(kFloodConstants);
        __m128i const lowByte = _mm_load_si128(reinterpret_cast<__m128i const*>(constants.lowByte));
        __m128i const one = _mm_load_si128(reinterpret_cast<__m128i const*>(constants.one));
        __m128i const zero = _mm_setzero_si128();
        __m128i const lastSeed = _mm_load_si128(reinterpret_cast<__m128i const*>(constants.lastSeed));
        __m128i const queuedMark = _mm_load_si128(reinterpret_cast<__m128i const*>(constants.queued));
        __m128i const noWeight = _mm_load_si128(reinterpret_cast<__m128i const*>(constants.nowhere));
        // Look-ahead addresses are plain numbers: a voxel near the volume's ends has neighbours
        // outside the array, and a prefetch does not fault.
        std::uintptr_t const base = reinterpret_cast<std::uintptr_t>(data);
        std::uintptr_t const rowBytes = std::uintptr_t(row) * sizeof(std::uint16_t);
        std::uintptr_t const sliceBytes = std::uintptr_t(slice) * sizeof(std::uint16_t);

        int level = 0;
        ProgressPoll poll(progress, task);
        std::uint64_t insertions = m_insertions;
        Bucket* current = &m_queue.bucket(level);
        std::int32_t* read = current->read;
        std::int32_t* readEnd = current->readEnd;
        auto switchTo = [&](int next) {
            current->read = read;
            current->readEnd = readEnd;
            level = next;
            current = &m_queue.bucket(level);
            read = current->read;
            readEnd = current->readEnd;
        };
        bool cancelled = false;
        for (;;) {
            if (read == current->write) {
                current->read = read;
                int const next = nextLevel(level);
                if (next < 0) break;
                switchTo(next);
            }
            if (poll.cancelled(insertions)) {
                cancelled = true;
                break;
            }
            {
                // The neighbourhood of the voxel removed a little later (entries in a block are always
                // voxel indices of this grid, stale ones included), and around it the rows and slices
                // two steps away and the four diagonal rows: they hold the neighbourhoods of the
                // voxels it queues at its own level, which are removed right after it, and where the
                // flooding enters new ground nothing else would have brought them into the cache.
                std::uintptr_t const ahead =
                    base + std::uintptr_t(std::uint32_t(read[BucketQueue::kAhead])) * sizeof(std::uint16_t);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - rowBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + rowBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - 2 * rowBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + 2 * rowBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - 2 * sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + 2 * sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - rowBytes - sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + rowBytes - sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead - rowBytes + sliceBytes), 1);
                __builtin_prefetch(reinterpret_cast<void const*>(ahead + rowBytes + sliceBytes), 1);
            }
            std::int32_t const p = *read++;
            if (__builtin_expect(read == readEnd, 0)) {
                // The writer moved on to a new block when this one filled, so there is a next block.
                read = m_queue.nextBlock(readEnd);
                readEnd = read + BucketQueue::kEntries;
            }

            // Two short chains of inserts rather than one long one: the level decisions wait for them.
            std::uint16_t* const centre = data + p;
            __m128i const along = _mm_insert_epi16(
                _mm_insert_epi16(_mm_insert_epi16(lowByte, centre[-1], 0), centre[1], 1), centre[-row], 2);
            __m128i const across = _mm_insert_epi16(
                _mm_insert_epi16(_mm_insert_epi16(lowByte, centre[row], 0), centre[-slice], 1), centre[slice],
                2);
            __m128i const around = _mm_unpacklo_epi64(along, across);
            unsigned const own = *centre & 0xFF00u;
            __m128i const labels = _mm_and_si128(around, lowByte);

            // Seed labels shifted to 0..252, the other values to 253..255. The smallest is a seed
            // label, since a removed voxel has the seeded neighbour that queued it; the seed labels
            // agree when every lane holds it or no seed label.
            __m128i const shifted = _mm_and_si128(_mm_sub_epi16(labels, one), lowByte);
            __m128i const lowest = _mm_minpos_epu16(shifted);
            __m128i const agree = _mm_or_si128(_mm_cmpeq_epi16(shifted, _mm_broadcastw_epi16(lowest)),
                                               _mm_cmpgt_epi16(shifted, lastSeed));
            if (__builtin_expect(_mm_movemask_epi8(agree) != 0xFFFF, 0)) {
                *centre = std::uint16_t(own | kBarrier);
                continue;
            }
            *centre = std::uint16_t(own | ((unsigned(_mm_cvtsi128_si32(lowest)) & 0xFFu) + 1));

            __m128i const freeLanes = _mm_cmpeq_epi16(labels, zero);
            unsigned const mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(freeLanes, zero)));
            // Nearly half of all removals find no free neighbour: this branch is cheaper than the work.
            if (mask == 0) continue;
            __m128i const marked = _mm_or_si128(around, _mm_and_si128(freeLanes, queuedMark));
            centre[-1] = std::uint16_t(_mm_extract_epi16(marked, 0));
            centre[1] = std::uint16_t(_mm_extract_epi16(marked, 1));
            centre[-row] = std::uint16_t(_mm_extract_epi16(marked, 2));
            centre[row] = std::uint16_t(_mm_extract_epi16(marked, 4));
            centre[-slice] = std::uint16_t(_mm_extract_epi16(marked, 5));
            centre[slice] = std::uint16_t(_mm_extract_epi16(marked, 6));
            insertions += unsigned(__builtin_popcount(mask));

            __m128i const weights =
                _mm_abs_epi16(_mm_sub_epi16(_mm_srli_epi16(around, 8), _mm_set1_epi16(short(own >> 8))));
            __m128i const light = _mm_blendv_epi8(noWeight, weights, freeLanes);
            __m128i const lightest = _mm_minpos_epu16(light);
            __m128i const lightLanes = _mm_cmpeq_epi16(light, _mm_broadcastw_epi16(lightest));
            __m128i const second = _mm_blendv_epi8(light, noWeight, lightLanes);
            __m128i const secondLightest = _mm_minpos_epu16(second);
            __m128i const secondLanes = _mm_cmpeq_epi16(second, _mm_broadcastw_epi16(secondLightest));
            unsigned const lightMask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(lightLanes, zero))) & mask;
            unsigned const secondMask =
                unsigned(_mm_movemask_epi8(_mm_packs_epi16(secondLanes, zero))) & mask & ~lightMask;
            int const lightWeight = _mm_cvtsi128_si32(lightest) & 0xFFFF;
            int const secondWeight = _mm_cvtsi128_si32(secondLightest) & 0xFFFF;  // kNowhere: none

            __m256i const entries = _mm256_add_epi32(_mm256_set1_epi32(p), offsets);
            m_queue.pushLanes(lightWeight, entries, lightMask);
            m_queue.pushLanes(secondWeight, entries, secondMask);
            if (unsigned const rest = mask & ~(lightMask | secondMask); __builtin_expect(rest != 0, 0)) {
                alignas(16) std::uint16_t restWeights[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(restWeights), weights);
                for (int lane = 0; lane < 8; ++lane)
                    if (rest & (1u << lane))
                        m_queue.push(restWeights[lane], std::int32_t(p + laneOffsets[lane]));
            }
            if (__builtin_expect(lightWeight < level, 0)) switchTo(lightWeight);
        }
        current->read = read;
        current->readEnd = readEnd;
        m_insertions = insertions;
        return !cancelled;
    }
#endif

    /// Asks the processor to load what the neighbours of a voxel that will be removed soon hold: in
    /// volumes they lie rows and slices apart, and waiting for each of them would dominate the flooding.
    /// The voxel may lie near the volume's ends, so a neighbour's address can fall outside the arrays:
    /// it is computed as a plain number (a prefetch never faults; pointer arithmetic there would be
    /// undefined).
    void prefetchNeighbourhood(std::int32_t p) const {
        auto const fetch = [](void const* base, std::int64_t byteOffset, auto write) {
            __builtin_prefetch(reinterpret_cast<void const*>(reinterpret_cast<std::uintptr_t>(base) +
                                                             std::uintptr_t(byteOffset)),
                               decltype(write)::value);
        };
        for (int k = 1; k < m_neighbourCount; ++k) {  // x - 1 shares its cache line with x + 1
            std::int64_t const q = std::int64_t(p) + m_neighbours[std::size_t(k)];
            if constexpr (kPacked) {
                fetch(m_data, q * std::int64_t(sizeof(std::uint16_t)), std::true_type());
            } else {
                fetch(m_labels, q, std::true_type());
                fetch(m_source, q * std::int64_t(m_channels), std::false_type());
            }
        }
    }

    /// The common seed label of the face neighbours, or 255 where two labels meet.
    unsigned char labelFromNeighbours(std::int32_t p) const {
        CommonSeed common;
        for (int k = 0; k < m_neighbourCount; ++k)
            if (!common.add(label(p + m_neighbours[std::size_t(k)]))) return kBarrier;
        // A queued voxel always has the labelled neighbour that queued it, since seed labels never change.
        return common.label();
    }

    /// Every voxel of the box that holds no seed label (lines, border, unreachable voxels) takes the
    /// label of the first labelled voxel with the smallest weight in its 3x3x3 block within the box, or
    /// 0. All choices read the flooded values; they are written only afterwards, into lists first, or,
    /// for a packed volume, whose choices read the packed copy, straight into the label image.
    void closeLinesAndBorder() {
#if KALVENOR_WATERSHED_VECTOR
        if (m_vector) return closePackedVector();
#endif
        unpack();
        closePlain();
    }

#if KALVENOR_WATERSHED_VECTOR
    /// The closing pass of a packed grid in vector code, with the choices of `closePlain`; it also
    /// copies every label back. Rows are copied and searched for voxels without a seed label sixteen
    /// voxels at a time; each such voxel then looks at its block with `closeVoxelVector`.
    KALVENOR_WATERSHED_AVX2 void closePackedVector() {
        Box const& b = m_work.box;
        Eigen::Vector3i const corner = m_image.box.lower;
        int const width = b.xEnd();
        // Rows of the block outside the box read this row of barriers instead.
        std::vector<std::uint16_t> const outside(std::size_t(width) + 4, std::uint16_t(kBarrier));

        std::int64_t const boxVoxels = std::int64_t(m_voxelLimit);
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(boxVoxels))
        for (int z = b.z0(); z < b.zEnd(); ++z) {
            __m256i const lowByte = _mm256_set1_epi16(0xFF);
            __m256i const one = _mm256_set1_epi16(1);
            __m256i const lastSeed = _mm256_set1_epi16(kQueued - 2);
            for (int y = b.y0(); y < b.yEnd(); ++y) {
                std::uint16_t const* const packedRow = m_data + m_work.index(0, y, z);
                unsigned char* const out =
                    m_labels + m_image.index(corner.x(), corner.y() + y, corner.z() + z);
                // The nine rows of the block, each from its voxel x - 1 on; a tenth for the last pair.
                std::uint16_t const* blockRows[10];
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy) {
                        bool const within =
                            z + dz >= b.z0() && z + dz < b.zEnd() && y + dy >= b.y0() && y + dy < b.yEnd();
                        blockRows[(dz + 1) * 3 + dy + 1] =
                            (within ? m_data + m_work.index(0, y + dy, z + dz) : outside.data() + 1) - 1;
                    }
                blockRows[9] = outside.data();

                int x = 0;
                for (; x + 16 <= width; x += 16) {
                    __m256i const labels = _mm256_and_si256(
                        _mm256_loadu_si256(reinterpret_cast<__m256i const*>(packedRow + x)), lowByte);
                    __m256i const unlabelled = _mm256_cmpgt_epi16(
                        _mm256_and_si256(_mm256_sub_epi16(labels, one), lowByte), lastSeed);
                    // The bytes of both halves, then the two halves' low quarters side by side.
                    __m256i const bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(labels, labels),
                                                                   _MM_SHUFFLE(3, 1, 2, 0));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
                    // Two mask bits per voxel: the even ones name the voxels.
                    unsigned const voxelBits = 0x55555555u;
                    for (unsigned open = unsigned(_mm256_movemask_epi8(unlabelled)) & voxelBits; open != 0;
                         open &= open - 1) {
                        int const at = x + __builtin_ctz(open) / 2;
                        out[at] = closeVoxelVector(blockRows, at, packedRow[at]);
                    }
                }
                for (; x < width; ++x) {
                    auto const value = static_cast<unsigned char>(packedRow[x]);
                    out[x] = isSeed(value) ? value : closeVoxelVector(blockRows, x, packedRow[x]);
                }
            }
        }
    }

    /// The label a voxel without a seed label takes from its block: the 27 voxels are looked at in
    /// five vectors, each holding two rows of the block (x - 1, x, x + 1 and one voxel more, which
    /// never counts). A voxel of the block counts when it holds a seed label; its key is
    /// weight * 32 + its place in z, y, x order, so that the smallest key names the first voxel of the
    /// smallest weight. A block reaching past either end of its row needs no clipping: there it reads
    /// the border column of the next or the previous row, or a guard, all barriers once the flooding
    /// is over; rows outside the box read a row of barriers.
    KALVENOR_WATERSHED_AVX2 static unsigned char closeVoxelVector(std::uint16_t const* const blockRows[10],
                                                                  int x, std::uint16_t voxel) {
        __m128i const lowByte = _mm_set1_epi16(0xFF);
        __m128i const one = _mm_set1_epi16(1);
        __m128i const lastSeed = _mm_set1_epi16(kQueued - 2);
        __m128i const own = _mm_set1_epi16(short(voxel >> 8));
        __m128i best = _mm_set1_epi16(-1);
        for (int pair = 0; pair < 5; ++pair) {
            __m128i const low = _mm_loadl_epi64(reinterpret_cast<__m128i const*>(blockRows[2 * pair] + x));
            __m128i const block = _mm_castpd_si128(_mm_loadh_pd(
                _mm_castsi128_pd(low), reinterpret_cast<double const*>(blockRows[2 * pair + 1] + x)));
            __m128i const shifted = _mm_and_si128(_mm_sub_epi16(_mm_and_si128(block, lowByte), one), lowByte);
            __m128i const counts =
                _mm_andnot_si128(_mm_cmpgt_epi16(shifted, lastSeed),
                                 _mm_load_si128(reinterpret_cast<__m128i const*>(kBlockLanes.inBlock[pair])));
            __m128i const weight = _mm_abs_epi16(_mm_sub_epi16(_mm_srli_epi16(block, 8), own));
            __m128i const key =
                _mm_or_si128(_mm_slli_epi16(weight, 5),
                             _mm_load_si128(reinterpret_cast<__m128i const*>(kBlockLanes.places[pair])));
            best = _mm_min_epu16(best, _mm_or_si128(key, _mm_cmpeq_epi16(counts, _mm_setzero_si128())));
        }
        unsigned const found = unsigned(_mm_cvtsi128_si32(_mm_minpos_epu16(best))) & 0xFFFFu;
        if (found == 0xFFFFu) return 0;
        unsigned const place = found & 31u;
        return static_cast<unsigned char>(blockRows[place / 3][x + int(place % 3)]);
    }
#endif

    /// The closing pass voxel by voxel, after the labels of a packed grid were copied back.
    void closePlain() {
        Box const& b = m_work.box;
        Eigen::Vector3i const corner = m_image.box.lower;
        using Change = std::pair<std::int32_t, unsigned char>;
        std::int64_t const boxVoxels =
            std::int64_t(b.upper.x() - b.x0() + 1) * (b.upper.y() - b.y0() + 1) * (b.upper.z() - b.z0() + 1);
        int const team = Threading::ParallelTeam::size(boxVoxels);
        std::vector<std::vector<Change>> changes(kPacked ? 0 : std::size_t(team));

        Threading::RegionFailure failure;
#pragma omp parallel for schedule(static) num_threads(team)
        for (int z = b.z0(); z < b.zEnd(); ++z) {
            failure.run([&] {
                std::vector<Change>* const list =
                    kPacked ? nullptr : &changes[std::size_t(omp_get_thread_num())];
                int const zFrom = std::max(z - 1, b.z0()), zTo = std::min(z + 1, b.zEnd() - 1);
                for (int y = b.y0(); y < b.yEnd(); ++y) {
                    int const yFrom = std::max(y - 1, b.y0()), yTo = std::min(y + 1, b.yEnd() - 1);
                    auto close = [&](int x) {
                        std::int32_t const p = m_work.index(x, y, z);
                        if (isSeed(label(p))) return;
                        int const xFrom = std::max(x - 1, b.x0()), xTo = std::min(x + 1, b.xEnd() - 1);
                        int best = kLevels;
                        unsigned char bestLabel = 0;
                        for (int nz = zFrom; nz <= zTo; ++nz)
                            for (int ny = yFrom; ny <= yTo; ++ny)
                                for (int nx = xFrom; nx <= xTo; ++nx) {
                                    std::int32_t const n = m_work.index(nx, ny, nz);
                                    unsigned char const value = label(n);
                                    if (!isSeed(value)) continue;
                                    int const w = weight(p, n);
                                    if (w < best) {
                                        best = w;
                                        bestLabel = value;
                                    }
                                }
                        if constexpr (kPacked)
                            m_labels[m_image.index(corner.x() + x, corner.y() + y, corner.z() + z)] =
                                bestLabel;
                        else
                            list->emplace_back(p, bestLabel);
                    };
                    // After a flooding nearly every voxel holds a label: the inside of a row is looked at
                    // voxel by voxel only when a pass over all of it finds one without.
                    close(b.x0());
                    if (b.xEnd() - 1 == b.x0()) continue;
                    std::int32_t const row = m_work.index(0, y, z);
                    unsigned unlabelled = 0;
                    for (int x = b.x0() + 1; x < b.xEnd() - 1; ++x)
                        unlabelled |= unsigned(!isSeed(label(row + x)));
                    if (unlabelled)
                        for (int x = b.x0() + 1; x < b.xEnd() - 1; ++x) close(x);
                    close(b.xEnd() - 1);
                }
            });
        }
        failure.rethrow();

        // Different lists name different voxels, so they are written without locks.
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(boxVoxels))
        for (std::size_t i = 0; i < changes.size(); ++i)
            for (Change const& change : changes[i]) m_labels[change.first] = change.second;
    }

    unsigned char const* const m_source;
    unsigned char* const m_labels;
    std::size_t const m_channels;
    Grid m_image;  ///< the images and the box
    Grid m_work;   ///< where the flooding runs: the images, or the packed copy of the box
    bool m_volume = false;
    /// The packed grid: label in the low byte, source value in the high byte; `kGuard` barrier entries
    /// before and after it let vector loads of a row's ends stay inside the allocation.
    LargeArray<std::uint16_t> m_packed;
    std::uint16_t* m_data = nullptr;  ///< its first voxel
    static constexpr std::size_t kGuard = 8;
    std::vector<unsigned char> m_seededRows;  ///< packed grid: per row (y, z), whether it holds a seed
    bool m_vector = false;                    ///< flood and close the packed grid with vector code
    std::array<std::int32_t, 6> m_neighbours{};
    int m_neighbourCount = 4;

    BucketQueue m_queue;
    std::uint32_t m_voxelLimit = 1;  ///< voxels of the working grid
    std::uint64_t m_insertions = 0;
};

}  // namespace

template <typename T>
std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<T> const& image,
                                                                           double window, double level) {
    ImageDescriptor descriptor(UnsignedByte, image.dimensions(), image.channels());
    descriptor.setSpacing(image.spacing(), image.isMetric());
    auto output = std::make_unique<TypedImage<unsigned char>>(descriptor);

    double const scale = image.scale();
    double const shift = image.shift();
    double const lower = level - 0.5 * window;
    double const inverseWindow = 1.0 / window;  // a window of 0 gives +-inf, or NaN right at the level
    T const* input = image.pointer();
    unsigned char* bytes = output->pointer();
    std::int64_t const count = std::int64_t(image.elementCount());
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(count))
    for (std::int64_t i = 0; i < count; ++i) {
        double const intensity = double(input[i]) / scale - shift;
        bytes[i] = bake((intensity - lower) * inverseWindow);
    }
    return output;
}

template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<char> const&,
                                                                                    double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(
    TypedImage<unsigned char> const&, double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<short> const&,
                                                                                    double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(
    TypedImage<unsigned short> const&, double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<int> const&,
                                                                                    double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(
    TypedImage<unsigned int> const&, double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<float> const&,
                                                                                    double, double);
template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<double> const&,
                                                                                    double, double);

std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevel(MemImage const& image, double window,
                                                                      double level) {
    // Only the eight codes with a memory type of their own; half float is not one of them.
    if (std::find(kPixelTypes.begin(), kPixelTypes.end(), image.typeId()) == kPixelTypes.end())
        return nullptr;
    std::unique_ptr<TypedImage<unsigned char>> result;
    dispatchPixelType(image.typeId(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (auto const* typed = dynamic_cast<TypedImage<T> const*>(&image))
            result = quantizeAndBakeWindowLevelTyped(*typed, window, level);
    });
    return result;
}

bool seedsValid(TypedImage<unsigned char> const& seeds) {
    unsigned char const* values = seeds.pointer();
    CommonSeed common;
    for (std::uint64_t i = 0; i < seeds.elementCount(); ++i)
        if (!common.add(values[i])) return true;
    return false;
}

int allocWSNodes(std::vector<WSNode>& nodes) {
    std::int64_t const size = std::int64_t(nodes.size());
    std::int64_t grown = 3 * size > 257 ? 3 * size / 2 : 128;
    grown = std::min<std::int64_t>(grown, std::numeric_limits<std::int32_t>::max());
    if (grown <= size) throw std::length_error("The watershed queue cannot hold more than 2^31 - 1 nodes");
    nodes.resize(std::size_t(grown), WSNode{0, 0});
    std::int32_t const first = size == 0 ? 1 : std::int32_t(size);
    if (size == 0) nodes[0].next = 0;
    for (std::int32_t i = first; i < std::int32_t(grown) - 1; ++i) nodes[std::size_t(i)].next = i + 1;
    nodes[std::size_t(grown) - 1].next = 0;
    return first;
}

MemoryBudget::Need memoryNeed(Eigen::Vector3i const& size, int channels) {
    std::int64_t const voxels = std::int64_t(size.x()) * size.y() * size.z();
    std::int64_t const rows = std::int64_t(size.y()) * size.z();
    MemoryBudget::Need need;
    need.add({voxels}, sizeof(std::int32_t)).add({2 << 20}, 1);
    if (channels == 1 && size.z() > 1)
        need.add({voxels + 16}, sizeof(std::uint16_t)).add({rows}, 1);
    else
        need.add({rows}, 1).add({voxels / 4 + 1}, sizeof(std::pair<std::int32_t, unsigned char>));
    return need;
}

bool vectorKernelAvailable() {
#if KALVENOR_WATERSHED_VECTOR
    static bool const available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return available;
#else
    return false;
#endif
}

bool run(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Progress* progress,
         Eigen::Vector3i roiMin, Eigen::Vector3i roiMax) {
    return run(source, labels, progress, roiMin, roiMax, Kernel::Automatic);
}

bool run(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Progress* progress,
         Eigen::Vector3i roiMin, Eigen::Vector3i roiMax, Kernel kernel) {
    if (labels.dimensions() != source.dimensions() || labels.channels() != 1) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "The label image (" + labels.descriptor().describe() + ") does not fit the source (" +
                         source.descriptor().describe() + "); nothing flooded");
        return false;
    }
    std::uint64_t const voxels = source.descriptor().pixelCount();
    if (voxels > std::uint64_t(std::numeric_limits<std::int32_t>::max())) {
        KALVENOR_LOG(
            Log::Error, kCategory,
            "Images of more than 2^31 - 1 voxels cannot be flooded (" + std::to_string(voxels) + ")");
        return false;
    }
    Box box;
    if (voxels == 0 || !resolveBox(source.dimensions(), roiMin, roiMax, box)) return true;
    if (source.channels() > 1) return Flooding<0, false>(source, labels, box).run(progress);
    if (source.slices() > 1)
        return Flooding<1, true>(source, labels, box, kernel == Kernel::Automatic).run(progress);
    return Flooding<1, false>(source, labels, box).run(progress);
}

}  // namespace Kalvenor::Watershed
