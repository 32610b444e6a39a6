#include "clustering/IntensityClusteringAlgorithm.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/gl/filter/GlGuidedFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor {

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
/// The panel's upper limit of "NbIterations", held for every caller: each round streams the image
/// twice more.
constexpr int kMaxIterations = 10;
/// Pixels tested together against one cluster (a few kilobytes of values on the stack).
constexpr int kBlock = 256;

/// The values the clustering reads: v = (f * range + low) / scale - shift for every float f, in the
/// original units of the image (range 1 and low 0 for an unfiltered copy of the stored values; the
/// filtered copy lies in [0, 1] over the stored range [low, low + range]).
struct Values {
    std::shared_ptr<TypedImage<float>> floats;
    double range = 1.0;
    double low = 0.0;
    double scale = 1.0;
    double shift = 0.0;
};

/// Which pixels take part and the value of the first cluster's label.
struct Restriction {
    unsigned char const* labels = nullptr;  ///< null: every pixel
    unsigned char selected = 0;
    int base = 0;
};

/// Per-thread partial sums of one pass, merged in thread order so that the result does not depend on
/// how the pixels were split beyond the thread count.
struct ClusterSums {
    ClusterSums(int threads, std::size_t clusters)
        : clusters(clusters), sum(threads * clusters, 0.0), count(threads * clusters, 0) {}
    std::size_t clusters;
    std::vector<double> sum;
    std::vector<std::uint64_t> count;
    void store(int thread, std::vector<double> const& threadSum,
               std::vector<std::uint64_t> const& threadCount) {
        std::copy(threadSum.begin(), threadSum.end(),
                  sum.begin() + std::ptrdiff_t(std::size_t(thread) * clusters));
        std::copy(threadCount.begin(), threadCount.end(),
                  count.begin() + std::ptrdiff_t(std::size_t(thread) * clusters));
    }
    void merge(std::vector<double>& totals, std::vector<std::uint64_t>& counts) const {
        totals.assign(clusters, 0.0);
        counts.assign(clusters, 0);
        for (std::size_t t = 0; t < sum.size() / clusters; ++t)
            for (std::size_t c = 0; c < clusters; ++c) {
                totals[c] += sum[t * clusters + c];
                counts[c] += count[t * clusters + c];
            }
    }
};

std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

IntensityClusteringAlgorithm::IntensityClusteringAlgorithm(SharedImage* image, SharedImage* labelMap)
    : m_image(image), m_labelMap(labelMap) {}

IntensityClusteringAlgorithm::~IntensityClusteringAlgorithm() = default;

bool IntensityClusteringAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (sets.empty() || int(sets.size()) != data.size()) return false;
    if (sets.size() == 1) {
        if (sets[0]->empty()) return false;
        if (algorithm) *algorithm = new IntensityClusteringAlgorithm(sets[0]->get(0), nullptr);
        return true;
    }
    if (sets.size() != 2 || sets[0]->empty() || sets[0]->size() != sets[1]->size()) return false;
    Image const* image = sets[0]->img(0);
    Image const* labels = sets[1]->img(0);
    if (!image || !labels || !image->compatible(*labels, true, false, false) ||
        labels->pixelType() != UnsignedByte)
        return false;
    if (algorithm) *algorithm = new IntensityClusteringAlgorithm(sets[0]->get(0), sets[1]->get(0));
    return true;
}

void IntensityClusteringAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    std::vector<double> means, deviations;
    properties->param("clustersMeans", means);
    properties->param("clustersStd", deviations);
    m_clusters.clear();
    for (std::size_t i = 0; i < std::min(means.size(), deviations.size()); ++i)
        m_clusters.push_back({means[i], deviations[i]});
    properties->param("FilterSize", m_filterSize);
    properties->param("FilterEpsilon", m_filterEpsilon);
    properties->param("NbIterations", m_iterations);
}

void IntensityClusteringAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    std::vector<double> means, deviations;
    for (GaussianCluster const& cluster : m_clusters) {
        means.push_back(cluster.mean);
        deviations.push_back(cluster.std);
    }
    properties->setParam("clustersMeans", means);
    properties->setParam("clustersStd", deviations);
    properties->setParam("FilterSize", m_filterSize);
    properties->setParamAttributes("FilterSize", {{"min", "0"}});
    properties->setParam("FilterEpsilon", m_filterEpsilon);
    properties->setParamAttributes("FilterEpsilon",
                                   {{"min", "0.001"}, {"max", "10"}, {"step", "0.01"}, {"decimals", "3"}});
    properties->setParam("NbIterations", m_iterations);
    properties->setParamAttributes("NbIterations", {{"min", "1"}, {"max", std::to_string(kMaxIterations)}});
}

void IntensityClusteringAlgorithm::setClusters(std::vector<std::pair<double, double>>& clusters) {
    m_clusters.clear();
    for (auto const& [mean, deviation] : clusters) m_clusters.push_back({mean, deviation});
}

void IntensityClusteringAlgorithm::setFilterParam(int size, double epsilon) {
    m_filterSize = size;
    m_filterEpsilon = epsilon;
}

bool IntensityClusteringAlgorithm::refuse(int status, std::string const& message) {
    setStatus(status);
    KALVENOR_LOG(Log::Error, "", message);
    return false;
}

int IntensityClusteringAlgorithm::maxFilterSize() const {
    ImageDescriptor const& descriptor = m_image->descriptor();
    int const largest = std::max({descriptor.width, descriptor.height, descriptor.slices});
    // A window of 2 * largest + 1 pixels reaches the whole image from every pixel.
    return int(std::min<std::int64_t>(2 * std::int64_t(largest) + 1, std::numeric_limits<int>::max()));
}

namespace {

/// Step 4: the values to cluster, unfiltered or smoothed by the guided filter.
bool readValues(SharedImage& image, int filterSize, double epsilon, Values& values) {
    MemImage const* memory = image.mem();
    if (!memory) return false;
    values.scale = memory->scale();
    values.shift = memory->shift();
    if (filterSize <= 0) {
        values.floats = ImageProcessing::createFloat(*memory, ImageProcessing::StoredValues);
        values.range = 1.0;
        values.low = 0.0;
        return values.floats != nullptr;
    }
    auto const [low, high] = memory->valueRange();
    // A constant image maps onto 0 with a range of 0: v is the constant, never an infinite scale.
    values.low = low;
    values.range = high - low;
    auto guide = std::make_shared<SharedImage>(
        std::unique_ptr<MemImage>(ImageProcessing::createFloat(*memory, ImageProcessing::UnitInterval)));
    auto destination = std::make_shared<SharedImage>(
        std::unique_ptr<MemImage>(ImageProcessing::createFloat(*memory, ImageProcessing::UnitInterval)));
    if (!guide->mem() || !destination->mem()) return false;
    GlGuidedFilter filter(nullptr);
    filter.setSmoothingKernelSize(filterSize);
    filter.setEpsilon(float(epsilon));
    auto const guideGl = std::dynamic_pointer_cast<GlImage>(guide->gl());
    auto const destinationGl = std::dynamic_pointer_cast<GlImage>(destination->gl());
    if (guideGl && destinationGl) {
        filter.setGuide(guideGl.get());
        if (!filter.compute(*guideGl, *destinationGl)) return false;
        destination->setDirtyGl();
    } else {
        // Without a GL context the filter's processor form gives the same values.
        auto const* guideValues = static_cast<TypedImage<float> const*>(guide->mem());
        if (!filter.compute(*guideValues, *guideValues, *static_cast<TypedImage<float>*>(destination->mem())))
            return false;
    }
    values.floats = std::dynamic_pointer_cast<TypedImage<float>>(destination->sharedMem());
    return values.floats != nullptr;
}

/// One round: every taking-part pixel gets the label of its nearest cluster (base + index; 0 when
/// no cluster's test value is below the largest float), then each cluster's mean and deviation
/// become those of its pixels. Sums are in double, per thread, merged in thread order.
void iterate(Values const& values, Restriction const& restriction, std::int64_t pixels,
             std::vector<IntensityClusteringAlgorithm::GaussianCluster>& clusters, unsigned char* labels) {
    std::size_t const clusterCount = clusters.size();
    int const base = restriction.base;
    // Locals the loops can keep in registers: the label writes (bytes) may alias any memory, so
    // the compiler would reload anything read through a member or container on every pixel.
    std::vector<float> deviationsSquared(clusterCount);
    std::vector<double> means(clusterCount);
    for (std::size_t c = 0; c < clusterCount; ++c) {
        float const deviation = float(clusters[c].std);
        deviationsSquared[c] = deviation * deviation;
        means[c] = clusters[c].mean;
    }
    float const* const squares = deviationsSquared.data();
    double const* const mean = means.data();
    int const count = int(clusterCount);
    float const* const floats = values.floats->pointer();
    double const range = values.range, low = values.low, scale = values.scale, shift = values.shift;
    bool const divide = scale != 1.0;  // dividing by 1 changes nothing: skip it
    auto const valueAt = [=](std::int64_t i) {
        double stored = double(floats[i]) * range + low;
        if (divide) stored /= scale;
        return stored - shift;
    };
    unsigned char const* const mask = restriction.labels;
    unsigned char const selected = restriction.selected;

    int const threads = omp_get_max_threads();
    ClusterSums first(threads, clusterCount);
#pragma omp parallel num_threads(threads)
    {
        // Sums of the thread's own: neighbouring threads' sums in one cache line would make every
        // pixel a write shared between cores.
        std::vector<double> threadSum(clusterCount, 0.0);
        std::vector<std::uint64_t> threadCount(clusterCount, 0);
        double* const sum = threadSum.data();
        std::uint64_t* const counted = threadCount.data();
        // Pixels go in blocks, clusters outside and pixels inside, so that the tests of one cluster
        // run over many pixels at once in vector registers; each pixel still sees the clusters in
        // order, a strictly smaller value replacing the kept one.
        double value[kBlock];
        float best[kBlock];
        int chosen[kBlock];
#pragma omp for schedule(static) nowait
        for (std::int64_t start = 0; start < pixels; start += kBlock) {
            int const block = int(std::min<std::int64_t>(kBlock, pixels - start));
            for (int j = 0; j < block; ++j) {
                value[j] = valueAt(start + j);
                best[j] = kLargestFloat;
                chosen[j] = -1;
            }
            for (int c = 0; c < count; ++c) {
                double const clusterMean = mean[c];
                float const clusterSquare = squares[c];
#pragma omp simd
                for (int j = 0; j < block; ++j) {
                    float const difference = float(value[j] - clusterMean);
                    float const e = difference * difference / clusterSquare;
                    bool const smaller = e < best[j];
                    best[j] = smaller ? e : best[j];
                    chosen[j] = smaller ? c : chosen[j];
                }
            }
            for (int j = 0; j < block; ++j) {
                std::int64_t const i = start + j;
                if (mask && mask[i] != selected) {
                    labels[i] = 0;
                    continue;
                }
                int const label = chosen[j] >= 0 ? base + chosen[j] : 0;
                labels[i] = (unsigned char)label;
                // A pixel that no cluster took keeps 0: cluster 0's label when there is no label map.
                int const cluster = label - base;
                if (cluster < 0 || cluster >= count) continue;
                sum[cluster] += value[j];
                ++counted[cluster];
            }
        }
        first.store(omp_get_thread_num(), threadSum, threadCount);
    }
    std::vector<double> totals;
    std::vector<std::uint64_t> counts;
    first.merge(totals, counts);
    for (std::size_t c = 0; c < clusterCount; ++c)
        if (counts[c] > 0) means[c] = clusters[c].mean = totals[c] / double(counts[c]);

    ClusterSums second(threads, clusterCount);
#pragma omp parallel num_threads(threads)
    {
        std::vector<double> threadSum(clusterCount, 0.0);
        std::vector<std::uint64_t> threadCount(clusterCount, 0);  // stays 0: counted above
        double* const sum = threadSum.data();
#pragma omp for schedule(static) nowait
        for (std::int64_t i = 0; i < pixels; ++i) {
            int const cluster = int(labels[i]) - base;
            if (cluster < 0 || cluster >= count) continue;
            double const difference = valueAt(i) - mean[cluster];
            sum[cluster] += difference * difference;
        }
        second.store(omp_get_thread_num(), threadSum, threadCount);
    }
    std::vector<double> squareSums;
    std::vector<std::uint64_t> unused;
    second.merge(squareSums, unused);
    for (std::size_t c = 0; c < clusterCount; ++c)
        if (counts[c] > 0) clusters[c].std = std::sqrt(squareSums[c] / double(counts[c]));
}

}  // namespace

void IntensityClusteringAlgorithm::compute() {
    setStatus(-1);
    if (m_clusters.empty()) {
        refuse(2, "No clusters have been selected.");
        return;
    }
    if (!m_image || !m_image->mem()) {
        refuse(3, "The image to cluster is missing");
        return;
    }
    std::size_t const clusterCount = m_clusters.size();
    std::size_t const maxClusters = m_labelMap ? 255 : 256;
    if (clusterCount > maxClusters) {
        refuse(2, "clustersMeans and clustersStd give " + std::to_string(clusterCount) +
                      " clusters; the 8-bit result holds at most " + std::to_string(maxClusters));
        return;
    }
    if (m_iterations < 1) {
        refuse(2, "NbIterations " + std::to_string(m_iterations) + " is below its bound 1");
        return;
    }
    if (m_iterations > kMaxIterations) {
        refuse(2, "NbIterations " + std::to_string(m_iterations) + " exceeds its bound " +
                      std::to_string(kMaxIterations));
        return;
    }
    if (m_filterSize > maxFilterSize()) {
        refuse(2, "FilterSize " + std::to_string(m_filterSize) + " exceeds its bound " +
                      std::to_string(maxFilterSize()) + " (a window across the whole image)");
        return;
    }
    std::vector<GaussianCluster> working = m_clusters;

    ImageDescriptor const& descriptor = m_image->descriptor();
    if (!m_result) {
        auto result = std::make_unique<TypedImage<unsigned char>>(
            ImageDescriptor(UnsignedByte, descriptor.width, descriptor.height, descriptor.slices, 1));
        result->setSpacing(descriptor.spacing, descriptor.isMetric);
        m_result = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(result)));
        m_result->setMatrix(m_image->matrix());
    }
    auto* result = dynamic_cast<TypedImage<unsigned char>*>(m_result->mem());

    Values values;
    if (!readValues(*m_image, m_filterSize, m_filterEpsilon, values) || !result) {
        refuse(1, "The image could not be read as float values");
        return;
    }

    Restriction restriction;
    if (m_labelMap) {
        restriction.base = 1;
        auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(m_labelMap->mem());
        if (labels && labels->compatible(*values.floats, true, false, false)) {
            restriction.labels = labels->pointer();
            restriction.selected = labels->getRange().second;
        } else {
            KALVENOR_LOG(Log::Warning, "",
                         "The label map is not an unsigned 8-bit image of the image's size; every pixel is "
                         "clustered");
        }
    }

    std::int64_t const pixels = std::int64_t(descriptor.width) * descriptor.height * descriptor.slices;
    for (int iteration = 0; iteration < m_iterations; ++iteration)
        iterate(values, restriction, pixels, working, result->pointer());
    m_result->setDirtyMem();

    if (Log::isAccepted(Log::Info, "")) {
        Log::log(Log::Info, "", "Final Clusters:");
        for (std::size_t k = 0; k < working.size(); ++k)
            Log::log(Log::Info, "",
                     "Cluster " + std::to_string(k + 1) + "th, mean: " + numberText(working[k].mean) +
                         ", std: " + numberText(working[k].std) + ".");
    }
}

SharedImage* IntensityClusteringAlgorithm::retrieveResult(bool release) {
    if (release) return m_result.release();
    return m_result.get();
}

OwningDataList IntensityClusteringAlgorithm::takeOutput() {
    OwningDataList output;
    if (m_result) {
        output.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(m_result.release())));
    }
    return output;
}

}  // namespace Kalvenor
