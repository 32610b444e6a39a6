#pragma once

// Inner workings of `ConvolutionalCRFAlgorithm`: dense float arrays with views on image memory, the
// coarse grid with its block-average downsampling and linear upsampling, the label-compatibility
// text, and the mean-field iteration. Only the algorithm, its tests, its benchmark and its fuzz
// target include this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/util/MemoryBudget.h"

namespace Kalvenor::CRF {

namespace internal {
/// Selects the constructor of a view that `Tensor::slice` uses.
struct ViewTag {};
}  // namespace internal

/// A dense, row-major float array of rank N (the first extent the slowest): either a view on memory
/// owned elsewhere (an image frame: slices, height, width, channels, which is the host's interleaved
/// pixel layout) or the owner of its own buffer. Offsets are 64-bit, so arrays of more than 2^31
/// elements are addressed correctly. Buffers are not initialised; users write before they read.
template <int N>
class Tensor {
    static_assert(N >= 1, "a tensor has at least one extent");

public:
    using Dims = std::array<int, N>;

    Tensor() = default;
    /// A view on `data`, or with a null `data` an owning tensor with a new buffer (throws
    /// `std::bad_alloc` when it cannot be had).
    Tensor(Dims const& dims, float* data) : m_dims(dims), m_count(countOf(dims)), m_data(data) {
        if (!data && !allocateBuffer()) throw std::bad_alloc();
    }
    Tensor(Tensor const&) = delete;
    Tensor& operator=(Tensor const&) = delete;
    Tensor(Tensor&& other) noexcept { *this = std::move(other); }
    Tensor& operator=(Tensor&& other) noexcept {
        if (this != &other) {
            release();
            m_dims = other.m_dims;
            m_count = other.m_count;
            m_data = std::exchange(other.m_data, nullptr);
            m_owns = std::exchange(other.m_owns, false);
            other.m_count = 0;
        }
        return *this;
    }
    ~Tensor() { release(); }

    /// Gives the tensor `dims` and a new owned buffer (none for zero elements), freeing an owned one
    /// it had. False, leaving the tensor empty, when the buffer cannot be had.
    bool allocate(Dims const& dims) {
        release();
        m_dims = dims;
        m_count = countOf(dims);
        if (allocateBuffer()) return true;
        m_dims = Dims{};
        m_count = 0;
        return false;
    }

    Dims const& dims() const { return m_dims; }
    int dim(int axis) const { return m_dims[std::size_t(axis)]; }
    std::uint64_t count() const { return m_count; }
    float* data() const { return m_data; }
    bool ownsData() const { return m_owns; }

    /// Elements per step of the first index.
    std::uint64_t stride0() const {
        return N == 1 ? 1 : m_count / std::uint64_t(m_dims[0] > 0 ? m_dims[0] : 1);
    }

    /// A view of rank N - 1 on the i-th block along the first extent.
    template <int M = N, typename = std::enable_if_t<(M > 1)>>
    Tensor<N - 1> slice(int i) const {
        typename Tensor<N - 1>::Dims inner{};
        for (int a = 1; a < N; ++a) inner[std::size_t(a - 1)] = m_dims[std::size_t(a)];
        return Tensor<N - 1>(inner, m_data + std::uint64_t(i) * stride0(), internal::ViewTag{});
    }

    /// The element at the given indices (not checked).
    template <typename... Index>
    float& operator()(Index... index) const {
        static_assert(sizeof...(Index) == N, "one index per extent");
        std::array<int, N> const at{int(index)...};
        std::uint64_t offset = 0;
        for (int a = 0; a < N; ++a)
            offset = offset * std::uint64_t(m_dims[std::size_t(a)]) + std::uint64_t(at[std::size_t(a)]);
        return m_data[offset];
    }

    /// The row of the last extent at the first three indices of a rank-4 tensor. Each index outside
    /// its extent is reported at level 4 in "Tensor" and the row is then null; callers pass indices
    /// in range.
    template <int M = N, typename = std::enable_if_t<M == 4>>
    float* row(int i0, int i1, int i2) const {
        int const index[3] = {i0, i1, i2};
        bool inside = true;
        for (int a = 0; a < 3; ++a)
            if (index[a] < 0 || index[a] >= m_dims[std::size_t(a)]) {
                inside = false;
                KALVENOR_LOG(Log::Error, "Tensor",
                             "Trying to access dimension " + std::to_string(a) + " of size " +
                                 std::to_string(m_dims[std::size_t(a)]) + " at position " +
                                 std::to_string(index[a]));
            }
        return inside ? &(*this)(i0, i1, i2, 0) : nullptr;
    }

private:
    template <int>
    friend class Tensor;
    Tensor(Dims const& dims, float* data, internal::ViewTag)
        : m_dims(dims), m_count(countOf(dims)), m_data(data) {}

    /// The product of the extents; 0 when one is not positive.
    static std::uint64_t countOf(Dims const& dims) {
        std::uint64_t count = 1;
        for (int extent : dims) {
            if (extent <= 0) return 0;
            if (__builtin_mul_overflow(count, std::uint64_t(extent), &count)) return UINT64_MAX;
        }
        return count;
    }

    bool allocateBuffer() {
        m_owns = false;
        m_data = nullptr;
        if (m_count == 0) return true;
        if (m_count > std::uint64_t(PTRDIFF_MAX) / sizeof(float)) return false;
        m_data = new (std::nothrow) float[std::size_t(m_count)];
        m_owns = m_data != nullptr;
        return m_owns;
    }

    void release() {
        if (m_owns) delete[] m_data;
        m_data = nullptr;
        m_owns = false;
    }

    Dims m_dims{};
    std::uint64_t m_count = 0;
    float* m_data = nullptr;
    bool m_owns = false;
};

/// The coarse grid of one run. Each coarse size is the fine size divided by the factor d and rounded
/// up; the padding that makes the fine size a multiple of d lies at the high end of each axis. A
/// single slice stays a single slice.
struct Resampler {
    /// `downsampling` below 1 means 1 (no coarsening).
    Resampler(int width, int height, int slices, int downsampling);

    int W, H, S;           ///< fine sizes
    int padX, padY, padZ;  ///< fine padding
    int Hc, Wc, Sc;        ///< coarse sizes
    int d;                 ///< factor

    /// Block average with the edge replicated: every coarse cell is the mean of d x d (x d) fine
    /// cells, fine cells beyond the image repeating its last slice, row or column. `fine` has the
    /// extents S, H, W, C; `coarse` is given S', H', W', C (a new owned buffer when its extents
    /// differ; throws `std::bad_alloc` when that cannot be had). The work does not grow with d.
    void downsample(Tensor<4> const& fine, Tensor<4>& coarse) const;

    /// Linear (bilinear on a single slice, else trilinear) interpolation of `coarse` [S', H', W', C]
    /// onto `fine` [S, H, W, C], coarse cell centres at fine positions (j + 0.5) d - 0.5 and the
    /// outermost coarse values held beyond them.
    void upsample(Tensor<4> const& coarse, Tensor<4>& fine) const;
};

/// The linear interpolation of `Resampler::upsample`, with its per-axis neighbours and weights made
/// once, fine row by fine row.
class Upsampling {
public:
    explicit Upsampling(Resampler const& grid);

    /// Fine row (z, y) of the upsampling of `coarse` [S', H', W', C] into `out` (W x C floats).
    void row(Tensor<4> const& coarse, int z, int y, float* out) const;

private:
    /// The two coarse neighbours of a fine index and the weight of the second.
    struct Tap {
        int a;
        int b;
        float t;
    };
    static std::vector<Tap> tapsOf(int size, int coarseSize, int d);

    bool m_flat;
    std::vector<Tap> m_x, m_y, m_z;
};

/// `out[i] = exp(in[i] - m) / s` over i < n, m the largest input (at least the lowest finite float)
/// and s = max(sum of the exponentials, 1e-6). Nothing happens for n < 1; `out` may be `in`.
void softmax(float* out, float const* in, int n);

/// The C x C label compatibility matrix of `text`: the Potts matrix (0 on the diagonal, 1 elsewhere),
/// then for every triple "i, j, v" found in the text (left to right, anything in between ignored)
/// mu(i, j) = mu(j, i) = v. A pair outside the C classes is skipped with the level-3 warning "Invalid
/// label pair (i, j) for input with C classes"; a triple whose indices or value cannot be read as
/// numbers is skipped with a level-3 warning naming it. Throws `std::bad_alloc` for a C whose
/// matrix cannot be had.
Tensor<2> parseLabelCompatibilityString(std::string const& text, int classes);

/// The settings of a run, as the algorithm's parameters give them.
struct Settings {
    int radius = 5;
    int downsampling = 2;
    float adaptiveness = 0.5f;
    float smoothWeight = 0.05f;
    float appearanceSigma = 0.25f;
    float smoothnessSigma = 1.0f;
    int maxNumIter = 10;
    float convergenceThreshold = 0.001f;
};

/// The window of the pairwise term: (2 radius + 1) cells per axis, limited to the fine image's
/// extent, counted in coarse cells; half-widths by integer division.
struct Window {
    Window(int radius, int width, int height, int slices);
    int kz, ky, kx;
    int hz, hy, hx;
};

/// The element count of the per-voxel kernel, S' kz H' W' ky kx; saturates instead of overflowing.
std::uint64_t kernelElementCount(Resampler const& grid, Window const& window);

/// The largest kernel a run builds: 2^30 floats (4 GiB).
constexpr std::uint64_t kMaxKernelElements = std::uint64_t(1) << 30;

/// The bytes `MeanField` allocates for one run with `threads` threads: its coarse and compatibility
/// buffers, the per-thread rows and, when it lies within `kMaxKernelElements`, the kernel of a frame
/// (a larger one is refused before it is allocated).
MemoryBudget::Need meanFieldNeed(Resampler const& grid, Window const& window, int imageChannels, int classes,
                                 int threads);

/// Elements of work (as the passes count them, one per kernel value or product a row computes) that
/// a long pass does at most between two of its reports; a part holds at least one row a thread,
/// however long its rows.
constexpr std::int64_t kWorkBetweenReports = std::int64_t(1) << 22;

/// The mean-field inference of one run. The buffers of the run are allocated on construction, the
/// kernel per frame; allocation failures throw `std::bad_alloc`. The loops over voxels run as
/// OpenMP loops on the calling thread's team: over slices when there are at least two, else over
/// rows; every thread writes only its own slices or rows. The two long passes, the kernel and the
/// messages (seconds each on a large volume), run over rows in parts of about
/// `kWorkBetweenReports`, and call their `report` on the calling thread between two parts, outside
/// any parallel region: a run on the window's thread lets the events through there.
class MeanField {
public:
    /// `compatibility` is the C x C matrix mu; `imageChannels` the channel count of the image.
    MeanField(Resampler const& grid, Window const& window, int imageChannels, int classes,
              Settings const& settings, Tensor<2> compatibility);

    /// Builds the frame's kernel from the image frame [S, H, W, Cimg]: the spatial term plus the
    /// appearance term between coarse feature vectors. `report` (if any) is called between parts.
    void computeKernel(Tensor<4> const& image, std::function<void()> const& report = {});
    /// Frees the frame's kernel.
    void releaseKernel();
    /// Every voxel of `probabilities` becomes the softmax of its unary scores.
    void initialise(Tensor<4> const& unary, Tensor<4>& probabilities) const;
    /// What one step did to the probabilities.
    struct Step {
        /// Voxels whose distribution changed: overlap sum of sqrt(P Q) below 0.95.
        std::int64_t changed = 0;
        /// Whether any probability changed at all, in any bit. When none did, every later step
        /// computes the same probabilities again: the frame is at its fixed point.
        bool moved = false;
    };
    /// One mean-field step over the whole frame: coarse probabilities, messages through the window
    /// and the compatibilities, back to the fine grid, plus the weighted unary scores, softmax.
    /// `report` (if any) is called between the parts of the messages' pass.
    Step iterate(Tensor<4> const& unary, Tensor<4>& probabilities, std::function<void()> const& report = {});

    /// The frame's kernel, laid out [S', kz, H', ky, kx, W'] so that the window loops run along x'.
    Tensor<6> const& kernel() const { return m_kernel; }

private:
    void computeMessages(std::function<void()> const& report);
    /// The messages brought to the fine grid row by row, plus the weighted unary scores, softmax.
    Step update(Tensor<4> const& unary, Tensor<4>& probabilities) const;

    Resampler m_grid;
    Window m_window;
    int m_imageChannels;
    int m_classes;
    Settings m_settings;
    Tensor<2> m_compatibility;
    Tensor<3> m_spatial;      ///< Ks [kz, ky, kx]
    Tensor<4> m_features;     ///< A [S', H', W', Cimg]
    Tensor<4> m_coarse;       ///< B [S', H', W', C]
    Tensor<4> m_messages;     ///< M [S', H', W', C]
    Upsampling m_upsampling;  ///< M to the fine grid (F), one row at a time
    Tensor<6> m_kernel;       ///< K [S', kz, H', ky, kx, W']
};

}  // namespace Kalvenor::CRF
