#include "segmentation/randomwalker/GraphLaplacianImage.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"

namespace Kalvenor {

namespace {

constexpr float kEpsilon = 1e-5f;

/// The edge difference: the sum over the channels of |p_c - q_c|, each value in single precision.
template <typename T>
inline float difference(T const* values, std::size_t p, std::size_t q, int channels) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c)
        sum += std::fabs(float(values[p * std::size_t(channels) + std::size_t(c)]) -
                         float(values[q * std::size_t(channels) + std::size_t(c)]));
    return sum;
}

/// Visits the edges of a W x H x D grid in the builders' order: per slice its x-edges row by row,
/// then its y-edges; then every z-edge. `edge(i, j, axis)` gets the later node first and the axis
/// of the edge (0 x, 1 y, 2 z). With `volume` false only the first slice is visited.
template <typename Visit>
void forEachEdge(int width, int height, int depth, bool volume, Visit&& edge) {
    std::size_t const w = std::size_t(width), slice = w * std::size_t(height);
    int const slices = volume ? depth : 1;
    for (int z = 0; z < slices; ++z) {
        std::size_t const base = std::size_t(z) * slice;
        for (int y = 0; y < height; ++y)
            for (int x = 1; x < width; ++x) {
                std::size_t const i = base + std::size_t(y) * w + std::size_t(x);
                edge(i, i - 1, 0);
            }
        for (int y = 1; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::size_t const i = base + std::size_t(y) * w + std::size_t(x);
                edge(i, i - w, 1);
            }
    }
    if (!volume) return;
    for (int z = 1; z < depth; ++z)
        for (std::size_t k = 0; k < slice; ++k) {
            std::size_t const i = std::size_t(z) * slice + k;
            edge(i, i - slice, 2);
        }
}

/// beta from the extremes of the edge differences, with the floor of 1e-5 on their range.
inline float betaFor(double adaptiveness, float dmin, float dmax) {
    float const range = dmax - dmin;
    return range > kEpsilon ? float(adaptiveness) / range : float(adaptiveness) / kEpsilon;
}

/// The two passes of a pixel-graph build: extremes of the differences, then the entries.
template <typename T>
void buildGrid(GraphLaplacian::Matrix& laplacian, TypedImage<T> const& image, double adaptiveness,
               bool volume) {
    int const width = image.width(), height = image.height(), depth = volume ? image.slices() : 1;
    int const channels = image.channels();
    T const* values = image.pointer();
    std::size_t const nodes = std::size_t(width) * std::size_t(height) * std::size_t(depth);

    laplacian.resize(long(nodes), long(nodes));
    laplacian.data().squeeze();

    float dmin = std::numeric_limits<float>::max(), dmax = -std::numeric_limits<float>::max();
    forEachEdge(width, height, depth, volume, [&](std::size_t i, std::size_t j, int) {
        float const d = difference(values, i, j, channels);
        if (d < dmin) dmin = d;
        if (d > dmax) dmax = d;
    });
    float const beta = betaFor(adaptiveness, dmin, dmax);

    laplacian.reserve(Eigen::VectorXi::Constant(long(nodes), volume ? 7 : 5));
    forEachEdge(width, height, depth, volume, [&](std::size_t i, std::size_t j, int) {
        float const d = difference(values, i, j, channels);
        float const w = std::isnan(d) ? kEpsilon : GraphLaplacian::computeEdgeWeight(d, beta, dmin, kEpsilon);
        laplacian.insert(long(i), long(j)) = -w;
        laplacian.insert(long(j), long(i)) = -w;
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
    fillLaplacianDiagonal();
    m_built = true;
}

template <typename T>
void GraphLaplacianImage::generateGraph3D(TypedImage<T>* image) {
    if (!image || !fitsMatrix(std::uint64_t(image->width()) * std::uint64_t(image->height()) *
                              std::uint64_t(image->slices())))
        return;
    buildGrid(laplacian, *image, adaptiveness.value(), true);
    fillLaplacianDiagonal();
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
    std::uint64_t const n = labels->elementCount();
    int const inside = activeLabel.value(), outside = inside + 1;
    double const shift = labels->shift(), scale = labels->scale();
    bool const edgesAsBackground = imageEdgesAsBackground.value();
    std::uint64_t const w = std::uint64_t(labels->width()), h = std::uint64_t(labels->height()),
                        d = std::uint64_t(labels->slices()), slice = w * h;
    unsigned char const* stored = labels->pointer();
    for (std::uint64_t i = 0; i < n; ++i) {
        int const label = seedLabel(double(stored[i]), shift, scale);
        if (label == inside) {
            seededNodes.push_back(i);
            seedValues.push_back(1.0f);
        } else if (label == outside) {
            seededNodes.push_back(i);
            seedValues.push_back(0.0f);
        } else if (edgesAsBackground && [&] {
                       std::uint64_t const z = i / slice, y = (i % slice) / w, x = i % w;
                       return z == 0 || z == d - 1 || y == 0 || y == h - 1 || x == 0 || x == w - 1;
                   }()) {
            seededNodes.push_back(i);
            seedValues.push_back(0.0f);
        } else {
            unknownNodes.push_back(i);
        }
    }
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
    for (std::size_t k = 0; k < unknownNodes.size(); ++k)
        values[long(k)] = float(memory->element(unknownNodes[k]));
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
        for (std::size_t k = 0; k < unknownNodes.size(); ++k) data[unknownNodes[k]] = values[long(k)];
        for (std::size_t j = 0; j < seededNodes.size(); ++j) data[seededNodes[j]] = seedValues[j];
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
    laplacian.resize(long(nodes), long(nodes));
    laplacian.data().squeeze();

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
    float dmin = std::numeric_limits<float>::max(), dmax = -std::numeric_limits<float>::max();
    forEachEdge(width, height, 1, false, [&](std::size_t i, std::size_t j, int axis) {
        float const d = differenceOf(i, j, axis);
        if (d < dmin) dmin = d;
        if (d > dmax) dmax = d;
    });
    float const beta = betaFor(adaptiveness.value(), dmin, dmax);
    laplacian.reserve(Eigen::VectorXi::Constant(long(nodes), 5));
    forEachEdge(width, height, 1, false, [&](std::size_t i, std::size_t j, int axis) {
        float const d = differenceOf(i, j, axis);
        float const w = std::isnan(d) ? kEpsilon : std::exp(-beta * (d - dmin)) + kEpsilon;
        laplacian.insert(long(i), long(j)) = -w;
        laplacian.insert(long(j), long(i)) = -w;
    });
    attenuated = {};
    fillLaplacianDiagonal();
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
