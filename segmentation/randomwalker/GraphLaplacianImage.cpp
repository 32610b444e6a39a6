#include "segmentation/randomwalker/GraphLaplacianImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/LargePages.h"
#include "host/data/image/SharedImage.h"
#include "segmentation/randomwalker/NodeBlocks.h"

namespace Kalvenor {

namespace {

constexpr float kEpsilon = 1e-5f;
/// Integer images whose largest edge difference is below this look their weights up in a table.
constexpr float kWeightTableLimit = 65536.0f;
/// Grid rows a thread takes at a time: the threads ask for work as they come free, so that one the
/// system holds back delays only its current rows.
constexpr long kRowChunk = 8;

/// The edge difference: the sum over the channels of |p_c - q_c|, each value in single precision.
template <typename T>
inline float difference(T const* values, std::size_t p, std::size_t q, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += std::fabs(float(values[p * std::size_t(channels) + std::size_t(c)]) -
                         float(values[q * std::size_t(channels) + std::size_t(c)]));
    return sum;
}

/// The extremes of the edge differences over a W x H x D grid (only its first slice unless
/// `volume`): `difference(i, j, axis)` for the edge between node i and its earlier neighbour j along
/// axis 0 (x), 1 (y) or 2 (z). A difference replaces an extreme only when it compares smaller or
/// greater, so NaN differences are skipped and the order of the edges does not change the result.
template <typename Difference>
void edgeExtremes(int width, int height, int depth, bool volume, Difference&& difference, float& dmin,
                  float& dmax) {
    std::size_t const w = std::size_t(width), slice = w * std::size_t(height);
    long const rows = long(height) * long(volume ? depth : 1);
    int const team = Threading::ParallelTeam::size(long(w) * rows);
    float low = std::numeric_limits<float>::max(), high = -std::numeric_limits<float>::max();
#pragma omp parallel for schedule(dynamic, kRowChunk) reduction(min                  \
                                                                : low) reduction(max \
                                                                                 : high) num_threads(team)
    for (long r = 0; r < rows; ++r) {
        int const y = int(r % height), z = int(r / height);
        std::size_t const base = std::size_t(z) * slice + std::size_t(y) * w;
        for (int x = 0; x < width; ++x) {
            std::size_t const i = base + std::size_t(x);
            float d[3];
            int count = 0;
            if (x > 0) d[count++] = difference(i, i - 1, 0);
            if (y > 0) d[count++] = difference(i, i - w, 1);
            if (z > 0) d[count++] = difference(i, i - slice, 2);
            for (int k = 0; k < count; ++k) {
                if (d[k] < low) low = d[k];
                if (d[k] > high) high = d[k];
            }
        }
    }
    dmin = low;
    dmax = high;
}

/// Builds the Laplacian of a W x H x D grid (only its first slice unless `volume`) in compressed
/// columns, in one pass over the nodes: column i holds -w for each grid neighbour, rows ascending,
/// and the diagonal, minus the sum of the column's other entries in that order (so every column
/// sums to zero, as `GraphLaplacian::fillLaplacianDiagonal` makes it). `weight(i, j, axis)` is the
/// weight of the edge between node i and its earlier neighbour j; it is asked for once in each of
/// the edge's two columns, so that the columns fill in parallel (a costly weight is computed once
/// beforehand, see `fillGridLaplacianOnce`).
template <typename Weight>
void fillGridLaplacian(GraphLaplacian::Matrix& laplacian, int width, int height, int depth, bool volume,
                       Weight&& weight) {
    int const slices = volume ? depth : 1;
    std::size_t const w = std::size_t(width), slice = w * std::size_t(height);
    long const nodes = long(slice) * long(slices);
    long const rows = long(height) * long(slices);
    // The entries keep their room from an earlier build where it is large enough: a new run of the
    // same graph reuses the finest level's arrays instead of faulting in fresh ones.
    laplacian.resize(nodes, nodes);
    if (nodes == 0) return;
    // Where each grid row's columns start: a node has its diagonal and one entry per neighbour.
    std::vector<long> rowStarts(std::size_t(rows) + 1, 0);
    for (long r = 0; r < rows; ++r) {
        int const y = int(r % height), z = int(r / height);
        long const perNode = 1 + (y > 0) + (y < height - 1) + (z > 0) + (z < slices - 1);
        rowStarts[std::size_t(r) + 1] = rowStarts[std::size_t(r)] + perNode * width + 2 * (width - 1);
    }
    laplacian.resizeNonZeros(long(rowStarts.back()));
    adviseLargePages(laplacian.innerIndexPtr(), std::size_t(rowStarts.back()) * sizeof(int));
    adviseLargePages(laplacian.valuePtr(), std::size_t(rowStarts.back()) * sizeof(float));
    int* starts = laplacian.outerIndexPtr();
    int* inner = laplacian.innerIndexPtr();
    float* values = laplacian.valuePtr();
#pragma omp parallel for schedule(dynamic, kRowChunk) num_threads(Threading::ParallelTeam::size(nodes))
    for (long r = 0; r < rows; ++r) {
        int const y = int(r % height), z = int(r / height);
        std::size_t const base = std::size_t(z) * slice + std::size_t(y) * w;
        long next = rowStarts[std::size_t(r)];
        for (int x = 0; x < width; ++x) {
            std::size_t const i = base + std::size_t(x);
            starts[i] = int(next);
            float sum = 0.0f;
            auto entry = [&](std::size_t row, float value) {
                inner[next] = int(row);
                values[next++] = value;
                sum += value;
            };
            if (z > 0) entry(i - slice, -weight(i, i - slice, 2));
            if (y > 0) entry(i - w, -weight(i, i - w, 1));
            if (x > 0) entry(i - 1, -weight(i, i - 1, 0));
            long const diagonal = next++;
            inner[diagonal] = int(i);
            if (x < width - 1) entry(i + 1, -weight(i + 1, i, 0));
            if (y < height - 1) entry(i + w, -weight(i + w, i, 1));
            if (z < slices - 1) entry(i + slice, -weight(i + slice, i, 2));
            values[diagonal] = -sum;
        }
    }
    starts[nodes] = int(rowStarts.back());
}

/// The weight of every edge of a W x H x D grid (only its first slice unless `volume`), computed
/// once: entry 3 i + axis holds `weight(i, j, axis)` for node i and its earlier neighbour j along
/// the axis, and is left unset where i has none. `fillGridLaplacian` needs each weight in both
/// columns of its edge; reading it from here halves the exponentials.
template <typename Weight>
std::unique_ptr<float[]> earlierEdgeWeights(int width, int height, int depth, bool volume, Weight&& weight) {
    int const slices = volume ? depth : 1;
    std::size_t const w = std::size_t(width), slice = w * std::size_t(height);
    std::size_t const nodes = slice * std::size_t(slices);
    long const rows = long(height) * long(slices);
    std::unique_ptr<float[]> weights(new float[3 * std::max<std::size_t>(nodes, 1)]);
    adviseLargePages(weights.get(), 3 * nodes * sizeof(float));
#pragma omp parallel for schedule(dynamic, kRowChunk) num_threads(Threading::ParallelTeam::size(long(nodes)))
    for (long r = 0; r < rows; ++r) {
        int const y = int(r % height), z = int(r / height);
        std::size_t const base = std::size_t(z) * slice + std::size_t(y) * w;
        for (int x = 0; x < width; ++x) {
            std::size_t const i = base + std::size_t(x);
            if (x > 0) weights[3 * i] = weight(i, i - 1, 0);
            if (y > 0) weights[3 * i + 1] = weight(i, i - w, 1);
            if (z > 0) weights[3 * i + 2] = weight(i, i - slice, 2);
        }
    }
    return weights;
}

/// `fillGridLaplacian` with the weights of `earlierEdgeWeights`.
template <typename Weight>
void fillGridLaplacianOnce(GraphLaplacian::Matrix& laplacian, int width, int height, int depth, bool volume,
                           Weight&& weight) {
    std::unique_ptr<float[]> const weights = earlierEdgeWeights(width, height, depth, volume, weight);
    fillGridLaplacian(laplacian, width, height, depth, volume, [&](std::size_t i, std::size_t, int axis) {
        return weights[3 * i + std::size_t(axis)];
    });
}

/// beta from the extremes of the edge differences, with the floor of 1e-5 on their range.
inline float betaFor(double adaptiveness, float dmin, float dmax) {
    float const range = dmax - dmin;
    return range > kEpsilon ? float(adaptiveness) / range : float(adaptiveness) / kEpsilon;
}

/// The two passes of a pixel-graph build: extremes of the differences, then the matrix.
template <typename T>
void buildGrid(GraphLaplacian::Matrix& laplacian, TypedImage<T> const& image, double adaptiveness,
               bool volume) {
    int const width = image.width(), height = image.height(), depth = volume ? image.slices() : 1;
    int const channels = image.channels();
    T const* values = image.pointer();
    auto differenceOf = [&](std::size_t i, std::size_t j, int) { return difference(values, i, j, channels); };
    float dmin = 0.0f, dmax = 0.0f;
    edgeExtremes(width, height, depth, volume, differenceOf, dmin, dmax);
    float const beta = betaFor(adaptiveness, dmin, dmax);
    if constexpr (std::is_integral_v<T>) {
        // Integer values are whole numbers in single precision (exact, or rounded to whole numbers
        // beyond 2^24), and so are their differences and the sums over the channels: when the
        // largest difference is small, the weight of every difference d is looked up at d, from a
        // table computed with the same expression, instead of one exponential per edge and column.
        if (dmax >= 0.0f && dmax < kWeightTableLimit) {
            std::vector<float> table(std::size_t(dmax) + 1);
            for (std::size_t k = 0; k < table.size(); ++k)
                table[k] = GraphLaplacian::computeEdgeWeight(float(k), beta, dmin, kEpsilon);
            std::size_t const last = table.size() - 1;
            fillGridLaplacian(laplacian, width, height, depth, volume,
                              [&](std::size_t i, std::size_t j, int) {
                                  float const d = difference(values, i, j, channels);
                                  return table[std::min(std::size_t(d), last)];
                              });
            return;
        }
    }
    fillGridLaplacianOnce(laplacian, width, height, depth, volume, [&](std::size_t i, std::size_t j, int) {
        float const d = difference(values, i, j, channels);
        return std::isnan(d) ? kEpsilon : GraphLaplacian::computeEdgeWeight(d, beta, dmin, kEpsilon);
    });
}

/// The memory image of `frame` as `TypedImage<T>`, null when it is another type.
template <typename T>
TypedImage<T>* typedMem(SharedImage* frame) {
    return frame ? dynamic_cast<TypedImage<T>*>(frame->mem()) : nullptr;
}

/// Calls `build` with the frame's memory copy as `TypedImage<T>*` of its pixel type (null when the
/// copy is of another type); logs a pixel type without a memory type.
template <typename Build>
void withTypedMem(SharedImage* frame, Build&& build) {
    if (!frame) return;
    bool const known = dispatchPixelType(frame->descriptor().pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        build(typedMem<T>(frame));
    });
    if (!known) KALVENOR_LOG(Log::Error, "", "The image's pixel type cannot be segmented");
}

std::uint64_t pixelCount(SharedImage const& frame) {
    Eigen::Vector3i const size = frame.descriptor().dimensions();
    return std::uint64_t(size.x()) * std::uint64_t(size.y()) * std::uint64_t(size.z());
}

}  // namespace

GraphLaplacianImage::GraphLaplacianImage() = default;

GraphLaplacianImage::~GraphLaplacianImage() = default;

bool GraphLaplacianImage::fitsMatrix(std::uint64_t nodes) {
    if (nodes <= std::uint64_t(std::numeric_limits<int>::max())) return true;
    KALVENOR_LOG(Log::Warning, "", "Maximum matrix size exceeded");
    return false;
}

void GraphLaplacianImage::generateGraph(SharedImage& image, SharedImage& labels) {
    this->image = &image;
    this->labels = &labels;
    m_built = false;
    ImageDescriptor const& seeds = labels.descriptor();
    if (seeds.pixelType != UnsignedByte || seeds.channels != 1 || pixelCount(labels) != pixelCount(image)) {
        KALVENOR_LOG(
            Log::Error, "",
            "The seed image must be unsigned 8-bit with one channel and as many pixels as the image");
        clearGraph();
        return;
    }
    if (image.descriptor().slices > 1)
        generateGraph3D(&image);
    else
        generateGraph2D(&image);
    if (!m_built) {
        clearGraph();
        return;
    }
    generateSeeds(typedMem<unsigned char>(&labels));
}

void GraphLaplacianImage::generateGraph2D(SharedImage* image) {
    withTypedMem(image, [&](auto* typed) { generateGraph2D(typed); });
}

void GraphLaplacianImage::generateGraph3D(SharedImage* image) {
    withTypedMem(image, [&](auto* typed) { generateGraph3D(typed); });
}

template <typename T>
void GraphLaplacianImage::generateGraph2D(TypedImage<T>* image) {
    if (!image || !fitsMatrix(std::uint64_t(image->width()) * std::uint64_t(image->height()))) return;
    buildGrid(laplacian, *image, adaptiveness.value(), false);
    m_built = true;
}

template <typename T>
void GraphLaplacianImage::generateGraph3D(TypedImage<T>* image) {
    if (!image || !fitsMatrix(std::uint64_t(image->width()) * std::uint64_t(image->height()) *
                              std::uint64_t(image->slices())))
        return;
    buildGrid(laplacian, *image, adaptiveness.value(), true);
    m_built = true;
}

void GraphLaplacianImage::generateSeeds(TypedImage<unsigned char>* labels) {
    seedValues.clear();
    seededNodes.clear();
    unknownNodes.clear();
    if (!labels) {
        KALVENOR_LOG(Log::Error, "", "The seed image must be unsigned 8-bit");
        clearGraph();
        return;
    }
    long const n = long(labels->elementCount());
    std::array<int, 256> const label = seedLabels(labels->shift(), labels->scale());
    int const inside = activeLabel.value(), outside = inside + 1;
    bool const edgesAsBackground = imageEdgesAsBackground.value();
    std::uint64_t const w = std::uint64_t(labels->width()), h = std::uint64_t(labels->height()),
                        d = std::uint64_t(labels->slices()), slice = w * h;
    unsigned char const* stored = labels->pointer();
    // Calls kind(i, k) for the nodes i of a block in order, k 1 inside, 0 outside, -1 unknown. The
    // node's position is stepped along rather than divided out of i for every node.
    auto classify = [&](long begin, long end, auto&& kind) {
        std::uint64_t x = std::uint64_t(begin) % w, y = (std::uint64_t(begin) / w) % h,
                      z = std::uint64_t(begin) / slice;
        for (long i = begin; i < end; ++i) {
            int const value = label[stored[i]];
            int k = -1;
            if (value == inside)
                k = 1;
            else if (value == outside)
                k = 0;
            else if (edgesAsBackground &&
                     (z == 0 || z == d - 1 || y == 0 || y == h - 1 || x == 0 || x == w - 1))
                k = 0;
            kind(i, k);
            if (++x == w) {
                x = 0;
                if (++y == h) y = 0, ++z;
            }
        }
    };
    // Blocks of nodes are counted, then filled, in parallel; the lists stay ascending.
    std::vector<std::size_t> seededBefore(std::size_t(NodeBlocks::count(n)) + 1, 0);
    NodeBlocks::forEach(n, [&](long block, long begin, long end) {
        std::size_t count = 0;
        classify(begin, end, [&](long, int k) { count += k >= 0; });
        seededBefore[std::size_t(block) + 1] = count;
    });
    NodeBlocks::offsets(seededBefore);
    std::size_t const seeded = seededBefore.back(), unknown = std::size_t(n) - seeded;
    // Reserved first, so that the large lists are advised before their first touch.
    reserveOnLargePages(seededNodes, seeded);
    reserveOnLargePages(unknownNodes, unknown);
    seededNodes.resize(seeded);
    seedValues.resize(seeded);
    unknownNodes.resize(unknown);
    NodeBlocks::forEach(n, [&](long block, long begin, long end) {
        std::size_t nextSeeded = seededBefore[std::size_t(block)];
        std::size_t nextUnknown = std::size_t(begin) - nextSeeded;
        classify(begin, end, [&](long i, int k) {
            if (k < 0) {
                unknownNodes[nextUnknown++] = std::uint64_t(i);
            } else {
                seededNodes[nextSeeded] = std::uint64_t(i);
                seedValues[nextSeeded++] = float(k);
            }
        });
    });
}

Eigen::VectorXf GraphLaplacianImage::generateVectorFromImage(SharedImage const& image) const {
    Eigen::VectorXf values = Eigen::VectorXf::Zero(long(unknownNodes.size()));
    if (!labels || !image.img()->compatible(*labels->img(), true, false, false) ||
        image.descriptor().channels != 1) {
        KALVENOR_LOG(Log::Error, "", "[GraphLaplacianSuperpixels] Image is not compatible");
        return values;
    }
    if (!image.hasMem()) return values;
    MemImage const* memory = image.mem();
    long const unknown = long(unknownNodes.size());
    if (auto const* typed = dynamic_cast<TypedImage<float> const*>(memory)) {
        float const* data = typed->pointer();
        NodeBlocks::forEach(unknown, [&](long, long begin, long end) {
            for (long k = begin; k < end; ++k) values[k] = data[unknownNodes[std::size_t(k)]];
        });
    } else {
        for (long k = 0; k < unknown; ++k) values[k] = float(memory->element(unknownNodes[std::size_t(k)]));
    }
    return values;
}

void GraphLaplacianImage::generateImageFromVector(Eigen::VectorXf const& values, SharedImage& out) const {
    if (std::size_t(values.size()) != unknownNodes.size()) {
        KALVENOR_LOG(Log::Warning, "", "Problem in vector size");
        return;
    }
    MemImage* memory = out.mem();
    if (!memory || memory->elementCount() != std::uint64_t(seededNodes.size() + unknownNodes.size())) {
        KALVENOR_LOG(Log::Error, "", "Problem with label image");
        return;
    }
    memory->setScale(1.0);
    memory->setShift(0.0);
    if (auto* probabilities = dynamic_cast<TypedImage<float>*>(memory)) {
        float* data = probabilities->pointer();
        // Unknown and seeded nodes in one pass over both lists.
        long const unknown = long(unknownNodes.size());
        NodeBlocks::forEach(unknown + long(seededNodes.size()), [&](long, long begin, long end) {
            for (long k = begin; k < end; ++k) {
                if (k < unknown)
                    data[unknownNodes[std::size_t(k)]] = values[k];
                else
                    data[seededNodes[std::size_t(k - unknown)]] = seedValues[std::size_t(k - unknown)];
            }
        });
    } else if (auto* labelImage = dynamic_cast<TypedImage<unsigned char>*>(memory)) {
        unsigned char const inside = (unsigned char)(activeLabel.value() & 0xff);
        unsigned char const outside = (unsigned char)((activeLabel.value() + 1) & 0xff);
        unsigned char* data = labelImage->pointer();
        for (std::size_t k = 0; k < unknownNodes.size(); ++k)
            data[unknownNodes[k]] = values[long(k)] > 0.5f ? inside : outside;
        for (std::size_t j = 0; j < seededNodes.size(); ++j)
            data[seededNodes[j]] = seedValues[j] > 0.5f ? inside : outside;
    } else {
        KALVENOR_LOG(Log::Error, "", "Problem with label image");
        return;
    }
    out.setDirtyMem();
}

GraphLaplacianImageAttenuation::GraphLaplacianImageAttenuation() = default;

GraphLaplacianImageAttenuation::~GraphLaplacianImageAttenuation() = default;

void GraphLaplacianImageAttenuation::generateGraph2D(SharedImage* image) {
    withTypedMem(image, [&](auto* typed) { generateGraph2D(typed); });
}

template <typename T>
void GraphLaplacianImageAttenuation::generateGraph2D(TypedImage<T>* image) {
    if (!image) return;
    int const width = image->width(), height = image->height(), channels = image->channels();
    std::uint64_t const nodes = std::uint64_t(width) * std::uint64_t(height);
    if (!fitsMatrix(nodes)) return;
    std::size_t const valueCount = std::size_t(nodes) * std::size_t(channels);
    T const* values = image->pointer();

    // The attenuated, normalised values, channels interleaved as in the image.
    std::vector<float> attenuated(valueCount);

    float vmin = std::numeric_limits<float>::max(), vmax = -std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < valueCount; ++i) {
        float const v = float(values[i]);
        if (v < vmin) vmin = v;
        if (v > vmax) vmax = v;
    }
    float const range = vmax - vmin;
    float const scale = range < 1e-10f ? 1e10f : 1.0f / range;
    double const vertical = verticalPenalty.value();
    for (int y = 0; y < height; ++y) {
        double const rowsToLast = double(height - 1 - y);
        float const rowFactor = 1.0f - float(std::exp(-vertical * (rowsToLast / double(height))));
        for (std::size_t k = 0; k < std::size_t(width) * std::size_t(channels); ++k) {
            std::size_t const i = std::size_t(y) * std::size_t(width) * std::size_t(channels) + k;
            float offset;
            if constexpr (std::is_same_v<T, double>)
                offset = float(values[i] - double(vmin));
            else
                offset = float(values[i]) - vmin;
            attenuated[i] = (offset * scale) * rowFactor;
        }
    }

    float const horizontal = float(horizontalPenalty.value());
    // Horizontal differences start at the penalty and add the channels in order.
    auto differenceOf = [&](std::size_t i, std::size_t j, int axis) {
        float d = axis == 0 ? horizontal : 0.0f;
        for (int c = 0; c < channels; ++c)
            d += std::fabs(attenuated[i * std::size_t(channels) + std::size_t(c)] -
                           attenuated[j * std::size_t(channels) + std::size_t(c)]);
        return d;
    };
    float dmin = 0.0f, dmax = 0.0f;
    edgeExtremes(width, height, 1, false, differenceOf, dmin, dmax);
    float const beta = betaFor(adaptiveness.value(), dmin, dmax);
    fillGridLaplacianOnce(laplacian, width, height, 1, false, [&](std::size_t i, std::size_t j, int axis) {
        float const d = differenceOf(i, j, axis);
        return std::isnan(d) ? kEpsilon : std::exp(-beta * (d - dmin)) + kEpsilon;
    });
    attenuated = {};
    m_built = true;
}

#define KALVENOR_INSTANTIATE_PIXEL_GRAPH(T)                                       \
    template void GraphLaplacianImage::generateGraph2D<T>(TypedImage<T> * image); \
    template void GraphLaplacianImage::generateGraph3D<T>(TypedImage<T> * image); \
    template void GraphLaplacianImageAttenuation::generateGraph2D<T>(TypedImage<T> * image);
KALVENOR_INSTANTIATE_PIXEL_GRAPH(char)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(unsigned char)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(short)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(unsigned short)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(int)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(unsigned int)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(float)
KALVENOR_INSTANTIATE_PIXEL_GRAPH(double)
#undef KALVENOR_INSTANTIATE_PIXEL_GRAPH

}  // namespace Kalvenor
