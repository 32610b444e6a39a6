#include "clustering/ConvolutionalCRFDetail.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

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

/// The two coarse neighbours of a fine index and the weight of the second.
struct Tap {
    int a;
    int b;
    float t;
};

std::vector<Tap> tapsOf(int size, int coarseSize, int d) {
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

/// Calls f(z, y) for every row of a grid of `slices` x `rows`, in parallel over the slices when
/// there are at least two, else over the rows; static scheduling either way.
template <typename F>
void forEachRow(int slices, int rows, F const& f) {
    if (slices >= 2) {
#pragma omp parallel for schedule(static)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < rows; ++y) f(z, y);
    } else {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < rows; ++y) f(0, y);
    }
}

/// The same, summing what f returns; each thread adds its share once.
template <typename F>
std::int64_t sumOverRows(int slices, int rows, F const& f) {
    std::int64_t total = 0;
    if (slices >= 2) {
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < rows; ++y) total += f(z, y);
    } else {
#pragma omp parallel for schedule(static) reduction(+ : total)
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

/// The longest prefix of a value group that forms a number ("0.5-1" gives 0.5), independent of the
/// locale; false when there is none or it is out of the float range.
bool readValue(std::string_view text, float& value) {
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return error == std::errc();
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
    forEachRow(Sc, Hc, [&](int zc, int yc) {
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
    int const C = coarse.dim(3);
    std::vector<Tap> const tx = tapsOf(W, Wc, d), ty = tapsOf(H, Hc, d), tz = tapsOf(S, Sc, d);
    bool const flat = S == 1;
    forEachRow(S, H, [&](int z, int y) {
        Tap const& vy = ty[std::size_t(y)];
        Tap const& vz = flat ? Tap{0, 0, 0.0f} : tz[std::size_t(z)];
        float* out = &fine(z, y, 0, 0);
        for (int x = 0; x < W; ++x, out += C) {
            Tap const& vx = tx[std::size_t(x)];
            auto bilinear = [&](int zc, int c) {
                float const aa = coarse(zc, vy.a, vx.a, c), ab = coarse(zc, vy.a, vx.b, c);
                float const ba = coarse(zc, vy.b, vx.a, c), bb = coarse(zc, vy.b, vx.b, c);
                float const top = aa + (ab - aa) * vx.t;
                float const bottom = ba + (bb - ba) * vx.t;
                return top + (bottom - top) * vy.t;
            };
            for (int c = 0; c < C; ++c) {
                if (flat) {
                    out[c] = bilinear(0, c);
                } else {
                    float const low = bilinear(vz.a, c), high = bilinear(vz.b, c);
                    out[c] = low + (high - low) * vz.t;
                }
            }
        }
    });
}

void softmax(float* out, float const* in, int n) {
    if (n < 1) return;
    float largest = -3.4028235e38f;
    for (int i = 0; i < n; ++i) largest = std::max(largest, in[i]);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        out[i] = std::exp(in[i] - largest);
        sum += out[i];
    }
    sum = std::max(sum, 1e-6f);
    for (int i = 0; i < n; ++i) out[i] /= sum;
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
      m_fine({grid.S, grid.H, grid.W, classes}, nullptr) {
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

void MeanField::computeKernel(Tensor<4> const& image) {
    m_grid.downsample(image, m_features);
    if (!m_kernel.allocate({m_grid.Sc, m_window.kz, m_grid.Hc, m_grid.Wc, m_window.ky, m_window.kx}))
        throw std::bad_alloc();
    Window const& win = m_window;
    int const Cimg = m_imageChannels;
    float const smoothWeight = m_settings.smoothWeight;
    float const adaptiveness = m_settings.adaptiveness;
    float const appearanceSigma = m_settings.appearanceSigma;
    forEachRow(m_grid.Sc, m_grid.Hc, [&](int zc, int yc) {
        for (int iz = 0; iz < win.kz; ++iz) {
            int const z2 = std::clamp(zc + iz - win.hz, 0, m_grid.Sc - 1);
            float* k = &m_kernel(zc, iz, yc, 0, 0, 0);
            for (int xc = 0; xc < m_grid.Wc; ++xc) {
                // The reference vector is read on the neighbour's slice z2 at the centre's row and
                // column, not on the centre's own slice; the appearance term across slices thus
                // compares within one slice. Kept so, as results depend on it (in 2-D both agree).
                float const* reference = &m_features(z2, yc, xc, 0);
                for (int iy = 0; iy < win.ky; ++iy) {
                    int const y2 = std::clamp(yc + iy - win.hy, 0, m_grid.Hc - 1);
                    for (int ix = 0; ix < win.kx; ++ix) {
                        int const x2 = std::clamp(xc + ix - win.hx, 0, m_grid.Wc - 1);
                        float const* neighbour = &m_features(z2, y2, x2, 0);
                        float a = 0.0f;
                        for (int c = 0; c < Cimg; ++c) {
                            float const diff = neighbour[c] - reference[c];
                            a += diff * diff;
                        }
                        *k++ = smoothWeight * m_spatial(iz, iy, ix) +
                               adaptiveness * std::exp(-0.5f * std::sqrt(a) / appearanceSigma);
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
    forEachRow(m_grid.S, m_grid.H, [&](int z, int y) {
        for (int x = 0; x < m_grid.W; ++x) softmax(&probabilities(z, y, x, 0), &unary(z, y, x, 0), C);
    });
}

std::int64_t MeanField::iterate(Tensor<4> const& unary, Tensor<4>& probabilities) {
    m_grid.downsample(probabilities, m_coarse);
    computeMessages();
    m_grid.upsample(m_messages, m_fine);
    return update(unary, probabilities);
}

namespace {

/// The messages of one coarse row: g[x', c'] = sum over the window of K * B, streaming the row's
/// kernel once, then M[x', c] = -sum over c' of mu(c, c') g[x', c']. `Classes` fixes C at compile
/// time for the common cases (0: C at run time).
template <int Classes>
void messagesOfRow(Resampler const& grid, Window const& win, Tensor<6> const& kernel, Tensor<4> const& coarse,
                   Tensor<2> const& mu, int classes, int zc, int yc, std::vector<float>& g,
                   Tensor<4>& messages) {
    int const C = Classes > 0 ? Classes : classes;
    int const Wc = grid.Wc;
    g.assign(std::size_t(Wc) * std::size_t(C), 0.0f);
    // Columns whose whole window lies inside the grid read their neighbours without clamping.
    int const interiorBegin = win.hx;
    int const interiorEnd = Wc - (win.kx - 1 - win.hx);
    for (int iz = 0; iz < win.kz; ++iz) {
        int const z2 = std::clamp(zc + iz - win.hz, 0, grid.Sc - 1);
        float const* k = &kernel(zc, iz, yc, 0, 0, 0);
        for (int xc = 0; xc < Wc; ++xc) {
            float* gx = g.data() + std::size_t(xc) * std::size_t(C);
            bool const interior = xc >= interiorBegin && xc < interiorEnd;
            for (int iy = 0; iy < win.ky; ++iy, k += win.kx) {
                int const y2 = std::clamp(yc + iy - win.hy, 0, grid.Hc - 1);
                float const* row = &coarse(z2, y2, 0, 0);
                if (interior) {
                    float const* b = row + std::ptrdiff_t(xc - win.hx) * C;
                    for (int ix = 0; ix < win.kx; ++ix, b += C)
                        for (int c = 0; c < C; ++c) gx[c] += k[ix] * b[c];
                } else {
                    for (int ix = 0; ix < win.kx; ++ix) {
                        int const x2 = std::clamp(xc + ix - win.hx, 0, Wc - 1);
                        float const* b = row + std::ptrdiff_t(x2) * C;
                        for (int c = 0; c < C; ++c) gx[c] += k[ix] * b[c];
                    }
                }
            }
        }
    }
    for (int xc = 0; xc < Wc; ++xc) {
        float const* gx = g.data() + std::size_t(xc) * std::size_t(C);
        float* m = &messages(zc, yc, xc, 0);
        for (int c = 0; c < C; ++c) {
            float sum = 0.0f;
            for (int c2 = 0; c2 < C; ++c2) sum += mu(c, c2) * gx[c2];
            m[c] = -sum;
        }
    }
}

}  // namespace

void MeanField::computeMessages() {
    // One scratch row per thread, made before the parallel loop so that nothing inside it allocates
    // more than the first call's size.
    std::vector<std::vector<float>> scratch(std::size_t(std::max(omp_get_max_threads(), 1)));
    for (auto& row : scratch) row.reserve(std::size_t(m_grid.Wc) * std::size_t(m_classes));
    forEachRow(m_grid.Sc, m_grid.Hc, [&](int zc, int yc) {
        std::vector<float>& g = scratch[std::size_t(omp_get_thread_num())];
        if (m_classes == 2)
            messagesOfRow<2>(m_grid, m_window, m_kernel, m_coarse, m_compatibility, 2, zc, yc, g, m_messages);
        else
            messagesOfRow<0>(m_grid, m_window, m_kernel, m_coarse, m_compatibility, m_classes, zc, yc, g,
                             m_messages);
    });
}

std::int64_t MeanField::update(Tensor<4> const& unary, Tensor<4>& probabilities) {
    int const C = m_classes;
    float const unaryWeight = 1.0f - m_settings.adaptiveness;
    return sumOverRows(m_grid.S, m_grid.H, [&](int z, int y) {
        std::int64_t changed = 0;
        float* l = &m_fine(z, y, 0, 0);
        float const* u = &unary(z, y, 0, 0);
        float* p = &probabilities(z, y, 0, 0);
        for (int x = 0; x < m_grid.W; ++x, l += C, u += C, p += C) {
            for (int c = 0; c < C; ++c) l[c] += unaryWeight * u[c];
            softmax(l, l, C);
            float overlap = 0.0f;
            for (int c = 0; c < C; ++c) overlap += std::sqrt(p[c] * l[c]);
            std::copy(l, l + C, p);
            if (double(overlap) < 0.95) ++changed;
        }
        return changed;
    });
}

}  // namespace Kalvenor::CRF
