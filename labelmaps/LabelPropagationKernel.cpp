#include "labelmaps/LabelPropagationKernel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KALVENOR_PROPAGATION_AVX2 1
#include <immintrin.h>
#endif

namespace Kalvenor::LabelPropagation {

namespace {

/// Pixels are visited in square tiles: after a few steps the composed positions of one row lie
/// along a slanted line through the field and the label frame, and a tile keeps the rows it reads
/// in cache where a whole frame row would run through hundreds of field rows. Every pixel depends
/// only on its own position, so the order does not change any result.
constexpr int kTile = 32;

/// Calls `row(begin, end)` for the pixel range of every row of every tile, tile by tile.
template <typename RowFunction>
void forEachTileRow(int width, int height, RowFunction&& row) {
    std::size_t const w = std::size_t(width);
    for (int tileY = 0; tileY < height; tileY += kTile) {
        int const endY = std::min(tileY + kTile, height);
        for (int tileX = 0; tileX < width; tileX += kTile) {
            std::size_t const endX = std::size_t(std::min(tileX + kTile, width));
            for (int y = tileY; y < endY; ++y) {
                std::size_t const start = std::size_t(y) * w;
                row(start + std::size_t(tileX), start + endX);
            }
        }
    }
}

/// The step for the pixels [begin, end) of one row. The field has `Channels` channels (0: `channels`,
/// known only at run time) of which the first two are read.
template <bool Accumulate, std::size_t Channels>
inline void propagateRange(float const* __restrict field, std::size_t channels, double toPixelX,
                           double toPixelY, int width, int height, unsigned char const* __restrict labels,
                           unsigned char* __restrict out, float* __restrict position, std::size_t begin,
                           std::size_t end) {
    std::size_t const stride = Channels != 0 ? Channels : channels;
    std::size_t const w = std::size_t(width);
    std::size_t const fieldRow = w * stride;
    double const lastX = width - 1;
    double const lastY = height - 1;
    double const right = width;
    double const bottom = height;
    for (std::size_t p = begin; p < end; ++p) {
        double const px = position[2 * p];
        double const py = position[2 * p + 1];
        // Clamped into the frame for reading the field; NaN becomes 0 here.
        double const qx = std::min(px > 0.0 ? px : 0.0, lastX);
        double const qy = std::min(py > 0.0 ? py : 0.0, lastY);
        int const x0 = int(qx);
        int const y0 = int(qy);
        double const fx = qx - x0;
        double const fy = qy - y0;
        // A neighbour of weight 0 is read at the pixel itself, so the last row and column never read
        // outside the field and a zero weight never meets a value the position does not touch (0
        // times a non-finite value would not be 0).
        float const* d00 = field + (std::size_t(y0) * w + std::size_t(x0)) * stride;
        float const* d10 = d00 + (fx > 0.0 ? stride : 0);
        std::size_t const down = fy > 0.0 ? fieldRow : 0;
        float const* d01 = d00 + down;
        float const* d11 = d10 + down;
        double const w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy);
        double const w01 = (1.0 - fx) * fy, w11 = fx * fy;
        double const dx = w00 * d00[0] + w01 * d01[0] + w10 * d10[0] + w11 * d11[0];
        double const dy = w00 * d00[1] + w01 * d01[1] + w10 * d10[1] + w11 * d11[1];
        double const movedX = px + dx * toPixelX;
        double const movedY = py + dy * toPixelY;
        if (Accumulate) {
            position[2 * p] = float(movedX);
            position[2 * p + 1] = float(movedY);
        }
        // Non-finite positions fail these tests too, and so count as outside. Inside, the truncation
        // to int is exact and cheaper than to an unsigned 64-bit index.
        bool const inside = movedX >= 0.0 && movedX < right && movedY >= 0.0 && movedY < bottom;
        out[p] = inside ? labels[std::size_t(int(movedY)) * w + std::size_t(int(movedX))] : 0;
    }
}

template <bool Accumulate, std::size_t Channels>
void runPortable(Step const& s) {
    forEachTileRow(s.width, s.height, [&](std::size_t begin, std::size_t end) {
        propagateRange<Accumulate, Channels>(s.field, s.channels, s.toPixelX, s.toPixelY, s.width, s.height,
                                             s.labels, s.out, s.positions, begin, end);
    });
}

void runPortable(Step const& s) {
    // Two channels, the usual field, get a stride known at compile time.
    if (s.accumulate)
        s.channels == 2 ? runPortable<true, 2>(s) : runPortable<true, 0>(s);
    else
        s.channels == 2 ? runPortable<false, 2>(s) : runPortable<false, 0>(s);
}

#ifdef KALVENOR_PROPAGATION_AVX2

#define KALVENOR_AVX2 __attribute__((target("avx2"), always_inline)) inline

/// Even elements to the low half, odd ones to the high half: splits (x, y) pairs.
KALVENOR_AVX2 __m256i splitPairs() {
    return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
}

/// A mask of four 64-bit lanes as four 32-bit lanes.
KALVENOR_AVX2 __m128i narrow(__m256d mask) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), splitPairs()));
}

/// The two displacement components of four pixels at the float indices `at`, each pixel's pair of
/// floats loaded as one 64-bit value.
KALVENOR_AVX2 void gatherDisplacements(float const* field, __m128i at, __m256d& dx, __m256d& dy) {
    alignas(16) std::int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), at);
    auto const pair = [field](std::int32_t i) {
        long long v;
        std::memcpy(&v, field + i, sizeof v);
        return v;
    };
    __m256 const pairs = _mm256_castsi256_ps(
        _mm256_set_epi64x(pair(index[3]), pair(index[2]), pair(index[1]), pair(index[0])));
    __m256 const xy = _mm256_permutevar8x32_ps(pairs, splitPairs());
    dx = _mm256_cvtps_pd(_mm256_castps256_ps128(xy));
    dy = _mm256_cvtps_pd(_mm256_extractf128_ps(xy, 1));
}

/// w00 a + w01 b + w10 c + w11 d, summed left to right as the plain loop does.
KALVENOR_AVX2 __m256d bilinear(__m256d const (&weights)[4], __m256d a, __m256d b, __m256d c, __m256d d) {
    __m256d sum = _mm256_add_pd(_mm256_mul_pd(weights[0], a), _mm256_mul_pd(weights[1], b));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(weights[2], c));
    return _mm256_add_pd(sum, _mm256_mul_pd(weights[3], d));
}

/// The same step four pixels at a time with AVX2. Every operation is the plain loop's, in the same
/// order and precision (no fused multiply-add), so positions and labels are bit-identical: minimum
/// and maximum return their second operand for NaN and equal values, as the plain clamps do; the
/// conversions truncate; the float stores round to nearest. Field values are gathered as pairs of
/// floats; labels are read one by one, only for moved positions inside the frame. Vector indices
/// are 32-bit, so this runs only for fields of fewer than 2^31 floats.
template <bool Accumulate>
__attribute__((target("avx2"))) void propagateRangeAvx2(Step const& s, std::size_t begin, std::size_t end) {
    std::size_t const w = std::size_t(s.width);
    float* __restrict const position = s.positions;
    unsigned char const* __restrict const labels = s.labels;
    unsigned char* __restrict const out = s.out;
    float const* const field = s.field;
    __m256d const zero = _mm256_setzero_pd();
    __m256d const one = _mm256_set1_pd(1.0);
    __m256d const lastX = _mm256_set1_pd(double(s.width - 1));
    __m256d const lastY = _mm256_set1_pd(double(s.height - 1));
    __m256d const right = _mm256_set1_pd(double(s.width));
    __m256d const bottom = _mm256_set1_pd(double(s.height));
    __m256d const toPixelX = _mm256_set1_pd(s.toPixelX);
    __m256d const toPixelY = _mm256_set1_pd(s.toPixelY);
    __m128i const widthV = _mm_set1_epi32(s.width);
    __m128i const strideV = _mm_set1_epi32(int(s.channels));
    __m128i const fieldRowV = _mm_set1_epi32(int(w * s.channels));
    __m256i const split = splitPairs();

    std::size_t p = begin;
    for (; p + 4 <= end; p += 4) {
        __m256 const xy = _mm256_permutevar8x32_ps(_mm256_loadu_ps(position + 2 * p), split);
        __m256d const px = _mm256_cvtps_pd(_mm256_castps256_ps128(xy));
        __m256d const py = _mm256_cvtps_pd(_mm256_extractf128_ps(xy, 1));
        __m256d const qx = _mm256_min_pd(_mm256_max_pd(px, zero), lastX);
        __m256d const qy = _mm256_min_pd(_mm256_max_pd(py, zero), lastY);
        __m128i const x0 = _mm256_cvttpd_epi32(qx);
        __m128i const y0 = _mm256_cvttpd_epi32(qy);
        __m256d const fx = _mm256_sub_pd(qx, _mm256_cvtepi32_pd(x0));
        __m256d const fy = _mm256_sub_pd(qy, _mm256_cvtepi32_pd(y0));
        __m128i const at00 = _mm_mullo_epi32(_mm_add_epi32(_mm_mullo_epi32(y0, widthV), x0), strideV);
        __m128i const across = _mm_and_si128(narrow(_mm256_cmp_pd(fx, zero, _CMP_GT_OQ)), strideV);
        __m128i const down = _mm_and_si128(narrow(_mm256_cmp_pd(fy, zero, _CMP_GT_OQ)), fieldRowV);
        __m128i const at10 = _mm_add_epi32(at00, across);
        __m256d d00x, d00y, d10x, d10y, d01x, d01y, d11x, d11y;
        gatherDisplacements(field, at00, d00x, d00y);
        gatherDisplacements(field, at10, d10x, d10y);
        gatherDisplacements(field, _mm_add_epi32(at00, down), d01x, d01y);
        gatherDisplacements(field, _mm_add_epi32(at10, down), d11x, d11y);
        __m256d const gx = _mm256_sub_pd(one, fx);
        __m256d const gy = _mm256_sub_pd(one, fy);
        __m256d const weights[4] = {_mm256_mul_pd(gx, gy), _mm256_mul_pd(gx, fy), _mm256_mul_pd(fx, gy),
                                    _mm256_mul_pd(fx, fy)};
        __m256d const movedX =
            _mm256_add_pd(px, _mm256_mul_pd(bilinear(weights, d00x, d01x, d10x, d11x), toPixelX));
        __m256d const movedY =
            _mm256_add_pd(py, _mm256_mul_pd(bilinear(weights, d00y, d01y, d10y, d11y), toPixelY));
        if (Accumulate) {
            __m128 const mx = _mm256_cvtpd_ps(movedX);
            __m128 const my = _mm256_cvtpd_ps(movedY);
            _mm_storeu_ps(position + 2 * p, _mm_unpacklo_ps(mx, my));
            _mm_storeu_ps(position + 2 * p + 4, _mm_unpackhi_ps(mx, my));
        }
        __m256d const inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(movedX, zero, _CMP_GE_OQ), _mm256_cmp_pd(movedX, right, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(movedY, zero, _CMP_GE_OQ),
                          _mm256_cmp_pd(movedY, bottom, _CMP_LT_OQ)));
        int const insideBits = _mm256_movemask_pd(inside);
        // Meaningful only in the lanes inside the frame, where it is below width times height.
        alignas(16) std::int32_t source[4];
        _mm_store_si128(
            reinterpret_cast<__m128i*>(source),
            _mm_add_epi32(_mm_mullo_epi32(_mm256_cvttpd_epi32(movedY), widthV), _mm256_cvttpd_epi32(movedX)));
        for (int k = 0; k < 4; ++k)
            out[p + std::size_t(k)] = (insideBits >> k) & 1 ? labels[std::size_t(source[k])] : 0;
    }
    propagateRange<Accumulate, 0>(s.field, s.channels, s.toPixelX, s.toPixelY, s.width, s.height, labels, out,
                                  position, p, end);
}

template <bool Accumulate>
void runAvx2(Step const& s) {
    forEachTileRow(s.width, s.height, [&s](std::size_t begin, std::size_t end) {
        propagateRangeAvx2<Accumulate>(s, begin, end);
    });
}

#undef KALVENOR_AVX2

bool fitsVectorIndices(Step const& s) {
    // The largest float index gathered is the last pixel's second channel.
    return std::uint64_t(s.width) * std::uint64_t(s.height) * std::uint64_t(s.channels) <
           std::uint64_t(INT_MAX);
}

#endif

}  // namespace

bool vectorKernelAvailable() {
#ifdef KALVENOR_PROPAGATION_AVX2
    static bool const available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void run(Step const& step, Kernel kernel) {
    if (step.width <= 0 || step.height <= 0) return;
#ifdef KALVENOR_PROPAGATION_AVX2
    if (kernel == Kernel::Automatic && vectorKernelAvailable() && fitsVectorIndices(step)) {
        step.accumulate ? runAvx2<true>(step) : runAvx2<false>(step);
        return;
    }
#endif
    runPortable(step);
}

}  // namespace Kalvenor::LabelPropagation
