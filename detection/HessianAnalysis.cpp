#include "detection/HessianAnalysis.h"

#include <omp.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

double HessianTubularityMeasure::combineEigenvalues(double l1, double l2, double l3) const {
    if (l3 > 0.0) return 0.0;
    // A flat voxel (also one flattened by the intensity window) has no defined ratios.
    if (l2 == 0.0 || l3 == 0.0) return 0.0;
    double const ra = std::abs(l2) / std::abs(l3);
    double const rb = std::abs(l1) / std::sqrt(l2 * l2);
    double const s2 = l1 * l1 + l2 * l2 + l3 * l3;
    return std::exp(-beta * beta * rb * rb) * (1.0 - ra) * (1.0 - std::exp(-gamma * gamma * s2));
}

namespace {

/// The smallest and largest of `count` values `value(i)`, with the ties of std::minmax_element
/// (first smallest, last largest) so that a signed zero comes out as it would in one pass: each
/// thread scans one contiguous chunk and the chunks are joined in order. False when some value is
/// unordered (NaN), for which the caller keeps the one serial pass.
template <typename V, typename Fn>
bool orderedRange(std::size_t count, Fn const& value, std::pair<double, double>& range) {
    if (count == 0) {
        range = {0.0, 0.0};
        return true;
    }
    struct Chunk {
        V minimum{}, maximum{};
        bool filled = false, unordered = false;
    };
    int const threads = Threading::ParallelTeam::size(std::int64_t(count));
    std::vector<Chunk> chunks(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
    {
        auto const threads = std::size_t(omp_get_num_threads()), thread = std::size_t(omp_get_thread_num());
        std::size_t const begin = count * thread / threads, end = count * (thread + 1) / threads;
        if (begin < end) {
            Chunk& chunk = chunks[thread];
            V minimum = value(begin), maximum = minimum;
            bool unordered = minimum != minimum;
            for (std::size_t i = begin + 1; i < end; ++i) {
                V const v = value(i);
                if constexpr (std::is_floating_point_v<V>) unordered = unordered || v != v;
                if (v < minimum) minimum = v;
                if (!(v < maximum)) maximum = v;
            }
            chunk = {minimum, maximum, true, unordered};
        }
    }
    bool started = false;
    V minimum{}, maximum{};
    for (Chunk const& chunk : chunks) {
        if (!chunk.filled) continue;
        if (chunk.unordered) return false;
        if (!started || chunk.minimum < minimum) minimum = chunk.minimum;
        if (!started || !(chunk.maximum < maximum)) maximum = chunk.maximum;
        started = true;
    }
    range = {double(minimum), double(maximum)};
    return true;
}

/// A linear map of stored values to float, computed in double and rounded once.
struct LinearMap {
    double gain = 1.0, offset = 0.0;

    template <typename T>
    float operator()(T stored) const {
        return float(double(stored) * gain + offset);
    }
};

/// The map of [low, high] onto [0, 1]; a constant image maps onto 0.
LinearMap unitMap(std::pair<double, double> const& range) {
    auto const [low, high] = range;
    double const gain = high > low ? 1.0 / (high - low) : 0.0;
    return {gain, high > low ? -low * gain : 0.0};
}

/// The measure over the inner voxels of one slice, 0 on its border rows and columns. `below`,
/// `slice` and `above` hold the normalised values of three consecutive slices; `out` receives the
/// middle one's measure and may not alias them.
void analyseSlice(HessianAnalysis const& analysis, float const* below, float const* slice, float const* above,
                  float* out, int width, int height, Eigen::Vector3d const& spacing) {
    double const fx = 1.0 / (2.0 * spacing.x()), fy = 1.0 / (2.0 * spacing.y()),
                 fz = 1.0 / (2.0 * spacing.z());
    std::ptrdiff_t const sx = 1, sy = width;
    for (int y = 0; y < height; ++y) {
        float* row = out + std::size_t(y) * width;
        if (y == 0 || y == height - 1) {
            std::fill(row, row + width, 0.0f);
            continue;
        }
        row[0] = 0.0f;
        row[width - 1] = 0.0f;
        for (int x = 1; x < width - 1; ++x) {
            std::ptrdiff_t const i = x + y * sy;
            float const* p = slice + i;
            double const c = p[0];
            double const dxx = double(p[sx]) - 2.0 * c + p[-sx];
            double const dyy = double(p[sy]) - 2.0 * c + p[-sy];
            double const dzz = double(above[i]) - 2.0 * c + below[i];
            double const dxy = double(p[sx + sy]) + p[-sx - sy] - p[sx - sy] - p[-sx + sy];
            double const dxz = double(above[i + sx]) + below[i - sx] - below[i + sx] - above[i - sx];
            double const dyz = double(above[i + sy]) + below[i - sy] - below[i + sy] - above[i - sy];
            Eigen::Matrix3d h;
            h << dxx * fx * fx, dxy * fx * fy, dxz * fx * fz,  //
                dxy * fx * fy, dyy * fy * fy, dyz * fy * fz,   //
                dxz * fx * fz, dyz * fy * fz, dzz * fz * fz;
            row[x] = 0.0f;
            if (h.isZero(0.0)) continue;  // flat: the measure is 0
            // The closed-form solver for symmetric 3x3 matrices: real eigenvalues, and the same
            // measure as a general solver since the measure ignores tie order.
            Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
            solver.computeDirect(h, Eigen::EigenvaluesOnly);
            if (solver.info() != Eigen::Success) continue;
            std::array<double, 3> l{solver.eigenvalues()[0], solver.eigenvalues()[1],
                                    solver.eigenvalues()[2]};
            // Ordered by increasing absolute value, ties kept in the solver's order (a stable
            // insertion sort; the library's stable sort would take a heap buffer per voxel).
            for (int k = 1; k < 3; ++k)
                for (int j = k; j > 0 && std::abs(l[j]) < std::abs(l[j - 1]); --j) std::swap(l[j], l[j - 1]);
            row[x] = float(analysis.combineEigenvalues(l[0], l[1], l[2]));
        }
    }
}

/// Normalises channel 0 of `input` into `out` (windowed to [lo, hi] first when `windowed`; the
/// range of the whole image, all channels, maps onto [0, 1]) and replaces it slice by slice with
/// the measure. Each thread takes one block of consecutive slices: it writes their normalised
/// values (the first touch of those pages), keeps copies of the two slices next to its block, then
/// walks the block keeping the normalised values of the slice it replaces for the next one.
/// `scratch` holds three slices per thread of `threads`.
template <typename T>
void analyseVolume(HessianAnalysis const& analysis, TypedImage<T> const& input, bool windowed, float lo,
                   float hi, float* out, float* scratch, int threads) {
    T const* in = input.pointer();
    auto const channels = std::size_t(input.channels());
    auto const count = std::size_t(input.elementCount());
    LinearMap const stored;
    auto clamped = [&](std::size_t i) { return std::clamp(stored(in[i]), lo, hi); };
    std::pair<double, double> range;
    if (windowed) {
        if (!orderedRange<float>(count, clamped, range)) {
            std::vector<float> all(count);
            for (std::size_t i = 0; i < count; ++i) all[i] = clamped(i);
            auto const [minimum, maximum] = std::minmax_element(all.begin(), all.end());
            range = {double(*minimum), double(*maximum)};
        }
    } else if (!orderedRange<T>(
                   count, [&](std::size_t i) { return in[i]; }, range)) {
        range = input.valueRange();
    }
    LinearMap const unit = unitMap(range);

    int const width = input.width(), height = input.height(), depth = input.slices();
    std::size_t const plane = std::size_t(width) * std::size_t(height);
    Eigen::Vector3d const spacing = input.descriptor().spacing;
#pragma omp parallel num_threads(threads)
    {
        int const blocks = omp_get_num_threads(), block = omp_get_thread_num();
        int const z0 = int(std::int64_t(depth) * block / blocks),
                  z1 = int(std::int64_t(depth) * (block + 1) / blocks);
        std::size_t const begin = z0 * plane, end = z1 * plane;
        if (windowed)
            for (std::size_t i = begin; i < end; ++i) out[i] = unit(clamped(i * channels));
        else if (channels == 1)
            for (std::size_t i = begin; i < end; ++i) out[i] = unit(in[i]);
        else
            for (std::size_t i = begin; i < end; ++i) out[i] = unit(in[i * channels]);
        float* below = scratch + 3 * plane * std::size_t(block);
        float* current = below + plane;
        float* const after = current + plane;
#pragma omp barrier
        if (z0 < z1 && z0 > 0) std::copy_n(out + (z0 - 1) * plane, plane, below);
        if (z0 < z1 && z1 < depth) std::copy_n(out + z1 * plane, plane, after);
#pragma omp barrier
        for (int z = z0; z < z1; ++z) {
            float* const slice = out + z * plane;
            std::copy_n(slice, plane, current);
            if (z == 0 || z == depth - 1)
                std::fill_n(slice, plane, 0.0f);
            else
                analyseSlice(analysis, below, current, z + 1 < z1 ? slice + plane : after, slice, width,
                             height, spacing);
            std::swap(below, current);
        }
    }
}

}  // namespace

SharedImage* HessianAnalysis::compute(SharedImage const& image) const {
    MemImage const* input = image.mem();
    if (!input) return nullptr;
    ImageDescriptor const& descriptor = input->descriptor();
    Eigen::Vector3i const dims = descriptor.dimensions();
    std::size_t const plane = std::size_t(dims.x()) * std::size_t(dims.y());
    bool const inner = (dims.array() >= 3).all();
    int const threads = Threading::ParallelTeam::size(dims.cast<std::int64_t>().prod());
    std::unique_ptr<TypedImage<float>> result;
    try {
        // Not zero-filled here: every value is written below by the thread that owns its slice.
        result = std::make_unique<TypedImage<float>>(ImageDescriptor(Float, dims, 1),
                                                     TypedImage<float>::Unfilled{});
        result->setSpacing(descriptor.spacing, descriptor.isMetric);
        float* const out = result->pointer();
        if (!inner) {
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int z = 0; z < dims.z(); ++z) std::fill_n(out + z * plane, plane, 0.0f);
        } else {
            // Left unfilled: each thread first touches its own three slices.
            std::unique_ptr<float[]> scratch(new float[3 * plane * std::size_t(threads)]);
            bool const windowed = maximumIntensity > minimumIntensity;
            auto const lo = float((minimumIntensity + input->shift()) * input->scale());
            auto const hi = float((maximumIntensity + input->shift()) * input->scale());
            if (!ImageProcessing::withTyped(*input, [&](auto const& typed) {
                    analyseVolume(*this, typed, windowed, lo, hi, out, scratch.get(), threads);
                }))
                return nullptr;
        }
    } catch (std::bad_alloc const&) {
        return nullptr;
    }

    auto* shared = new SharedImage(std::unique_ptr<MemImage>(std::move(result)));
    shared->setMatrix(image.matrix());
    shared->setDirtyMem();
    return shared;
}

}  // namespace Kalvenor
