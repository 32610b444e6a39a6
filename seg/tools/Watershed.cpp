#include "seg/tools/Watershed.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/image/PixelType.h"

namespace Kalvenor::Watershed {

namespace {

constexpr char const* kCategory = "Watershed";

constexpr unsigned char kQueued = 254;
constexpr unsigned char kBarrier = 255;
constexpr int kLevels = 256;
/// Progress and cancellation are looked at before every this many removals.
constexpr int kCheckInterval = 1000;
/// Below this many elements a parallel region costs more than it saves.
constexpr std::int64_t kParallelMinimum = 1 << 16;

inline bool isSeed(unsigned char value) {
    return value >= 1 && value <= 253;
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

/// One flooding over a source of `FixedChannels` channels (0: the image's own count, read at run time).
template <int FixedChannels>
class Flooding {
public:
    Flooding(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Box const& box)
        : m_source(source.pointer()),
          m_labels(labels.pointer()),
          m_channels(std::size_t(source.channels())),
          m_width(source.width()),
          m_height(source.height()),
          m_slices(source.slices()),
          m_box(box) {
        int const slice = m_width * m_height;
        m_neighbours = {-1, 1, -m_width, m_width, -slice, slice};
        m_neighbourCount = m_slices > 1 ? 6 : 4;
        m_head.fill(0);
        m_tail.fill(0);
    }

    bool run(Progress* progress) {
        drawBorder();
        queueSeedNeighbours();
        Progress::Task task(progress, 105, "Computing...");
        if (!flood(progress, task)) {
            task.end();
            return false;
        }
        task.setCurrentStep(100);
        if (task.wasCanceled()) return false;
        closeLinesAndBorder();
        return true;
    }

private:
    std::int32_t index(int x, int y, int z) const {
        return std::int32_t((std::int64_t(z) * m_height + y) * m_width + x);
    }

    /// Largest absolute channel difference between two voxels, 0..255.
    int weight(std::int32_t p, std::int32_t q) const {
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

    void push(std::int32_t voxel, int priority) {
        if (m_free == 0) m_free = allocWSNodes(m_nodes);
        std::int32_t const node = m_free;
        m_free = m_nodes[std::size_t(node)].next;
        m_nodes[std::size_t(node)] = WSNode{0, voxel};
        if (m_tail[priority] != 0)
            m_nodes[std::size_t(m_tail[priority])].next = node;
        else
            m_head[priority] = node;
        m_tail[priority] = node;
        ++m_insertions;
    }

    std::int32_t pop(int level) {
        std::int32_t const node = m_head[level];
        WSNode& entry = m_nodes[std::size_t(node)];
        m_head[level] = entry.next;
        if (m_head[level] == 0) m_tail[level] = 0;
        entry.next = m_free;
        m_free = node;
        ++m_removals;
        return entry.offset;
    }

    /// The rows and columns of the box's outline in every slice, and for volumes its first and last
    /// slices, become barriers; seeds lying there are overwritten.
    void drawBorder() {
        Box const& b = m_box;
        for (int z = b.z0(); z < b.zEnd(); ++z) {
            bool const capSlice = m_slices > 1 && (z == b.z0() || z == b.zEnd() - 1);
            for (int y = b.y0(); y < b.yEnd(); ++y) {
                if (capSlice || y == b.y0() || y == b.yEnd() - 1) {
                    std::fill(m_labels + index(b.x0(), y, z), m_labels + index(b.xEnd() - 1, y, z) + 1,
                              kBarrier);
                } else {
                    m_labels[index(b.x0(), y, z)] = kBarrier;
                    m_labels[index(b.xEnd() - 1, y, z)] = kBarrier;
                }
            }
        }
    }

    /// Queues every unlabelled interior voxel that touches a seed, with its smallest edge weight to a
    /// seeded face neighbour. Values 254 and 255 found inside count as unlabelled.
    void queueSeedNeighbours() {
        Box const& b = m_box;
        int const zFirst = m_slices > 1 ? b.z0() + 1 : 0;
        int const zLast = m_slices > 1 ? b.zEnd() - 2 : 0;
        for (int z = zFirst; z <= zLast; ++z)
            for (int y = b.y0() + 1; y <= b.yEnd() - 2; ++y)
                for (int x = b.x0() + 1; x <= b.xEnd() - 2; ++x) {
                    std::int32_t const p = index(x, y, z);
                    if (isSeed(m_labels[p])) continue;
                    m_labels[p] = 0;
                    int best = kLevels;
                    for (int k = 0; k < m_neighbourCount; ++k) {
                        std::int32_t const q = p + m_neighbours[std::size_t(k)];
                        if (isSeed(m_labels[q])) best = std::min(best, weight(p, q));
                    }
                    if (best < kLevels) {
                        push(p, best);
                        m_labels[p] = kQueued;
                    }
                }
    }

    /// The lowest non-empty level from `level` on (levels below it are empty), or -1.
    int nextLevel(int level) const {
        for (; level < kLevels; ++level)
            if (m_head[level] != 0) return level;
        return -1;
    }

    /// Removes voxels lowest level first, oldest first within a level; false when cancelled.
    bool flood(Progress* progress, Progress::Task& task) {
        int level = 0;
        int countdown = kCheckInterval;
        int lastStep = 0;
        for (;;) {
            if (m_head[level] == 0) {
                level = nextLevel(level);
                if (level < 0) return true;
            }
            if (progress && --countdown == 0) {
                lastStep = std::max(lastStep, int(100.0 * double(m_removals) / double(m_insertions)));
                task.setCurrentStep(lastStep);
                if (task.wasCanceled()) return false;
                countdown = kCheckInterval;
            }
            std::int32_t const p = pop(level);
            unsigned char const label = labelFromNeighbours(p);
            m_labels[p] = label;
            if (label == kBarrier) continue;
            for (int k = 0; k < m_neighbourCount; ++k) {
                std::int32_t const q = p + m_neighbours[std::size_t(k)];
                if (m_labels[q] != 0) continue;
                int const w = weight(p, q);
                push(q, w);
                m_labels[q] = kQueued;
                level = std::min(level, w);
            }
        }
    }

    /// The common seed label of the face neighbours, or 255 where two labels meet.
    unsigned char labelFromNeighbours(std::int32_t p) const {
        CommonSeed common;
        for (int k = 0; k < m_neighbourCount; ++k)
            if (!common.add(m_labels[p + m_neighbours[std::size_t(k)]])) return kBarrier;
        // A queued voxel always has the labelled neighbour that queued it, since seed labels never change.
        return common.label();
    }

    /// Every voxel of the box that holds no seed label (lines, border, unreachable voxels) takes the
    /// label of the first labelled voxel with the smallest weight in its 3x3x3 block within the box, or
    /// 0. All choices read the flooded values; they are written only afterwards.
    void closeLinesAndBorder() {
        Box const& b = m_box;
        using Change = std::pair<std::int32_t, unsigned char>;
        std::vector<std::vector<Change>> changes(std::size_t(std::max(omp_get_max_threads(), 1)));
        std::int64_t const boxVoxels =
            std::int64_t(b.upper.x() - b.x0() + 1) * (b.upper.y() - b.y0() + 1) * (b.upper.z() - b.z0() + 1);

#pragma omp parallel for schedule(static) if (boxVoxels >= kParallelMinimum)
        for (int z = b.z0(); z < b.zEnd(); ++z) {
            std::vector<Change>& list = changes[std::size_t(omp_get_thread_num()) % changes.size()];
            int const zFrom = std::max(z - 1, b.z0()), zTo = std::min(z + 1, b.zEnd() - 1);
            for (int y = b.y0(); y < b.yEnd(); ++y) {
                int const yFrom = std::max(y - 1, b.y0()), yTo = std::min(y + 1, b.yEnd() - 1);
                for (int x = b.x0(); x < b.xEnd(); ++x) {
                    std::int32_t const p = index(x, y, z);
                    if (isSeed(m_labels[p])) continue;
                    int const xFrom = std::max(x - 1, b.x0()), xTo = std::min(x + 1, b.xEnd() - 1);
                    int best = kLevels;
                    unsigned char bestLabel = 0;
                    for (int nz = zFrom; nz <= zTo; ++nz)
                        for (int ny = yFrom; ny <= yTo; ++ny)
                            for (int nx = xFrom; nx <= xTo; ++nx) {
                                std::int32_t const n = index(nx, ny, nz);
                                unsigned char const value = m_labels[n];
                                if (!isSeed(value)) continue;
                                int const w = weight(p, n);
                                if (w < best) {
                                    best = w;
                                    bestLabel = value;
                                }
                            }
                    list.emplace_back(p, bestLabel);
                }
            }
        }

        // Different lists name different voxels, so they are written without locks.
#pragma omp parallel for schedule(static) if (boxVoxels >= kParallelMinimum)
        for (std::size_t i = 0; i < changes.size(); ++i)
            for (Change const& change : changes[i]) m_labels[change.first] = change.second;
    }

    unsigned char const* const m_source;
    unsigned char* const m_labels;
    std::size_t const m_channels;
    int const m_width;
    int const m_height;
    int const m_slices;
    Box const m_box;
    std::array<std::int32_t, 6> m_neighbours{};
    int m_neighbourCount = 4;

    std::vector<WSNode> m_nodes;
    std::int32_t m_free = 0;
    std::array<std::int32_t, kLevels> m_head{};
    std::array<std::int32_t, kLevels> m_tail{};
    std::uint64_t m_insertions = 0;
    std::uint64_t m_removals = 0;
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
#pragma omp parallel for schedule(static) if (count >= kParallelMinimum)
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

bool run(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Progress* progress,
         Eigen::Vector3i roiMin, Eigen::Vector3i roiMax) {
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
    if (source.channels() == 1) return Flooding<1>(source, labels, box).run(progress);
    return Flooding<0>(source, labels, box).run(progress);
}

}  // namespace Kalvenor::Watershed
