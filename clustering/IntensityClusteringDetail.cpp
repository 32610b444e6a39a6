#include "clustering/IntensityClusteringDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/core/threading/ParallelTeam.h"

// Built with -ffp-contract=off (plugin/CMakeLists.txt): a fused multiply-add rounds once where the
// separate operations round twice, so contracting would change v and the sums, and would do so
// differently in each build of the pixel loops below.

namespace Kalvenor::GaussianClustering {

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
/// Pixels tested together against one cluster (a few kilobytes of values on the stack).
constexpr int kBlock = 256;
/// Partial sums per cluster kept side by side over the pixels of a chunk (pixel j of the chunk adds
/// into lane j % kLanes) and added up in a fixed order at the chunk's end: the same arithmetic in
/// every vector width. 32 lanes are four AVX-512 registers, enough independent additions to hide
/// each one's latency.
constexpr int kLanes = 32;
static_assert(kBlock % kLanes == 0);
/// The sums of a round are kept per chunk of pixels and added up in chunk order, so that they do
/// not depend on the thread count or on which thread took which chunk. A chunk holds at least
/// kMinChunkBlocks blocks, and there are at most kMaxChunks of them, which bounds the partial sums
/// to kMaxChunks * clusters.
constexpr std::int64_t kMinChunkBlocks = 64;
constexpr std::int64_t kMaxChunks = 1024;

#define KALVENOR_CLUSTERING_INLINE __attribute__((always_inline)) inline

/// Everything a pass over a range of pixels reads besides the stored values, and the labels it
/// writes (assignment) or reads (deviations).
struct PassContext {
    ValueMap map;
    Restriction restriction;
    int count = 0;                   ///< clusters
    double const* means = nullptr;   ///< per cluster
    float const* squares = nullptr;  ///< per cluster: float(std)², in float
    unsigned char* labels = nullptr;
};

/// Pixels per chunk: a whole number of blocks that depends on the pixel count only.
std::int64_t chunkPixels(std::int64_t pixels) {
    std::int64_t const blocks = (pixels + kBlock - 1) / kBlock;
    std::int64_t const perChunk = std::max(kMinChunkBlocks, (blocks + kMaxChunks - 1) / kMaxChunks);
    return perChunk * kBlock;
}

/// The float a stored value becomes in a float copy of the image.
template <typename T>
KALVENOR_CLUSTERING_INLINE float storedFloat(T value) {
    if constexpr (std::is_same_v<T, float>)
        return value;
    else
        return float(double(value));
}

/// v of `block` pixels from their stored values.
template <typename T>
KALVENOR_CLUSTERING_INLINE void readBlock(T const* __restrict stored, int block, ValueMap const& map,
                                          double* __restrict value) {
    double const range = map.range, low = map.low, scale = map.scale, shift = map.shift;
    if (scale != 1.0) {
        for (int j = 0; j < block; ++j)
            value[j] = (double(storedFloat(stored[j])) * range + low) / scale - shift;
    } else {
        for (int j = 0; j < block; ++j) value[j] = (double(storedFloat(stored[j])) * range + low) - shift;
    }
}

/// The index of each pixel's nearest cluster, -1 when no cluster's test value e = (v - mean)² /
/// std² (single precision, the difference rounded from double) is below the largest float.
/// Clusters go outside and pixels inside, so that one cluster's tests run over many pixels in vector
/// registers; each pixel still sees the clusters in order, and only a strictly smaller e replaces
/// the kept one, so the first of equal values wins. The division stays: a product with the
/// reciprocal rounds differently and would move pixels at the boundaries.
KALVENOR_CLUSTERING_INLINE void nearestClusters(double const* __restrict value, int block,
                                                PassContext const& pass, float* __restrict best,
                                                int* __restrict chosen) {
    for (int j = 0; j < block; ++j) {
        best[j] = kLargestFloat;
        chosen[j] = -1;
    }
    for (int c = 0; c < pass.count; ++c) {
        double const clusterMean = pass.means[c];
        float const clusterSquare = pass.squares[c];
#pragma omp simd
        for (int j = 0; j < block; ++j) {
            float const difference = float(value[j] - clusterMean);
            float const e = difference * difference / clusterSquare;
            float const kept = best[j];
            // Selects written as a minimum and masks: a conditional form becomes a conditional
            // store, which keeps the loop from vector registers.
            int const smaller = -int(e < kept);
            best[j] = std::min(kept, e);  // e where e < kept, kept otherwise (also for a NaN e)
            chosen[j] = (c & smaller) | (chosen[j] & ~smaller);
        }
    }
}

/// Eight doubles, and the masks their comparisons give, in the compiler's generic vectors: each
/// build of the loops maps them onto its own registers (four SSE2, two AVX2 or one AVX-512), with the
/// same operation on every lane.
/// The helpers taking and giving them are always inlined, so how a build would pass them in a call
/// does not matter.
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef double Doubles __attribute__((vector_size(64)));
typedef std::int64_t Masks __attribute__((vector_size(64)));
constexpr int kVector = 8;
static_assert(kLanes % kVector == 0);

KALVENOR_CLUSTERING_INLINE Doubles loadDoubles(double const* from) {
    Doubles loaded;
    std::memcpy(&loaded, from, sizeof loaded);
    return loaded;
}

/// `term` where `in`, +0 elsewhere. Masked bits rather than a select: a select may be compiled as a
/// branch around the computation of `term`.
KALVENOR_CLUSTERING_INLINE Doubles keptIf(Masks const& in, Doubles const& term) {
    return Doubles(Masks(term) & in);
}

KALVENOR_CLUSTERING_INLINE void storeDoubles(double* to, Doubles const& stored) {
    std::memcpy(to, &stored, sizeof stored);
}

/// The kLanes lanes of a partial sum added up in a fixed order: halves added lane by lane until one
/// is left.
KALVENOR_CLUSTERING_INLINE double laneTotal(double const* lanes) {
    double lane[kLanes];
    std::memcpy(lane, lanes, sizeof lane);
    for (int width = kLanes / 2; width > 0; width /= 2)
        for (int l = 0; l < width; ++l) lane[l] += lane[l + width];
    return lane[0];
}

/// Adds each cluster's pixels of a block to its lanes of the sum of v and of the count (kLanes per
/// cluster, pixel j of a chunk adding into lane j % kLanes); `member` holds each pixel's cluster
/// (negative for none) and the block is padded to whole lanes with -1. One pass per cluster: the
/// scattered form would chain every pixel's addition on the previous one of the same cluster, and
/// kLanes lanes are enough independent additions to hide each one's latency.
KALVENOR_CLUSTERING_INLINE void addValues(double const* __restrict member, double const* __restrict value,
                                          int padded, int count, double* __restrict laneSums,
                                          double* __restrict laneCounts) {
    Doubles const one = Doubles{} + 1.0;
    for (int c = 0; c < count; ++c) {
        Doubles const cluster = Doubles{} + double(c);
        Doubles sum[kLanes / kVector], taken[kLanes / kVector];  // taken: exact below 2^53 pixels
        for (int q = 0; q < kLanes / kVector; ++q) {
            sum[q] = loadDoubles(laneSums + c * kLanes + q * kVector);
            taken[q] = loadDoubles(laneCounts + c * kLanes + q * kVector);
        }
        for (int j = 0; j < padded; j += kLanes)
            for (int q = 0; q < kLanes / kVector; ++q) {
                Masks const in = loadDoubles(member + j + q * kVector) == cluster;
                sum[q] += keptIf(in, loadDoubles(value + j + q * kVector));
                taken[q] += keptIf(in, one);
            }
        for (int q = 0; q < kLanes / kVector; ++q) {
            storeDoubles(laneSums + c * kLanes + q * kVector, sum[q]);
            storeDoubles(laneCounts + c * kLanes + q * kVector, taken[q]);
        }
    }
}

/// Adds each cluster's pixels of a block to its lanes of the sum of (v - mean)², as `addValues`.
KALVENOR_CLUSTERING_INLINE void addSquares(double const* __restrict member, double const* __restrict value,
                                           int padded, int count, double const* __restrict means,
                                           double* __restrict laneSums) {
    for (int c = 0; c < count; ++c) {
        Doubles const cluster = Doubles{} + double(c);
        Doubles const mean = Doubles{} + means[c];
        Doubles sum[kLanes / kVector];
        for (int q = 0; q < kLanes / kVector; ++q) sum[q] = loadDoubles(laneSums + c * kLanes + q * kVector);
        for (int j = 0; j < padded; j += kLanes)
            for (int q = 0; q < kLanes / kVector; ++q) {
                Doubles const difference = loadDoubles(value + j + q * kVector) - mean;
                sum[q] += keptIf(loadDoubles(member + j + q * kVector) == cluster, difference * difference);
            }
        for (int q = 0; q < kLanes / kVector; ++q) storeDoubles(laneSums + c * kLanes + q * kVector, sum[q]);
    }
}

/// The cluster a pixel of label - base = `cluster` counts for in the sums, as a double; -1 (none)
/// when its value is not finite.
KALVENOR_CLUSTERING_INLINE double memberOf(int cluster, double value) {
    return std::isfinite(value) ? double(cluster) : -1.0;
}

/// The block padded to whole lanes; the padding belongs to no cluster.
KALVENOR_CLUSTERING_INLINE int padBlock(int block, double* __restrict member, double* __restrict value) {
    int const padded = (block + kLanes - 1) / kLanes * kLanes;
    for (int j = block; j < padded; ++j) {
        member[j] = -1.0;
        value[j] = 0.0;
    }
    return padded;
}

/// The assignment of pixels [begin, end): labels, and each cluster's sum of v and count.
template <typename T>
KALVENOR_CLUSTERING_INLINE void assignRange(T const* stored, std::int64_t begin, std::int64_t end,
                                            PassContext const& pass, double* sums, std::uint64_t* counts) {
    int const base = pass.restriction.base;
    unsigned char const selected = pass.restriction.selected;
    double value[kBlock];
    double member[kBlock];
    float best[kBlock];
    int chosen[kBlock];
    std::vector<double> laneSums(std::size_t(pass.count) * kLanes, 0.0);
    std::vector<double> laneCounts(std::size_t(pass.count) * kLanes, 0.0);
    for (std::int64_t start = begin; start < end; start += kBlock) {
        int const block = int(std::min<std::int64_t>(kBlock, end - start));
        readBlock(stored + start, block, pass.map, value);
        nearestClusters(value, block, pass, best, chosen);
        unsigned char* __restrict const out = pass.labels + start;
        // A pixel that no cluster took gets 0, which is cluster 0's label when there is no label
        // map, and counts for it; one whose value is not finite (which no cluster takes) counts for
        // none, as one NaN would make the cluster's mean NaN.
        if (pass.restriction.labels) {
            unsigned char const* __restrict const taking = pass.restriction.labels + start;
            for (int j = 0; j < block; ++j) {
                int const label = taking[j] != selected ? 0 : chosen[j] >= 0 ? base + chosen[j] : 0;
                out[j] = (unsigned char)label;
                member[j] = memberOf(label - base, value[j]);
            }
        } else {
            for (int j = 0; j < block; ++j) {
                int const label = chosen[j] >= 0 ? base + chosen[j] : 0;
                out[j] = (unsigned char)label;
                member[j] = memberOf(label - base, value[j]);
            }
        }
        addValues(member, value, padBlock(block, member, value), pass.count, laneSums.data(),
                  laneCounts.data());
    }
    for (int c = 0; c < pass.count; ++c) {
        sums[c] = laneTotal(laneSums.data() + c * kLanes);
        counts[c] = std::uint64_t(laneTotal(laneCounts.data() + c * kLanes));
    }
}

/// Each cluster's sum of (v - mean)² over pixels [begin, end), with the labels of the assignment.
template <typename T>
KALVENOR_CLUSTERING_INLINE void deviationRange(T const* stored, std::int64_t begin, std::int64_t end,
                                               PassContext const& pass, double* sums) {
    int const base = pass.restriction.base;
    double value[kBlock];
    double member[kBlock];
    std::vector<double> laneSums(std::size_t(pass.count) * kLanes, 0.0);
    for (std::int64_t start = begin; start < end; start += kBlock) {
        int const block = int(std::min<std::int64_t>(kBlock, end - start));
        readBlock(stored + start, block, pass.map, value);
        unsigned char const* __restrict const in = pass.labels + start;
        for (int j = 0; j < block; ++j) member[j] = memberOf(int(in[j]) - base, value[j]);
        addSquares(member, value, padBlock(block, member, value), pass.count, pass.means, laneSums.data());
    }
    for (int c = 0; c < pass.count; ++c) sums[c] = laneTotal(laneSums.data() + c * kLanes);
}

// The passes in three builds: for any x86-64 processor, with AVX2 and with AVX-512 where the
// processor has them (two and four times the pixels per instruction). Every operation is the same in
// each, the lanes of the sums included, so the results do not depend on the build.
#if defined(__clang__)
#define KALVENOR_CLUSTERING_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
#else
#define KALVENOR_CLUSTERING_AVX512 \
    __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512")))
#endif

template <typename T>
struct Passes {
    using Assign = void (*)(T const*, std::int64_t, std::int64_t, PassContext const&, double*,
                            std::uint64_t*);
    using Deviations = void (*)(T const*, std::int64_t, std::int64_t, PassContext const&, double*);

    static void assignBaseline(T const* stored, std::int64_t begin, std::int64_t end, PassContext const& pass,
                               double* sums, std::uint64_t* counts) {
        assignRange(stored, begin, end, pass, sums, counts);
    }
    __attribute__((target("avx2"))) static void assignAvx2(T const* stored, std::int64_t begin,
                                                           std::int64_t end, PassContext const& pass,
                                                           double* sums, std::uint64_t* counts) {
        assignRange(stored, begin, end, pass, sums, counts);
    }
    KALVENOR_CLUSTERING_AVX512 static void assignAvx512(T const* stored, std::int64_t begin, std::int64_t end,
                                                        PassContext const& pass, double* sums,
                                                        std::uint64_t* counts) {
        assignRange(stored, begin, end, pass, sums, counts);
    }
    static void deviationsBaseline(T const* stored, std::int64_t begin, std::int64_t end,
                                   PassContext const& pass, double* sums) {
        deviationRange(stored, begin, end, pass, sums);
    }
    __attribute__((target("avx2"))) static void deviationsAvx2(T const* stored, std::int64_t begin,
                                                               std::int64_t end, PassContext const& pass,
                                                               double* sums) {
        deviationRange(stored, begin, end, pass, sums);
    }
    KALVENOR_CLUSTERING_AVX512 static void deviationsAvx512(T const* stored, std::int64_t begin,
                                                            std::int64_t end, PassContext const& pass,
                                                            double* sums) {
        deviationRange(stored, begin, end, pass, sums);
    }
};

enum class Isa { Baseline, Avx2, Avx512 };

Isa processorIsa() {
    static Isa const isa = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
            return Isa::Avx512;
        return __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Baseline;
    }();
    return isa;
}

/// Per-chunk sums of one pass, added up in chunk order.
struct ChunkSums {
    ChunkSums(std::int64_t chunks, int clusters)
        : clusters(std::size_t(clusters)),
          sum(std::size_t(chunks) * clusters, 0.0),
          count(std::size_t(chunks) * clusters, 0) {}
    std::size_t clusters;
    std::vector<double> sum;
    std::vector<std::uint64_t> count;
    double* sumsOf(std::int64_t chunk) { return sum.data() + std::size_t(chunk) * clusters; }
    std::uint64_t* countsOf(std::int64_t chunk) { return count.data() + std::size_t(chunk) * clusters; }
    void merge(std::vector<double>& totals, std::vector<std::uint64_t>& counts) const {
        totals.assign(clusters, 0.0);
        counts.assign(clusters, 0);
        for (std::size_t k = 0; k < sum.size() / clusters; ++k)
            for (std::size_t c = 0; c < clusters; ++c) {
                totals[c] += sum[k * clusters + c];
                counts[c] += count[k * clusters + c];
            }
    }
};

}  // namespace

template <typename T>
void clusterRound(T const* stored, ValueMap const& map, Restriction const& restriction, std::int64_t pixels,
                  std::vector<IntensityClusteringAlgorithm::GaussianCluster>& clusters, unsigned char* labels,
                  Build build) {
    int const count = int(clusters.size());
    std::vector<double> means;
    std::vector<float> squares;
    for (IntensityClusteringAlgorithm::GaussianCluster const& cluster : clusters) {
        float const deviation = float(cluster.std);
        squares.push_back(deviation * deviation);
        means.push_back(cluster.mean);
    }
    PassContext pass;
    pass.map = map;
    pass.restriction = restriction;
    pass.count = count;
    pass.means = means.data();
    pass.squares = squares.data();
    pass.labels = labels;
    std::int64_t const chunk = chunkPixels(pixels);
    std::int64_t const chunks = (pixels + chunk - 1) / chunk;
    Isa const isa = build == Build::Baseline                                ? Isa::Baseline
                    : build == Build::Avx2 && processorIsa() == Isa::Avx512 ? Isa::Avx2
                                                                            : processorIsa();
    typename Passes<T>::Assign const assign = isa == Isa::Avx512 ? &Passes<T>::assignAvx512
                                              : isa == Isa::Avx2 ? &Passes<T>::assignAvx2
                                                                 : &Passes<T>::assignBaseline;
    typename Passes<T>::Deviations const deviations = isa == Isa::Avx512 ? &Passes<T>::deviationsAvx512
                                                      : isa == Isa::Avx2 ? &Passes<T>::deviationsAvx2
                                                                         : &Passes<T>::deviationsBaseline;

    // Chunks go to whichever thread is free: each writes its own sums, so the split does not
    // matter, and a thread that the system holds back does not hold up the others.
    int const team = Threading::ParallelTeam::size(pixels * count);
    ChunkSums first(chunks, count);
#pragma omp parallel for schedule(dynamic) num_threads(team)
    for (std::int64_t k = 0; k < chunks; ++k)
        assign(stored, k * chunk, std::min(pixels, (k + 1) * chunk), pass, first.sumsOf(k),
               first.countsOf(k));
    std::vector<double> totals;
    std::vector<std::uint64_t> counts;
    first.merge(totals, counts);
    for (int c = 0; c < count; ++c)
        if (counts[c] > 0) means[c] = clusters[c].mean = totals[c] / double(counts[c]);

    ChunkSums second(chunks, count);
#pragma omp parallel for schedule(dynamic) num_threads(team)
    for (std::int64_t k = 0; k < chunks; ++k)
        deviations(stored, k * chunk, std::min(pixels, (k + 1) * chunk), pass, second.sumsOf(k));
    std::vector<double> squareSums;
    std::vector<std::uint64_t> unused;
    second.merge(squareSums, unused);
    for (int c = 0; c < count; ++c)
        if (counts[c] > 0) clusters[c].std = std::sqrt(squareSums[c] / double(counts[c]));
}

#define KALVENOR_CLUSTER_ROUND(T)                                                                           \
    template void clusterRound(T const*, ValueMap const&, Restriction const&, std::int64_t,                 \
                               std::vector<IntensityClusteringAlgorithm::GaussianCluster>&, unsigned char*, \
                               Build);
KALVENOR_CLUSTER_ROUND(char)
KALVENOR_CLUSTER_ROUND(unsigned char)
KALVENOR_CLUSTER_ROUND(short)
KALVENOR_CLUSTER_ROUND(unsigned short)
KALVENOR_CLUSTER_ROUND(int)
KALVENOR_CLUSTER_ROUND(unsigned int)
KALVENOR_CLUSTER_ROUND(float)
KALVENOR_CLUSTER_ROUND(double)
#undef KALVENOR_CLUSTER_ROUND

}  // namespace Kalvenor::GaussianClustering
