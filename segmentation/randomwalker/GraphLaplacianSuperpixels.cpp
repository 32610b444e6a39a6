/*
 * Builds a graph whose nodes are superpixels instead of pixels, and carries values between its
 * node vectors and full images. A build runs the superpixel algorithm, keeps its index map and
 * records, collects which superpixels touch, turns intensity differences into edge weights in the
 * Laplacian, and finally splits the nodes into seeded and unknown ones. The index map links both
 * worlds: each pixel holds its node number, or a negative number when it belongs to none. Vector
 * conversions depend on that map and on the node lists, so they need a completed build.
 */
#include "segmentation/randomwalker/GraphLaplacianSuperpixels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

namespace {
constexpr float kEpsilon = 1e-5f;
}

GraphLaplacianSuperpixels::GraphLaplacianSuperpixels() = default;

GraphLaplacianSuperpixels::~GraphLaplacianSuperpixels() = default;

// The map and the records are replaced together, and only after all checks have passed, so the
// later steps can index the records with any non-negative map value. On failure it returns false
// with m_built already cleared.
bool GraphLaplacianSuperpixels::computeSuperpixels(SharedImage& image, SharedImage& labels,
                                                   bool verboseFirst) {
    this->image = &image;
    this->labels = &labels;
    m_built = false;
    m_computation = std::make_unique<SuperpixelsAlgorithm>(&image);
    Properties settings;
    // verboseFirst changes only the order in which the settings are entered; their values are the
    // same either way.
    if (verboseFirst) settings.setParam("Verbose", false);
    settings.setParam("Random indices", false);
    if (!verboseFirst) settings.setParam("Verbose", false);
    settings.setParam("Number of superpixels", superpixelsNumber.value());
    settings.setParam("Adaptiveness", superpixelsAdaptiveness.value());
    settings.setParam("Number of iterations", superpixelsIterations.value());
    m_computation->configure(&settings);
    m_computation->compute();
    OwningDataList outputs = m_computation->takeOutput();
    std::unique_ptr<SharedImageSet> mapSet = outputs.extractFirstImage(0, 0);
    if (!mapSet) {
        KALVENOR_LOG(Log::Error, "", "Error in superpixels algorithm");
        return false;
    }
    SharedImage* mapFrame = mapSet->get(-1);
    // The cast shares ownership of the pixel memory, so the map outlives mapSet, which is
    // destroyed on return.
    auto map = mapFrame ? std::dynamic_pointer_cast<TypedImage<int>>(mapFrame->sharedMem()) : nullptr;
    std::vector<Superpixel> const& records = m_computation->superpixels();
    std::size_t const channels = std::size_t(image.descriptor().channels);
    bool usable = map && map->channels() == 1 && map->dimensions() == image.descriptor().dimensions();
    // Negative indices pass this test, since later loops skip them. With 3 records, 0 to 2 are
    // accepted and 3 is refused.
    for (std::size_t p = 0; usable && p < map->elementCount(); ++p)
        usable = map->pointer()[p] < int(records.size());
    // Edge differences read one intensity per image channel without a bounds check, so shorter
    // records are refused here.
    for (Superpixel const& record : records) usable = usable && record.intensity.size() >= channels;
    if (!usable) {
        KALVENOR_LOG(Log::Error, "",
                     "Error in superpixels algorithm: no index map that fits its superpixels");
        return false;
    }
    m_map = std::move(map);
    m_superpixels = records;
    return true;
}

// The sets are symmetric: if b is among a's neighbours, a is among b's. Being sets, they also
// reduce the many pixel contacts along a shared border to one entry.
std::vector<std::set<int>> GraphLaplacianSuperpixels::adjacency() const {
    std::vector<std::set<int>> neighbours(m_superpixels.size());
    int const w = m_map->width(), h = m_map->height(), d = m_map->slices();
    int const* index = m_map->pointer();
    std::size_t const row = std::size_t(w), slice = row * std::size_t(h);
    std::size_t p = 0;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, ++p) {
                int const a = index[p];
                if (a < 0) continue;
                auto join = [&](std::size_t q) {
                    int const b = index[q];
                    // Skipping contacts inside one superpixel keeps self-edges out of the graph.
                    if (b < 0 || b == a) return;
                    neighbours[std::size_t(a)].insert(b);
                    neighbours[std::size_t(b)].insert(a);
                };
                // Looking only forward along each axis meets every pixel contact once. In a row
                // indexed 0 0 1, the second pixel joins 0 and 1, recorded in both sets.
                if (x < w - 1) join(p + 1);
                if (y < h - 1) join(p + row);
                if (z < d - 1) join(p + slice);
            }
    return neighbours;
}

// Relies on symmetric sets: taking only j > i visits each edge once. The sets {1, 2}, {0}, {0}
// give (0, 1) and (0, 2).
void GraphLaplacianSuperpixels::forEachPair(std::vector<std::set<int>> const& neighbours,
                                            std::function<void(int, int)> const& visit) {
    for (std::size_t i = 0; i < neighbours.size(); ++i)
        for (int j : neighbours[i])
            if (j > int(i)) visit(int(i), j);
}

void GraphLaplacianSuperpixels::insertEdges(std::vector<std::set<int>> const& neighbours,
                                            std::function<float(int, int)> const& weight) {
    long const n = long(m_superpixels.size());
    std::size_t maxDegree = 0;
    for (auto const& around : neighbours) maxDegree = std::max(maxDegree, around.size());
    laplacian.resize(n, n);
    // Resizing keeps the storage of an earlier build; squeezing releases it before the new
    // reservation.
    laplacian.data().squeeze();
    // Every column gets room for the largest neighbour count, so the off-diagonal inserts below
    // find free space in their column.
    laplacian.reserve(Eigen::VectorXi::Constant(n, int(maxDegree)));
    forEachPair(neighbours, [&](int i, int j) {
        float const w = weight(i, j);
        // Eigen's insert requires that the entry does not exist yet, which holds because each pair
        // is visited once.
        laplacian.insert(i, j) = -w;
        laplacian.insert(j, i) = -w;
    });
    // Comes last because the diagonal is derived from the off-diagonal entries of each column.
    fillLaplacianDiagonal();
}

void GraphLaplacianSuperpixels::generateGraph(SharedImage& image, SharedImage& labels) {
    if (!computeSuperpixels(image, labels, false)) return;
    std::vector<std::set<int>> const neighbours = adjacency();
    std::size_t const channels = std::size_t(image.descriptor().channels);
    // Averages over the channels: channel differences 3, 0 and 6 give 3.
    auto difference = [&](int i, int j) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += std::fabs(m_superpixels[std::size_t(i)].intensity[c] -
                             m_superpixels[std::size_t(j)].intensity[c]);
        return sum / float(channels);
    };
    // A NaN difference never replaces dmax, because std::max keeps its first argument when the
    // comparison is false. Without any edges dmax stays negative and beta becomes 0.
    float dmax = -std::numeric_limits<float>::max();
    forEachPair(neighbours, [&](int i, int j) { dmax = std::max(dmax, difference(i, j)); });
    // Equal superpixels everywhere (largest difference 0) would make beta unbounded: all edges then
    // weigh the same, 1 + 1e-5.
    float const beta = dmax > 0.0f ? float(adaptiveness.value()) / dmax : 0.0f;
    // Differences are measured from 0, not from the smallest one as in the pixel graph.
    insertEdges(neighbours, [&](int i, int j) {
        float const d = difference(i, j);
        return std::isnan(d) ? kEpsilon : computeEdgeWeight(d, beta, 0.0f, kEpsilon);
    });
    finishBuild(labels);
}

// Must follow insertEdges, since the seeding takes its node count from the matrix. Equal
// dimensions and a single channel make element p the same pixel in the seed image and the map.
void GraphLaplacianSuperpixels::finishBuild(SharedImage& labels) {
    auto* seeds = dynamic_cast<TypedImage<unsigned char>*>(labels.mem());
    if (!seeds || seeds->channels() != 1 || seeds->dimensions() != m_map->dimensions()) {
        KALVENOR_LOG(
            Log::Error, "",
            "The seed image must be unsigned 8-bit with one channel and the size of the superpixel map");
        clearGraph();
        return;
    }
    generateSeeds(seeds);
    m_built = true;
}

// Each node takes the highest usable label found among its pixels; nodes without one become
// unknown.
void GraphLaplacianSuperpixels::generateSeeds(TypedImage<unsigned char>* labels) {
    if (!m_map) {
        KALVENOR_LOG(Log::Error, "", "No superpixels map available");
        return;
    }
    if (!labels || labels->elementCount() < m_map->elementCount()) {
        KALVENOR_LOG(Log::Error, "", "The seed image does not cover the superpixel map");
        return;
    }
    std::size_t const nodes = std::size_t(laplacian.rows());
    std::vector<int> nodeLabel(nodes, 0);
    int const* index = m_map->pointer();
    unsigned char const* stored = labels->pointer();
    double const shift = labels->shift(), scale = labels->scale();
    for (std::size_t p = 0; p < m_map->elementCount(); ++p) {
        int const k = index[p];
        if (k < 0 || std::size_t(k) >= nodes) continue;
        // Converts the stored byte to its label value: stored 10 with scale 2 and shift 1 gives 4.
        double const value = std::trunc(double(stored[p]) / scale - shift);
        if (!std::isfinite(value)) continue;
        // Keeps the low eight bits, so 300 becomes 44 and -1 becomes 255. Results 0 and 255 do not
        // seed.
        int const label = int(std::int64_t(value) & 0xff);
        if (label >= 1 && label <= 254)
            nodeLabel[std::size_t(k)] = std::max(nodeLabel[std::size_t(k)], label);
    }
    seedValues.clear();
    seededNodes.clear();
    unknownNodes.clear();
    m_nodeTable.clear();
    for (std::size_t i = 0; i < nodes; ++i) {
        if (nodeLabel[i] != 0) {
            // Any label other than the active one counts as outside, not just the one following
            // it.
            seedValues.push_back(nodeLabel[i] == int(activeLabel.value()) ? 1.0f : 0.0f);
            seededNodes.push_back(i);
        } else {
            // Maps a node to its position in the unknown vector. If only node 1 of four is seeded,
            // nodes 0, 2 and 3 map to 0, 1 and 2.
            m_nodeTable.emplace(int(i), int(unknownNodes.size()));
            unknownNodes.push_back(i);
        }
    }
}

// Seeded nodes and negative indices are absent from the node table, so their pixels are ignored.
// An image without a memory copy yields zeros.
Eigen::VectorXf GraphLaplacianSuperpixels::generateVectorFromImage(SharedImage const& image) const {
    Eigen::VectorXf values = Eigen::VectorXf::Zero(long(unknownNodes.size()));
    if (!m_map || !image.img()->compatible(*m_map, true, false, false)) {
        KALVENOR_LOG(Log::Error, "", "[GraphLaplacianSuperpixels] Image is not compatible");
        return values;
    }
    if (!image.hasMem()) return values;
    MemImage const* memory = image.mem();
    std::size_t const channels = std::size_t(memory->channels());
    int const* index = m_map->pointer();
    for (std::size_t p = 0; p < m_map->elementCount(); ++p) {
        auto node = m_nodeTable.find(index[p]);
        // Reads the pixel's first channel. Later pixels overwrite earlier ones, so a node ends up
        // with the value of its last pixel in storage order.
        if (node != m_nodeTable.end()) values[node->second] = float(memory->element(p * channels));
    }
    return values;
}

void GraphLaplacianSuperpixels::generateImageFromVector(Eigen::VectorXf const& values,
                                                        SharedImage& out) const {
    if (std::size_t(values.size()) != unknownNodes.size()) {
        KALVENOR_LOG(Log::Warning, "", "Problem in vector size");
        return;
    }
    MemImage* memory = out.mem();
    if (!m_map || !memory || memory->channels() != 1 || memory->dimensions() != m_map->dimensions()) {
        KALVENOR_LOG(Log::Error, "", "Problem with label image");
        return;
    }
    // Both lists are first scattered into one array indexed by node, so that each pixel needs just
    // one lookup through the map.
    std::vector<float> nodeValue(m_superpixels.size(), 0.0f);
    for (std::size_t k = 0; k < unknownNodes.size(); ++k) nodeValue[unknownNodes[k]] = values[long(k)];
    for (std::size_t j = 0; j < seededNodes.size(); ++j) nodeValue[seededNodes[j]] = seedValues[j];
    // With scale 1 and shift 0, stored numbers equal the values they represent.
    memory->setScale(1.0);
    memory->setShift(0.0);
    int const* index = m_map->pointer();
    // Pixels of no superpixel get 0: outside.
    auto valueAt = [&](std::size_t p) {
        int const k = index[p];
        return k >= 0 && std::size_t(k) < nodeValue.size() ? nodeValue[std::size_t(k)] : 0.0f;
    };
    if (auto* probabilities = dynamic_cast<TypedImage<float>*>(memory)) {
        for (std::size_t p = 0; p < memory->elementCount(); ++p) probabilities->pointer()[p] = valueAt(p);
    } else if (auto* labelImage = dynamic_cast<TypedImage<unsigned char>*>(memory)) {
        // Labels wrap to a byte: with active label 255, outside is 0. A value of exactly 0.5
        // counts as outside.
        unsigned char const inside = (unsigned char)(activeLabel.value() & 0xff);
        unsigned char const outside = (unsigned char)((activeLabel.value() + 1) & 0xff);
        for (std::size_t p = 0; p < memory->elementCount(); ++p)
            labelImage->pointer()[p] = valueAt(p) > 0.5f ? inside : outside;
    }
    out.setDirtyMem();
}

}  // namespace Kalvenor
