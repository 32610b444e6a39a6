/*
 * Splits one frame into numbered regions and measures them. compute() drops earlier results,
 * checks frame and settings, has cluster() assign a region number to each pixel and measure()
 * build the records from these, then wraps the numbers into an index image for takeOutput(). The
 * clustering is a replaceable function shared by all instances behind a mutex, with ItkOperations
 * as the default. Region numbers run from 0 to n - 1 without gaps, because they index the records.
 */
#include "host/imageproc/SuperpixelsAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <unordered_map>

#include "host/core/log/Log.h"
#include "host/core/util/Timer.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ItkOperations.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ImageProcessing";

// To be held for every access to clusteringOverride(). Both are function-local statics, created on
// first use and so ready even during static initialisation elsewhere.
std::mutex& clusteringMutex() {
    static std::mutex mutex;
    return mutex;
}

SuperpixelsAlgorithm::Clustering& clusteringOverride() {
    static SuperpixelsAlgorithm::Clustering clustering;
    return clustering;
}

bool slic(std::vector<float> const& values, int channels, Eigen::Vector3i const& size,
          Eigen::Vector3i const& gridSize, int iterations, std::vector<std::uint32_t>& labels) {
    // The values arrive scaled, so position differences in grid cells weigh one.
    return ItkOperations::slicSuperpixels(values, channels, size, gridSize, 1.0, iterations, labels);
}

/// Grid cells of about pixels / count pixels each, along the axes the frame extends over.
Eigen::Vector3i gridSizeFor(Eigen::Vector3i const& size, int count) {
    // A 512 x 512 frame and a count of 2000 give 131 pixels per cell over two axes, so a side of
    // round(11.4) = 11.
    int axes = 0;
    for (int axis = 0; axis < 3; ++axis) axes += size[axis] > 1;
    double const pixelsPerCell = double(size.cast<double>().prod()) / double(count);
    int const side =
        std::max(1, int(std::lround(std::pow(std::max(pixelsPerCell, 1.0), 1.0 / std::max(axes, 1)))));
    Eigen::Vector3i grid;
    // A thin axis cuts its side without widening the others: 512 x 512 x 4 gives a side of 8 but
    // cells of 8 x 8 x 4, about 4096 of them instead of 2000.
    for (int axis = 0; axis < 3; ++axis) grid[axis] = size[axis] > 1 ? std::min(side, size[axis]) : 1;
    return grid;
}

}  // namespace

SuperpixelsAlgorithm::SuperpixelsAlgorithm(SharedImage* image) : m_image(image) {}

SuperpixelsAlgorithm::~SuperpixelsAlgorithm() = default;

bool SuperpixelsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet* set = FrameSupport::singleImageSet(data);
    if (!set || !set->get(-1)) return false;
    if (algorithm) {
        auto* created = new SuperpixelsAlgorithm(set->get(-1));
        created->setInput(data);
        *algorithm = created;
    }
    return true;
}

// Reaches existing instances too, because cluster() looks the function up on each run; a run that
// already holds its copy finishes with the old one.
void SuperpixelsAlgorithm::setClustering(Clustering clustering) {
    std::lock_guard<std::mutex> lock(clusteringMutex());
    clusteringOverride() = std::move(clustering);
}

void SuperpixelsAlgorithm::compute() {
    // Cleared before the checks, so that a refused or failed run leaves no results of an earlier
    // one.
    m_superpixels.clear();
    m_output.reset();
    MemImage const* image = m_image ? m_image->mem() : nullptr;
    if (!image || image->elementCount() == 0) {
        FrameSupport::fail(*this, 3, kCategory, "Superpixels: no image frame to work on");
        return;
    }
    if (numberOfSuperpixels < 1 || numberOfIterations < 1) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Superpixels: the number of superpixels and of iterations must be at least 1");
        return;
    }
    Timer timer;
    std::vector<std::int32_t> indices;
    if (!cluster(*image, indices)) {
        FrameSupport::fail(*this, 1, kCategory, "Superpixels: the clustering failed");
        return;
    }
    // The numbers have no gaps, shuffled or not, so the largest plus one is their count.
    int const count = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end()) + 1;
    measure(*image, indices, count);

    auto map = std::make_shared<TypedImage<int>>(image->dimensions());
    map->setSpacing(image->spacing(), image->isMetric());
    std::copy(indices.begin(), indices.end(), map->pointer());
    m_output = std::make_unique<SharedImageSet>(std::static_pointer_cast<Image>(map));
    m_output->setMatrix(m_image->matrix());
    m_output->setName("Superpixels");
    setStatus(0);
    if (verbose && Log::isAccepted(Log::Info, kCategory)) {
        std::ostringstream text;
        text << "Superpixels: " << count << " superpixels in " << timer.getPassedMs() << " ms";
        Log::log(Log::Info, kCategory, text.str());
    }
}

/// Scales the values, runs the clustering and renumbers its labels 0 .. n - 1.
bool SuperpixelsAlgorithm::cluster(MemImage const& image, std::vector<std::int32_t>& indices) {
    Eigen::Vector3i const size = image.dimensions();
    int const channels = image.channels();
    auto const [low, high] = image.valueRange();
    // A constant frame has no range; dividing by 1 instead turns its values into 0.
    double const range = high > low ? high - low : 1.0;
    // With a range of 1000 and an adaptiveness of 2.5, a value difference of 400 becomes 1, as
    // much as a distance of one grid cell.
    double const factor = adaptiveness.value() / range;
    std::vector<float> values(image.elementCount());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((image.element(i) - low) * factor);

    Clustering clustering;
    {
        // Copied under the lock and called without it, so a long clustering blocks neither other
        // runs nor setClustering().
        std::lock_guard<std::mutex> lock(clusteringMutex());
        clustering = clusteringOverride();
    }
    if (!clustering) clustering = slic;
    std::vector<std::uint32_t> labels;
    // The length is checked because measure() and the copy in compute() rely on one label per
    // pixel, whichever function supplied them.
    if (!clustering(values, channels, size, gridSizeFor(size, numberOfSuperpixels), numberOfIterations,
                    labels) ||
        labels.size() != std::size_t(size.cast<std::int64_t>().prod()))
        return false;

    // Number the superpixels in the order of their first pixels.
    std::unordered_map<std::uint32_t, std::int32_t> numbers;
    indices.resize(labels.size());
    for (std::size_t p = 0; p < labels.size(); ++p) {
        // The size is read before the insertion, so it is the next free number; a label seen
        // before keeps its entry. Labels 7, 7, 3, 7, 9 become 0, 0, 1, 0, 2.
        auto [entry, added] = numbers.emplace(labels[p], std::int32_t(numbers.size()));
        indices[p] = entry->second;
    }
    if (randomIndices) {
        // A permutation keeps the numbers free of gaps, and the fixed seed repeats the same order
        // for the same count on every run.
        std::vector<std::int32_t> shuffled(numbers.size());
        std::iota(shuffled.begin(), shuffled.end(), 0);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(12345));
        for (std::int32_t& index : indices) index = shuffled[std::size_t(index)];
    }
    return true;
}

/// Sizes, mean values and mean positions of the superpixels.
void SuperpixelsAlgorithm::measure(MemImage const& image, std::vector<std::int32_t> const& indices,
                                   int count) {
    Eigen::Vector3i const size = image.dimensions();
    int const channels = image.channels();
    std::vector<Eigen::Vector3d> positionSums(std::size_t(count), Eigen::Vector3d::Zero());
    std::vector<std::vector<double>> valueSums(std::size_t(count),
                                               std::vector<double>(std::size_t(channels), 0.0));
    m_superpixels.assign(std::size_t(count), Superpixel());
    std::size_t p = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++p) {
                std::size_t const s = std::size_t(indices[p]);
                ++m_superpixels[s].size;
                positionSums[s] += Eigen::Vector3d(x, y, z);
                for (int c = 0; c < channels; ++c)
                    valueSums[s][std::size_t(c)] += image.element(p * std::size_t(channels) + std::size_t(c));
            }
    // The frame's centre in pixel coordinates: a width of 4 gives 1.5, so column 0 lies at -1.5
    // spacings.
    Eigen::Vector3d const centreOffset = (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
    for (std::size_t s = 0; s < m_superpixels.size(); ++s) {
        Superpixel& superpixel = m_superpixels[s];
        // Never zero, as cluster() gives out a number only for a label that some pixel carries.
        double const n = double(superpixel.size);
        superpixel.center = (positionSums[s] / n - centreOffset).cwiseProduct(image.spacing());
        superpixel.intensity.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            superpixel.intensity[std::size_t(c)] = float(valueSums[s][std::size_t(c)] / n);
    }
}

// Passes on the index image only; the records in superpixels() stay until the next compute().
OwningDataList SuperpixelsAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
