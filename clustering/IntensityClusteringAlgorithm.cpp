/*
 * Drives an iterative clustering of pixel intensities into an 8-bit label image, leaving the
 * per-pixel arithmetic to GaussianClustering::clusterRound. Settings arrive through configure() or
 * the setters and are range-checked only when compute() runs. compute() refuses bad settings
 * first, then allocates or reuses the result, optionally smooths a float copy, and runs the rounds
 * on a working copy of the clusters. The result stays in m_result until retrieveResult(true) or
 * takeOutput() hands it over, after which a new run has to allocate another.
 */
#include "clustering/IntensityClusteringAlgorithm.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>

#include "clustering/IntensityClusteringDetail.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/gl/filter/GlGuidedFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

/// The panel's upper limit of "NbIterations", held for every caller: each round streams the image
/// twice more.
constexpr int kMaxIterations = 10;

// Default stream formatting keeps six significant digits, so 123.456789 prints as 123.457 and a
// tiny deviation such as 0.0000001 as 1e-07, where std::to_string would show 0.000000.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

IntensityClusteringAlgorithm::IntensityClusteringAlgorithm(SharedImage* image, SharedImage* labelMap)
    : m_image(image), m_labelMap(labelMap) {}

// Defined here because the header only forward-declares SharedImage, and destroying the unique_ptr
// to it needs the complete type.
IntensityClusteringAlgorithm::~IntensityClusteringAlgorithm() = default;

// A null `algorithm` turns the call into a pure compatibility test; otherwise the caller receives
// an object created with new. Only the first image of each set is handed to it.
bool IntensityClusteringAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    // The counts differ when some entry of `data` did not come back as an image set, and such
    // input is rejected.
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
    // Means and deviations pair up by index and the surplus of the longer list is dropped: three
    // means with two deviations give two clusters.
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

// Nothing is checked here. A size of 0 or less makes compute() skip the filter, and one above
// maxFilterSize() makes it refuse the run.
void IntensityClusteringAlgorithm::setFilterParam(int size, double epsilon) {
    m_filterSize = size;
    m_filterEpsilon = epsilon;
}

// Sets the status and logs the reason, but does not stop the run: callers in compute() must return
// themselves.
bool IntensityClusteringAlgorithm::refuse(int status, std::string const& message) {
    setStatus(status);
    KALVENOR_LOG(Log::Error, "", message);
    return false;
}

// Dereferences m_image, so compute() calls it only after its null check. An image of 512 x 512 x
// 30 gives 1025; the sum is formed in 64 bits because doubling a large int could overflow before
// the clamp.
int IntensityClusteringAlgorithm::maxFilterSize() const {
    ImageDescriptor const& descriptor = m_image->descriptor();
    int const largest = std::max({descriptor.width, descriptor.height, descriptor.slices});
    // A window of 2 * largest + 1 pixels reaches the whole image from every pixel.
    return int(std::min<std::int64_t>(2 * std::int64_t(largest) + 1, std::numeric_limits<int>::max()));
}

namespace {

/// The values to cluster smoothed by the guided filter: a float copy in [0, 1] over the stored range
/// [low, low + range], which `map` then reads in original units.
std::shared_ptr<TypedImage<float>> filteredValues(MemImage const& memory, int filterSize, double epsilon,
                                                  GaussianClustering::ValueMap& map) {
    auto const [low, high] = memory.valueRange();
    // A constant image maps onto 0 with a range of 0: v is the constant, never an infinite scale.
    map.low = low;
    map.range = high - low;
    // The guide serves as both the filter's input and its steering image, so the output needs an
    // image of its own with the same size and type.
    auto guide = std::make_shared<SharedImage>(
        std::unique_ptr<MemImage>(ImageProcessing::createFloat(memory, ImageProcessing::UnitInterval)));
    auto destination = std::make_shared<SharedImage>(
        std::unique_ptr<MemImage>(ImageProcessing::createFloat(memory, ImageProcessing::UnitInterval)));
    if (!guide->mem() || !destination->mem()) return nullptr;
    GlGuidedFilter filter(nullptr);
    filter.setSmoothingKernelSize(filterSize);
    filter.setEpsilon(float(epsilon));
    auto const guideGl = std::dynamic_pointer_cast<GlImage>(guide->gl());
    auto const destinationGl = std::dynamic_pointer_cast<GlImage>(destination->gl());
    if (guideGl && destinationGl) {
        filter.setGuide(guideGl.get());
        if (!filter.compute(*guideGl, *destinationGl)) return nullptr;
        // The filter wrote the GL side, so this has to be flagged before sharedMem() below asks
        // for the processor copy.
        destination->setDirtyGl();
    } else {
        // Without a GL context the filter's processor form gives the same values.
        auto const* guideValues = static_cast<TypedImage<float> const*>(guide->mem());
        if (!filter.compute(*guideValues, *guideValues, *static_cast<TypedImage<float>*>(destination->mem())))
            return nullptr;
    }
    // The returned pointer shares ownership of the pixels, which therefore outlive `destination`.
    // A null return from this function becomes status 1 in compute().
    return std::dynamic_pointer_cast<TypedImage<float>>(destination->sharedMem());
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
    // With a label map, 0 is reserved for pixels outside the selection, leaving 1..255; without
    // one, 0..255 gives 256 labels.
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
    // A result still held from an earlier run is overwritten in place, so a pointer from
    // retrieveResult(false) sees the new labels. The refusals above return before touching it.
    if (!m_result) {
        auto result = std::make_unique<TypedImage<unsigned char>>(
            ImageDescriptor(UnsignedByte, descriptor.width, descriptor.height, descriptor.slices, 1));
        result->setSpacing(descriptor.spacing, descriptor.isMetric);
        m_result = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(result)));
        m_result->setMatrix(m_image->matrix());
    }
    auto* result = dynamic_cast<TypedImage<unsigned char>*>(m_result->mem());

    // Step 4 reads the stored values in place: a float copy of them would hold the same floats.
    MemImage const* memory = m_image->mem();
    GaussianClustering::ValueMap map;
    // Scale and shift come from the original image even when filtering. With low 100, range 200,
    // scale 2 and shift 10, a filtered 0.25 reads as (0.25 * 200 + 100) / 2 - 10 = 65.
    map.scale = memory->scale();
    map.shift = memory->shift();
    std::shared_ptr<TypedImage<float>> filtered;
    if (m_filterSize > 0) filtered = filteredValues(*memory, m_filterSize, m_filterEpsilon, map);
    if ((m_filterSize > 0 && !filtered) || !result) {
        refuse(1, "The image could not be read as float values");
        return;
    }

    GaussianClustering::Restriction restriction;
    if (m_labelMap) {
        // Set for any given label map, even one ignored below: clusters are then written as 1..K
        // and 0 means no cluster.
        restriction.base = 1;
        auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(m_labelMap->mem());
        if (labels && labels->compatible(*memory, true, false, false)) {
            restriction.labels = labels->pointer();
            // Only the largest label is clustered: in a map holding 0, 1 and 3, the pixels
            // carrying 3.
            restriction.selected = labels->getRange().second;
        } else {
            KALVENOR_LOG(Log::Warning, "",
                         "The label map is not an unsigned 8-bit image of the image's size; every pixel is "
                         "clustered");
        }
    }

    // Widening the first factor keeps the whole product in 64 bits; 2048 x 2048 x 1024 is already
    // 2^32.
    std::int64_t const pixels = std::int64_t(descriptor.width) * descriptor.height * descriptor.slices;
    // Each round labels the pixels with the clusters it receives, then re-estimates `working` from
    // those labels. The final labels thus precede the last re-estimate; with one iteration they
    // follow the configured clusters directly.
    auto const rounds = [&](auto const* stored) {
        for (int iteration = 0; iteration < m_iterations; ++iteration)
            GaussianClustering::clusterRound(stored, map, restriction, pixels, working, result->pointer());
    };
    if (filtered)
        rounds(filtered->pointer());
    else if (!ImageProcessing::withTyped(*memory, [&](auto const& typed) { rounds(typed.pointer()); })) {
        refuse(1, "The image could not be read as float values");
        return;
    }
    // The rounds wrote through a raw pointer, so the image has to be told that its memory side
    // changed.
    m_result->setDirtyMem();

    // The guard avoids building the strings when the level is off. These are the refined values,
    // while clusters() still returns the configured ones; numbering starts at 1, so without a
    // label map "Cluster 1" is label 0.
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
        // Ownership moves from m_result into the set, so a second call gives an empty list until
        // compute() has produced a new result.
        output.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(m_result.release())));
    }
    return output;
}

}  // namespace Kalvenor
