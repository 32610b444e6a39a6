#include "clustering/ConvolutionalCRFDetail.h"

#include <locale.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/core/threading/ParallelTeam.h"

namespace Kalvenor::CRF {

namespace {

constexpr char const* kCategory = "ConvolutionalCRFAlgorithm";

/// The fine cells first..last of a coarse cell along one axis; cells beyond the image repeat the
/// last one, which therefore counts 1 + extra times.
struct Block {
    int first;
    int last;
    std::int64_t extra;
};

Block blockOf(int coarseIndex, int d, int size) {
    std::int64_t const first = std::int64_t(coarseIndex) * d;
    std::int64_t const end = first + d - 1;
    std::int64_t const last = std::min<std::int64_t>(end, size - 1);
    return {int(first), int(last), end - last};
}

/// The team of a loop over `slices` x `rows` rows of `rowWork` elements each.
int teamOf(int slices, int rows, std::int64_t rowWork) {
    return Threading::ParallelTeam::size(std::int64_t(slices) * rows * rowWork);
}

/// Calls f(z, y) for every row of a grid of `slices` x `rows`, in parallel over the slices when
/// there are at least two, else over the rows; static scheduling either way, on `team` threads.
template <typename F>
void forEachRowOn(int team, int slices, int rows, F const& f) {
    if (slices >= 2) {
#pragma omp parallel for schedule(static) num_threads(team)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < rows; ++y) f(z, y);
    } else {
#pragma omp parallel for schedule(static) num_threads(team)
        for (int y = 0; y < rows; ++y) f(0, y);
    }
}

/// Calls f(z, y) for every row of a grid of `slices` x `rows`, rows of `rowWork` elements each, on
/// `team` threads: in parts of whole rows, taken in order, each of at most `kWorkBetweenReports`
/// elements or one row a thread; in parallel over the rows of a part, static scheduling. `report`,
/// when given, is called on the calling thread between two parts, outside the parallel regions.
template <typename F>
void forEachRowInParts(int team, int slices, int rows, std::int64_t rowWork,
                       std::function<void()> const& report, F const& f) {
    std::int64_t const total = std::int64_t(slices) * rows;
    std::int64_t const part =
        std::max<std::int64_t>(team, kWorkBetweenReports / std::max<std::int64_t>(rowWork, 1));
    for (std::int64_t first = 0; first < total; first += part) {
        if (first > 0 && report) report();
        std::int64_t const end = std::min(total, first + part);
#pragma omp parallel for schedule(static) num_threads(team)
        for (std::int64_t row = first; row < end; ++row) f(int(row / rows), int(row % rows));
    }
}

/// The same on a team for rows of `rowWork` elements each.
template <typename F>
void forEachRow(int slices, int rows, std::int64_t rowWork, F const& f) {
    forEachRowOn(teamOf(slices, rows, rowWork), slices, rows, f);
}

/// The same as `forEachRowOn`, summing what f returns (counts, so the sum does not
/// depend on the team); each thread adds its share once.
template <typename F>
std::int64_t sumOverRows(int team, int slices, int rows, F const& f) {
    std::int64_t total = 0;
    if (slices >= 2) {
#pragma omp parallel for schedule(static) reduction(+ : total) num_threads(team)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < rows; ++y) total += f(z, y);
    } else {
#pragma omp parallel for schedule(static) reduction(+ : total) num_threads(team)
        for (int y = 0; y < rows; ++y) total += f(0, y);
    }
    return total;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isValueChar(char c) {
    return isDigit(c) || c == '-' || c == '.';
}

/// One triple "i , j , v" of the compatibility text, as the pattern
/// ([0-9]+)\s*,\s*([0-9]+)\s*,\s*([0-9\-\.]+) finds it: the three groups' texts.
struct Triple {
    std::string_view first, second, value;
};

/// The leftmost triple at or after `pos`, moving `pos` past it; false when there is none. Scans in
/// one pass instead of running a regular expression, whose matcher recurses per character and
/// could exhaust the stack on long texts; the triples found are the same.
bool nextTriple(std::string_view text, std::size_t& pos, Triple& triple) {
    std::size_t const n = text.size();
    auto run = [&](std::size_t at, bool (*accept)(char)) {
        std::size_t end = at;
        while (end < n && accept(text[end])) ++end;
        return end;
    };
    auto skipBlanks = [&](std::size_t at) { return run(at, isBlank); };
    while (pos < n) {
        if (!isDigit(text[pos])) {
            ++pos;
            continue;
        }
        // A match starting inside this run of digits would fail where one starting at its first
        // digit fails, so a failed attempt resumes after the run.
        std::size_t const firstEnd = run(pos, isDigit);
        std::size_t at = skipBlanks(firstEnd);
        std::size_t secondBegin = 0, secondEnd = 0, valueBegin = 0, valueEnd = 0;
        bool matched = at < n && text[at] == ',';
        if (matched) {
            secondBegin = skipBlanks(at + 1);
            secondEnd = run(secondBegin, isDigit);
            matched = secondEnd > secondBegin;
        }
        if (matched) {
            at = skipBlanks(secondEnd);
            matched = at < n && text[at] == ',';
        }
        if (matched) {
            valueBegin = skipBlanks(at + 1);
            valueEnd = run(valueBegin, isValueChar);
            matched = valueEnd > valueBegin;
        }
        if (!matched) {
            pos = firstEnd;
            continue;
        }
        triple = {text.substr(pos, firstEnd - pos), text.substr(secondBegin, secondEnd - secondBegin),
                  text.substr(valueBegin, valueEnd - valueBegin)};
        pos = valueEnd;
        return true;
    }
    return false;
}

/// An index group as a whole int; false when it does not fit.
bool readIndex(std::string_view text, int& value) {
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

/// The longest prefix of a value group that forms a number ("0.5-1" gives 0.5), read as std::stof
/// reads it but in the "C" locale whatever the process's locale is; false where std::stof would
/// throw: no number at all, or a value beyond the float range or below its normal range.
bool readValue(std::string_view text, float& value) {
    static locale_t const cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string const group(text);
    char* end = nullptr;
    errno = 0;
    value = cLocale ? strtof_l(group.c_str(), &end, cLocale) : std::strtof(group.c_str(), &end);
    return end != group.c_str() && errno != ERANGE;
}

/// The softmax of `softmax`, here so that the voxel loops inline it; `Classes` fixes n at compile
/// time for the common cases (0: n at run time).
template <int Classes = 0>
inline void softmaxOf(float* out, float const* in, int n) {
    if constexpr (Classes > 0) n = Classes;
    if (n < 1) return;
    float largest = -3.4028235e38f;
    for (int i = 0; i < n; ++i) largest = std::max(largest, in[i]);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        // exp(0) is 1 exactly, so the largest entry needs no exponential. Below -87 the exponential
        // is under the smallest normal float: 0 instead, which spares the library's slow underflow
        // path and differs by less than 1e-38.
        float const shifted = in[i] - largest;
        out[i] = shifted == 0.0f ? 1.0f : shifted < -87.0f ? 0.0f : std::exp(shifted);
        sum += out[i];
    }
    sum = std::max(sum, 1e-6f);
    for (int i = 0; i < n; ++i) out[i] /= sum;
}

}  // namespace

Resampler::Resampler(int width, int height, int slices, int downsampling)
    : W(width), H(height), S(slices), d(std::max(downsampling, 1)) {
    // Coarse size = fine size / d rounded up, in 64 bits so that a large d cannot overflow.
    auto coarse = [this](int size) { return int((std::int64_t(size) + d - 1) / d); };
    auto padding = [this](int size, int coarseSize) { return int(std::int64_t(coarseSize) * d - size); };
    Wc = coarse(W);
    Hc = coarse(H);
    padX = padding(W, Wc);
    padY = padding(H, Hc);
    if (S < 2) {
        padZ = 0;
        Sc = 1;
    } else {
        Sc = coarse(S);
        padZ = padding(S, Sc);
    }
}

void Resampler::downsample(Tensor<4> const& fine, Tensor<4>& coarse) const {
    int const C = fine.dim(3);
    Tensor<4>::Dims const target{Sc, Hc, Wc, C};
    if (coarse.dims() != target && !coarse.allocate(target)) throw std::bad_alloc();
    bool const flat = S == 1;
    float const weight = flat ? std::pow(float(d), -2.0f) : std::pow(float(d), -3.0f);
    // The replicated edge is summed once with its multiplicity, so the work does not grow with d;
    // inside the image every term is added on its own, in z, y, x order.
    forEachRow(Sc, Hc, std::int64_t(W) * d * (flat ? 1 : d) * C, [&](int zc, int yc) {
        Block const bz = flat ? Block{0, 0, 0} : blockOf(zc, d, S);
        Block const by = blockOf(yc, d, H);
        for (int xc = 0; xc < Wc; ++xc) {
            Block const bx = blockOf(xc, d, W);
            float* out = &coarse(zc, yc, xc, 0);
            std::fill(out, out + C, 0.0f);
            for (int z = bz.first; z <= bz.last; ++z) {
                float const mz = z == bz.last ? float(1 + bz.extra) : 1.0f;
                for (int y = by.first; y <= by.last; ++y) {
                    float const my = y == by.last ? float(1 + by.extra) : 1.0f;
                    float const* in = &fine(z, y, bx.first, 0);
                    for (int x = bx.first; x <= bx.last; ++x, in += C) {
                        float const mx = x == bx.last ? float(1 + bx.extra) : 1.0f;
                        float const w = weight * (mz * my * mx);
                        for (int c = 0; c < C; ++c) out[c] += in[c] * w;
                    }
                }
            }
        }
    });
}

void Resampler::upsample(Tensor<4> const& coarse, Tensor<4>& fine) const {
    Upsampling const upsampling(*this);
    forEachRow(S, H, std::int64_t(W) * coarse.dim(3),
               [&](int z, int y) { upsampling.row(coarse, z, y, &fine(z, y, 0, 0)); });
}

Upsampling::Upsampling(Resampler const& grid)
    : m_flat(grid.S == 1),
      m_x(tapsOf(grid.W, grid.Wc, grid.d)),
      m_y(tapsOf(grid.H, grid.Hc, grid.d)),
      m_z(tapsOf(grid.S, grid.Sc, grid.d)) {}

std::vector<Upsampling::Tap> Upsampling::tapsOf(int size, int coarseSize, int d) {
    std::vector<Tap> taps(std::size_t(std::max(size, 0)));
    for (int i = 0; i < size; ++i) {
        float const s = (float(i) + 0.5f) / float(d) - 0.5f;
        float const below = std::floor(s);
        int const i0 = int(below);
        taps[std::size_t(i)] = {std::clamp(i0, 0, coarseSize - 1), std::clamp(i0 + 1, 0, coarseSize - 1),
                                s - below};
    }
    return taps;
}

void Upsampling::row(Tensor<4> const& coarse, int z, int y, float* out) const {
    int const C = coarse.dim(3);
    Tap const& vy = m_y[std::size_t(y)];
    Tap const vz = m_flat ? Tap{0, 0, 0.0f} : m_z[std::size_t(z)];
    // The four coarse rows around this fine row: slices a and b, rows a and b.
    float const* lowTop = &coarse(vz.a, vy.a, 0, 0);
    float const* lowBottom = &coarse(vz.a, vy.b, 0, 0);
    float const* highTop = &coarse(vz.b, vy.a, 0, 0);
    float const* highBottom = &coarse(vz.b, vy.b, 0, 0);
    auto bilinear = [&](float const* top, float const* bottom, std::ptrdiff_t a, std::ptrdiff_t b, float t) {
        float const upper = top[a] + (top[b] - top[a]) * t;
        float const lower = bottom[a] + (bottom[b] - bottom[a]) * t;
        return upper + (lower - upper) * vy.t;
    };
    for (std::size_t x = 0; x < m_x.size(); ++x, out += C) {
        Tap const& vx = m_x[x];
        std::ptrdiff_t const a = std::ptrdiff_t(vx.a) * C, b = std::ptrdiff_t(vx.b) * C;
        for (int c = 0; c < C; ++c) {
            float const low = bilinear(lowTop, lowBottom, a + c, b + c, vx.t);
            if (m_flat) {
                out[c] = low;
            } else {
                float const high = bilinear(highTop, highBottom, a + c, b + c, vx.t);
                out[c] = low + (high - low) * vz.t;
            }
        }
    }
}

void softmax(float* out, float const* in, int n) {
    softmaxOf(out, in, n);
}

Tensor<2> parseLabelCompatibilityString(std::string const& text, int classes) {
    Tensor<2> mu({classes, classes}, nullptr);
    for (int i = 0; i < classes; ++i)
        for (int j = 0; j < classes; ++j) mu(i, j) = i == j ? 0.0f : 1.0f;
    std::size_t pos = 0;
    Triple triple;
    while (nextTriple(text, pos, triple)) {
        int i = 0, j = 0;
        float value = 0.0f;
        if (!readIndex(triple.first, i) || !readIndex(triple.second, j) || !readValue(triple.value, value)) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Cannot read the label compatibility '" + std::string(triple.first) + "," +
                             std::string(triple.second) + "," + std::string(triple.value) +
                             "'; it is skipped");
            continue;
        }
        if (i < 0 || i >= classes || j < 0 || j >= classes) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Invalid label pair (" + std::to_string(i) + ", " + std::to_string(j) +
                             ") for input with " + std::to_string(classes) + " classes");
            continue;
        }
        mu(i, j) = value;
        mu(j, i) = value;
    }
    return mu;
}

Window::Window(int radius, int width, int height, int slices) {
    std::int64_t const k = 2 * std::int64_t(radius) + 1;
    kz = int(std::min<std::int64_t>(k, slices));
    ky = int(std::min<std::int64_t>(k, height));
    kx = int(std::min<std::int64_t>(k, width));
    hz = (kz - 1) / 2;
    hy = (ky - 1) / 2;
    hx = (kx - 1) / 2;
}

std::uint64_t kernelElementCount(Resampler const& grid, Window const& window) {
    std::uint64_t count = 1;
    for (int extent : {grid.Sc, window.kz, grid.Hc, grid.Wc, window.ky, window.kx})
        if (__builtin_mul_overflow(count, std::uint64_t(std::max(extent, 0)), &count)) return UINT64_MAX;
    return count;
}

MemoryBudget::Need meanFieldNeed(Resampler const& grid, Window const& window, int imageChannels, int classes,
                                 int threads) {
    MemoryBudget::Need need;
    need.add({classes, classes}, sizeof(float))                          // mu
        .add({window.kz, window.ky, window.kx}, sizeof(float))           // Ks
        .add({grid.Sc, grid.Hc, grid.Wc, imageChannels}, sizeof(float))  // A
        .add({2, grid.Sc, grid.Hc, grid.Wc, classes}, sizeof(float))     // B and M
        .add({threads, classes, grid.Wc}, sizeof(float))                 // message sums, one row a thread
        .add({threads, grid.W, classes}, sizeof(float))                  // fine messages, one row a thread
        .add({grid.S, grid.H}, 1);                                       // a changed-bits flag a fine row
    if (std::uint64_t const kernel = kernelElementCount(grid, window); kernel <= kMaxKernelElements)
        need.add({std::int64_t(kernel)}, sizeof(float));
    return need;
}

MeanField::MeanField(Resampler const& grid, Window const& window, int imageChannels, int classes,
                     Settings const& settings, Tensor<2> compatibility)
    : m_grid(grid),
      m_window(window),
      m_imageChannels(imageChannels),
      m_classes(classes),
      m_settings(settings),
      m_compatibility(std::move(compatibility)),
      m_spatial({window.kz, window.ky, window.kx}, nullptr),
      m_features({grid.Sc, grid.Hc, grid.Wc, imageChannels}, nullptr),
      m_coarse({grid.Sc, grid.Hc, grid.Wc, classes}, nullptr),
      m_messages({grid.Sc, grid.Hc, grid.Wc, classes}, nullptr),
      m_upsampling(grid) {
    // The spatial term falls off with the distance itself (not its square), in coarse cells.
    float const scale = settings.smoothnessSigma * float(settings.radius);
    for (int iz = 0; iz < window.kz; ++iz)
        for (int iy = 0; iy < window.ky; ++iy)
            for (int ix = 0; ix < window.kx; ++ix) {
                float const dz = float(iz - window.hz), dy = float(iy - window.hy),
                            dx = float(ix - window.hx);
                m_spatial(iz, iy, ix) = std::exp(-0.5f * std::sqrt(dz * dz + dy * dy + dx * dx) / scale);
            }
}

void MeanField::computeKernel(Tensor<4> const& image, std::function<void()> const& report) {
    m_grid.downsample(image, m_features);
    if (!m_kernel.allocate({m_grid.Sc, m_window.kz, m_grid.Hc, m_window.ky, m_window.kx, m_grid.Wc}))
        throw std::bad_alloc();
    Window const& win = m_window;
    int const Cimg = m_imageChannels, Wc = m_grid.Wc;
    float const smoothWeight = m_settings.smoothWeight;
    float const adaptiveness = m_settings.adaptiveness;
    float const appearanceSigma = m_settings.appearanceSigma;
    std::int64_t const rowWork = std::int64_t(win.kz) * win.ky * win.kx * Wc * (Cimg + 1);
    int const team = teamOf(m_grid.Sc, m_grid.Hc, rowWork);
    forEachRowInParts(team, m_grid.Sc, m_grid.Hc, rowWork, report, [&](int zc, int yc) {
        for (int iz = 0; iz < win.kz; ++iz) {
            int const z2 = std::clamp(zc + iz - win.hz, 0, m_grid.Sc - 1);
            for (int iy = 0; iy < win.ky; ++iy) {
                int const y2 = std::clamp(yc + iy - win.hy, 0, m_grid.Hc - 1);
                for (int ix = 0; ix < win.kx; ++ix) {
                    float const spatial = smoothWeight * m_spatial(iz, iy, ix);
                    float* k = &m_kernel(zc, iz, yc, iy, ix, 0);
                    for (int xc = 0; xc < Wc; ++xc) {
                        // The reference vector is read on the neighbour's slice z2 at the centre's
                        // row and column, not on the centre's own slice: across slices the
                        // appearance term compares within the neighbour's slice. Kept so, as
                        // results depend on it (in 2-D both agree).
                        float const* reference = &m_features(z2, yc, xc, 0);
                        float const* neighbour =
                            &m_features(z2, y2, std::clamp(xc + ix - win.hx, 0, Wc - 1), 0);
                        float a = 0.0f;
                        for (int c = 0; c < Cimg; ++c) {
                            float const diff = neighbour[c] - reference[c];
                            a += diff * diff;
                        }
                        k[xc] = spatial + adaptiveness * std::exp(-0.5f * std::sqrt(a) / appearanceSigma);
                    }
                }
            }
        }
    });
}

void MeanField::releaseKernel() {
    m_kernel = Tensor<6>();
}

void MeanField::initialise(Tensor<4> const& unary, Tensor<4>& probabilities) const {
    int const C = m_classes;
    forEachRow(m_grid.S, m_grid.H, std::int64_t(m_grid.W) * C, [&](int z, int y) {
        for (int x = 0; x < m_grid.W; ++x) softmaxOf(&probabilities(z, y, x, 0), &unary(z, y, x, 0), C);
    });
}

MeanField::Step MeanField::iterate(Tensor<4> const& unary, Tensor<4>& probabilities,
                                   std::function<void()> const& report) {
    m_grid.downsample(probabilities, m_coarse);
    computeMessages(report);
    return update(unary, probabilities);
}

namespace {

/// The messages of one coarse row: g[c', x'] = sum over the window of K * B, then M[x', c] = -sum
/// over c' of mu(c, c') g[c', x']. For each window offset the kernel row (one value per x') meets the
/// shifted neighbour row of the coarse probabilities, in long loops along x' that stream K
/// once and run as vector operations; where the shift leaves the grid the edge column stands in.
/// `g` holds C x W' floats; `Classes` fixes C at compile time for the common cases (0: at run time).
template <int Classes>
void messagesOfRow(Resampler const& grid, Window const& win, Tensor<6> const& kernel, Tensor<4> const& coarse,
                   Tensor<2> const& mu, int classes, int zc, int yc, float* g, Tensor<4>& messages) {
    int const C = Classes > 0 ? Classes : classes;
    int const Wc = grid.Wc;
    std::fill(g, g + std::ptrdiff_t(C) * Wc, 0.0f);
    for (int iz = 0; iz < win.kz; ++iz) {
        int const z2 = std::clamp(zc + iz - win.hz, 0, grid.Sc - 1);
        for (int iy = 0; iy < win.ky; ++iy) {
            int const y2 = std::clamp(yc + iy - win.hy, 0, grid.Hc - 1);
            float const* b = &coarse(z2, y2, 0, 0);
            for (int ix = 0; ix < win.kx; ++ix) {
                float const* k = &kernel(zc, iz, yc, iy, ix, 0);
                int const shift = ix - win.hx;
                int const begin = std::clamp(-shift, 0, Wc);
                int const end = std::clamp(Wc - shift, begin, Wc);
                for (int xc = 0; xc < begin; ++xc)
                    for (int c = 0; c < C; ++c) g[std::ptrdiff_t(c) * Wc + xc] += k[xc] * b[c];
                for (int xc = begin; xc < end; ++xc)
                    for (int c = 0; c < C; ++c)
                        g[std::ptrdiff_t(c) * Wc + xc] += k[xc] * b[(xc + shift) * C + c];
                for (int xc = end; xc < Wc; ++xc)
                    for (int c = 0; c < C; ++c) g[std::ptrdiff_t(c) * Wc + xc] += k[xc] * b[(Wc - 1) * C + c];
            }
        }
    }
    for (int xc = 0; xc < Wc; ++xc) {
        float* m = &messages(zc, yc, xc, 0);
        for (int c = 0; c < C; ++c) {
            float sum = 0.0f;
            for (int c2 = 0; c2 < C; ++c2) sum += mu(c, c2) * g[std::ptrdiff_t(c2) * Wc + xc];
            m[c] = -sum;
        }
    }
}

}  // namespace

void MeanField::computeMessages(std::function<void()> const& report) {
    int const C = m_classes;
    std::int64_t const rowWork = std::int64_t(m_window.kz) * m_window.ky * m_window.kx * m_grid.Wc * C;
    int const team = teamOf(m_grid.Sc, m_grid.Hc, rowWork);
    // One row of sums per thread, made before the parallel loop so that nothing inside it allocates.
    std::vector<std::vector<float>> scratch(std::size_t(team),
                                            std::vector<float>(std::size_t(C) * std::size_t(m_grid.Wc)));
    forEachRowInParts(team, m_grid.Sc, m_grid.Hc, rowWork, report, [&](int zc, int yc) {
        float* g = scratch[std::size_t(omp_get_thread_num())].data();
        if (C == 2)
            messagesOfRow<2>(m_grid, m_window, m_kernel, m_coarse, m_compatibility, 2, zc, yc, g, m_messages);
        else
            messagesOfRow<0>(m_grid, m_window, m_kernel, m_coarse, m_compatibility, C, zc, yc, g, m_messages);
    });
}

namespace {

/// The update of one fine row of W voxels: L = F + w U (in `l`, which holds F), Q = softmax(L), the
/// overlap sum of sqrt(P Q) against 0.95, P = Q. Done in passes over the row, so that the weighting
/// and the overlaps run as vector operations. `moved` tells whether Q differs from P in any bit.
template <int Classes>
std::int64_t updateRow(int W, int classes, float unaryWeight, float* l, float const* u, float* p,
                       bool& moved) {
    int const C = Classes > 0 ? Classes : classes;
    std::ptrdiff_t const n = std::ptrdiff_t(W) * C;
    for (std::ptrdiff_t i = 0; i < n; ++i) l[i] += unaryWeight * u[i];
    for (int x = 0; x < W; ++x) softmaxOf<Classes>(l + std::ptrdiff_t(x) * C, l + std::ptrdiff_t(x) * C, C);
    moved = std::memcmp(p, l, std::size_t(n) * sizeof(float)) != 0;
    std::int64_t changed = 0;
    for (int x = 0; x < W; ++x) {
        float const* q = l + std::ptrdiff_t(x) * C;
        float* px = p + std::ptrdiff_t(x) * C;
        float overlap = 0.0f;
        for (int c = 0; c < C; ++c) overlap += std::sqrt(px[c] * q[c]);
        for (int c = 0; c < C; ++c) px[c] = q[c];
        changed += double(overlap) < 0.95 ? 1 : 0;
    }
    return changed;
}

}  // namespace

MeanField::Step MeanField::update(Tensor<4> const& unary, Tensor<4>& probabilities) const {
    int const C = m_classes, W = m_grid.W, H = m_grid.H;
    float const unaryWeight = 1.0f - m_settings.adaptiveness;
    // One fine row of messages per thread, made before the parallel loop; one flag per row, each
    // written only by the thread of its row.
    int const team = teamOf(m_grid.S, H, std::int64_t(W) * C);
    std::vector<std::vector<float>> rows(std::size_t(team),
                                         std::vector<float>(std::size_t(W) * std::size_t(C)));
    std::vector<unsigned char> rowMoved(std::size_t(m_grid.S) * std::size_t(H), 0);
    Step step;
    step.changed = sumOverRows(team, m_grid.S, H, [&](int z, int y) {
        float* l = rows[std::size_t(omp_get_thread_num())].data();
        m_upsampling.row(m_messages, z, y, l);
        float const* u = &unary(z, y, 0, 0);
        float* p = &probabilities(z, y, 0, 0);
        bool moved = false;
        std::int64_t const changed = C == 2 ? updateRow<2>(W, 2, unaryWeight, l, u, p, moved)
                                            : updateRow<0>(W, C, unaryWeight, l, u, p, moved);
        rowMoved[std::size_t(z) * std::size_t(H) + std::size_t(y)] = moved;
        return changed;
    });
    step.moved = std::find(rowMoved.begin(), rowMoved.end(), 1) != rowMoved.end();
    return step;
}

}  // namespace Kalvenor::CRF
