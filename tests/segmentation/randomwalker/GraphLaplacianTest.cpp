#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacianImage.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

constexpr float kStrong = 1.0f + 1e-5f;

/// Builds `graph` on a frame of the image and a seed frame of its size, both kept alive here.
float entry(GraphLaplacian const& graph, int row, int column) {
    return graph.laplacian.coeff(row, column);
}

}  // namespace

TEST(GraphLaplacian, EdgeWeightFormula) {
    EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(3.0f, 7.0f, 3.0f, 1e-5f), kStrong);
    EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(-3.0f, 7.0f, 3.0f, 1e-5f), kStrong);
    EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(4.0f, 0.5f, 2.0f, 0.0f), std::exp(-1.0f));
}

// A uniform image: every edge weighs 1 + 1e-5 and every diagonal entry is the node's degree times
// that; the matrix holds one entry per node and two per edge.
TEST(GraphLaplacian, UniformImagesWeighEveryEdgeAlike) {
    struct Case {
        Eigen::Vector3i size;
        int edges;
    };
    for (Case const& c : {Case{{3, 2, 1}, 7}, Case{{2, 2, 1}, 4}, Case{{5, 1, 1}, 4}, Case{{1, 4, 1}, 3},
                          Case{{3, 2, 2}, 7 * 2 + 6}}) {
        GraphLaplacianImage graph;
        auto built = buildGraph(graph, typedImage<float>(c.size, [](int, int, int, int) { return 7.0; }));
        ASSERT_TRUE(graph.built());
        int const n = c.size.prod();
        ASSERT_EQ(graph.laplacian.rows(), n);
        EXPECT_EQ(graph.laplacian.nonZeros(), n + 2 * c.edges) << c.size.transpose();
        for (int j = 0; j < n; ++j) {
            int degree = 0;
            for (GraphLaplacian::Matrix::InnerIterator it(graph.laplacian, j); it; ++it)
                if (it.row() != j) {
                    EXPECT_FLOAT_EQ(it.value(), -kStrong);
                    ++degree;
                }
            EXPECT_FLOAT_EQ(entry(graph, j, j), degree * kStrong);
        }
    }
    // One pixel: no edge, a single diagonal entry of -0.
    GraphLaplacianImage single;
    auto built = buildGraph(single, typedImage<float>({1, 1, 1}, [](int, int, int, int) { return 1.0; }));
    ASSERT_EQ(single.laplacian.rows(), 1);
    EXPECT_EQ(single.laplacian.nonZeros(), 1);
    EXPECT_TRUE(std::signbit(entry(single, 0, 0)));
}

// Weights follow the image's own contrast: differences summed over the channels, signed values
// read as signed, the weakest edge exp(-Adaptiveness) + 1e-5 above the strongest's 1 + 1e-5.
TEST(GraphLaplacian, WeightsFollowTheContrast) {
    // A step between columns 1 and 2: edges across are cut to 1e-5 with the default adaptiveness.
    GraphLaplacianImage step;
    auto built = buildGraph(
        step, typedImage<unsigned char>({4, 2, 1}, [](int x, int, int, int) { return x < 2 ? 0 : 200; }));
    EXPECT_FLOAT_EQ(entry(step, 2, 1), -1e-5f);
    EXPECT_FLOAT_EQ(entry(step, 1, 0), -kStrong);
    EXPECT_FLOAT_EQ(entry(step, 5, 1), -kStrong);

    GraphLaplacianImage flat;
    flat.adaptiveness.setValue(0.0);
    auto flatBuilt = buildGraph(
        flat, typedImage<unsigned char>({4, 2, 1}, [](int x, int, int, int) { return x < 2 ? 0 : 200; }));
    EXPECT_FLOAT_EQ(entry(flat, 2, 1), -kStrong);

    // Three channels: d(0, 1) = 10 + 10 + 10 = 30, d(1, 2) = 15; with adaptiveness 1,
    // beta = 1 / 15 and the first edge weighs exp(-1) + 1e-5.
    GraphLaplacianImage channels;
    channels.adaptiveness.setValue(1.0);
    auto channelsBuilt = buildGraph(channels, typedImage<short>(
                                                  {3, 1, 1},
                                                  [](int x, int, int, int c) {
                                                      return x == 0 ? 0 : x == 1 ? 10 : (c == 0 ? 25 : 10);
                                                  },
                                                  3));
    EXPECT_FLOAT_EQ(entry(channels, 1, 0), -(std::exp(-1.0f) + 1e-5f));
    EXPECT_FLOAT_EQ(entry(channels, 2, 1), -kStrong);

    // Signed bytes -128 and 127 differ by 255 (and 127 and 0 by 127).
    GraphLaplacianImage signedBytes;
    signedBytes.adaptiveness.setValue(1.0);
    auto signedBuilt = buildGraph(signedBytes, typedImage<char>({3, 1, 1}, [](int x, int, int, int) {
                                      return x == 0 ? -128 : x == 1 ? 127 : 0;
                                  }));
    EXPECT_FLOAT_EQ(entry(signedBytes, 1, 0), -(std::exp(-1.0f) + 1e-5f));
    EXPECT_FLOAT_EQ(entry(signedBytes, 2, 1), -kStrong);
}

// A NaN pixel does not poison the graph: its edges get the weakest weight, the others stay finite.
TEST(GraphLaplacian, NanPixelsAreWeaklyConnected) {
    GraphLaplacianImage graph;
    auto built = buildGraph(graph, typedImage<float>({3, 3, 1}, [](int x, int y, int, int) {
                                return x == 1 && y == 1 ? std::numeric_limits<double>::quiet_NaN() : 2.0;
                            }));
    ASSERT_TRUE(graph.built());
    for (int k = 0; k < graph.laplacian.outerSize(); ++k)
        for (GraphLaplacian::Matrix::InnerIterator it(graph.laplacian, k); it; ++it)
            EXPECT_TRUE(std::isfinite(it.value()));
    EXPECT_FLOAT_EQ(entry(graph, 4, 3), -1e-5f);
    EXPECT_FLOAT_EQ(entry(graph, 1, 0), -kStrong);
}

// Volumes join slices with z-edges; the 2D builder of the attenuation graph is not used for them.
TEST(GraphLaplacian, VolumesHaveZEdges) {
    GraphLaplacianImage plain;
    GraphLaplacianImageAttenuation attenuation;
    auto volume = [] {
        return typedImage<float>({3, 2, 4}, [](int x, int y, int z, int) { return x * 3 + y * 7 + z * z; });
    };
    auto a = buildGraph(plain, volume());
    auto b = buildGraph(attenuation, volume());
    EXPECT_EQ(plain.laplacian.nonZeros(), 24 + 2 * (4 * 7 + 3 * 2 * 3));
    EXPECT_TRUE(Eigen::MatrixXf(plain.laplacian).isApprox(Eigen::MatrixXf(attenuation.laplacian)));
}

// Seeds: L inside, L + 1 outside, read through the seed image's scale; everything else unknown,
// both lists ascending.
TEST(GraphLaplacian, SeedsFromLabels) {
    GraphLaplacianImage graph;
    auto labels = seeds({5, 1, 1}, {{{0, 0, 0}, 1}, {{2, 0, 0}, 2}, {{3, 0, 0}, 3}, {{4, 0, 0}, 255}});
    auto built = buildGraph(graph, typedImage<float>({5, 1, 1}, [](int, int, int, int) { return 0.0; }),
                            std::move(labels));
    EXPECT_EQ(graph.seededNodes, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(graph.seedValues, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(graph.unknownNodes, (std::vector<std::uint64_t>{1, 3, 4}));

    // Stored with scale 2: raw 2 L is L, raw 2 L + 1 reads L + 0.5 + 0.5 = L + 1.
    GraphLaplacianImage scaled;
    scaled.activeLabel.setValue(3);
    auto stored = seeds({3, 1, 1}, {{{0, 0, 0}, 6}, {{1, 0, 0}, 7}});
    stored->setScale(2.0);
    auto scaledBuilt = buildGraph(
        scaled, typedImage<float>({3, 1, 1}, [](int, int, int, int) { return 0.0; }), std::move(stored));
    EXPECT_EQ(scaled.seedValues, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(scaled.unknownNodes, (std::vector<std::uint64_t>{2}));

    // Label 255: its value is inside, nothing is outside (256 is no 8-bit value).
    GraphLaplacianImage top;
    top.activeLabel.setValue(255);
    auto topBuilt = buildGraph(top, typedImage<float>({3, 1, 1}, [](int, int, int, int) { return 0.0; }),
                               seeds({3, 1, 1}, {{{0, 0, 0}, 255}, {{1, 0, 0}, 0}}));
    EXPECT_EQ(top.seededNodes, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(top.unknownNodes.size(), 2u);
}

// "Image Edges as Background": the outer faces become outside seeds; in a volume of 3 x 3 x 3
// only the centre stays unknown, in a 2D image nothing does.
TEST(GraphLaplacian, ImageEdgesAsBackground) {
    GraphLaplacianImage volume;
    volume.imageEdgesAsBackground.setValue(true);
    auto built = buildGraph(volume, typedImage<float>({3, 3, 3}, [](int, int, int, int) { return 0.0; }));
    EXPECT_EQ(volume.seededNodes.size(), 26u);
    EXPECT_EQ(volume.unknownNodes, (std::vector<std::uint64_t>{13}));

    GraphLaplacianImage flat;
    flat.imageEdgesAsBackground.setValue(true);
    auto flatBuilt = buildGraph(flat, typedImage<float>({4, 4, 1}, [](int, int, int, int) { return 0.0; }),
                                seeds({4, 4, 1}, {{{1, 1, 0}, 1}}));
    EXPECT_TRUE(flat.unknownNodes.empty());
    EXPECT_EQ(flat.seedValues[5], 1.0f);
}

// Values travel between node vectors and images of the seed image's geometry.
TEST(GraphLaplacian, VectorsAndImages) {
    GraphLaplacianImage graph;
    graph.activeLabel.setValue(3);
    auto built = buildGraph(graph, typedImage<float>({4, 1, 1}, [](int, int, int, int) { return 0.0; }),
                            seeds({4, 1, 1}, {{{0, 0, 0}, 3}, {{3, 0, 0}, 4}}));
    auto probability = frameOf(typedImage<float>({4, 1, 1}, [](int x, int, int, int) { return 0.1 * x; }));
    Eigen::VectorXf const guess = graph.generateVectorFromImage(*probability);
    ASSERT_EQ(guess.size(), 2);
    EXPECT_FLOAT_EQ(guess[0], 0.1f);
    EXPECT_FLOAT_EQ(guess[1], 0.2f);

    graph.generateImageFromVector(Eigen::Vector2f(0.7f, 0.5f), *probability);
    auto const& written = static_cast<TypedImage<float> const&>(*probability->mem());
    EXPECT_FLOAT_EQ(written.value(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(written.value(1, 0), 0.7f);
    EXPECT_FLOAT_EQ(written.value(2, 0), 0.5f);
    EXPECT_FLOAT_EQ(written.value(3, 0), 0.0f);

    auto labels = frameOf(std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(4, 1, 1)));
    graph.generateImageFromVector(Eigen::Vector2f(0.7f, 0.5f), *labels);
    auto const& labelled = static_cast<TypedImage<unsigned char> const&>(*labels->mem());
    EXPECT_EQ(labelled.value(0, 0), 3);
    EXPECT_EQ(labelled.value(1, 0), 3);
    EXPECT_EQ(labelled.value(2, 0), 4);  // 0.5 is not above 0.5
    EXPECT_EQ(labelled.value(3, 0), 4);

    Log::ScopedCapture log;
    graph.generateImageFromVector(Eigen::Vector3f(1, 1, 1), *probability);
    EXPECT_TRUE(log.contains("Problem in vector size", Log::Warning));
    EXPECT_FLOAT_EQ(written.value(1, 0), 0.7f);
    auto other = frameOf(typedImage<short>({4, 1, 1}, [](int, int, int, int) { return 9; }));
    graph.generateImageFromVector(Eigen::Vector2f(0.7f, 0.5f), *other);
    EXPECT_TRUE(log.contains("Problem with label image", Log::Error));
    auto wrongSize = frameOf(typedImage<float>({5, 1, 1}, [](int, int, int, int) { return 0.0; }));
    EXPECT_EQ(graph.generateVectorFromImage(*wrongSize), Eigen::VectorXf::Zero(2));
    EXPECT_TRUE(log.contains("[GraphLaplacianSuperpixels] Image is not compatible", Log::Error));
}

// Seed images that do not fit the image are refused: no graph for the solver.
TEST(GraphLaplacian, RefusesSeedImagesThatDoNotFit) {
    Log::ScopedCapture log;
    GraphLaplacianImage graph;
    auto built = buildGraph(graph, typedImage<float>({4, 4, 1}, [](int, int, int, int) { return 0.0; }),
                            seeds({4, 3, 1}, {{{0, 0, 0}, 1}}));
    EXPECT_FALSE(graph.built());
    EXPECT_EQ(graph.laplacian.rows(), 0);
    EXPECT_TRUE(graph.unknownNodes.empty());
    EXPECT_TRUE(log.contains("seed image must be", Log::Error));
}

// Row attenuation and the horizontal penalty, computed by hand for a 2 x 2 image.
TEST(GraphLaplacianAttenuation, AttenuatesRowsAndPenalisesHorizontalEdges) {
    GraphLaplacianImageAttenuation graph;
    auto built = buildGraph(graph, typedImage<float>({2, 2, 1}, [](int x, int, int, int) { return x; }));
    ASSERT_TRUE(graph.built());
    float const top = 1.0f - float(std::exp(-2.0 * (1.0 / 2.0)));  // a(0); a(1) = 0
    float const horizontalTop = 0.04f + top, horizontalBottom = 0.04f, verticalLeft = 0.0f,
                verticalRight = top;
    float const dmin = 0.0f, dmax = horizontalTop;
    float const beta = 100.0f / (dmax - dmin);
    auto weight = [&](float d) { return std::exp(-beta * (d - dmin)) + 1e-5f; };
    EXPECT_FLOAT_EQ(entry(graph, 1, 0), -weight(horizontalTop));
    EXPECT_FLOAT_EQ(entry(graph, 3, 2), -weight(horizontalBottom));
    EXPECT_FLOAT_EQ(entry(graph, 2, 0), -weight(verticalLeft));
    EXPECT_FLOAT_EQ(entry(graph, 3, 1), -weight(verticalRight));

    // One row: everything is attenuated to 0, every edge differs by the penalty alone.
    GraphLaplacianImageAttenuation row;
    auto rowBuilt = buildGraph(row, typedImage<float>({4, 1, 1}, [](int x, int, int, int) { return x * x; }));
    EXPECT_FLOAT_EQ(entry(row, 1, 0), -kStrong);
    EXPECT_FLOAT_EQ(entry(row, 3, 2), -kStrong);

    // A uniform image: vertical edges strong, horizontal ones cut by the penalty.
    GraphLaplacianImageAttenuation uniform;
    auto uniformBuilt =
        buildGraph(uniform, typedImage<float>({3, 3, 1}, [](int, int, int, int) { return 5.0; }));
    EXPECT_FLOAT_EQ(entry(uniform, 3, 0), -kStrong);
    EXPECT_FLOAT_EQ(entry(uniform, 1, 0), -1e-5f);
}

namespace {

/// The Laplacian's arrays, the node lists and the assembled system of a built graph, for exact
/// comparisons.
struct GraphArrays {
    std::vector<int> starts, rows;
    std::vector<float> values;
    std::vector<std::uint64_t> seeded, unknown;
    std::vector<float> seedValues;
    std::vector<int> systemStarts, systemRows;
    std::vector<float> systemValues, b;
};

GraphArrays arraysOf(GraphLaplacianImage const& graph) {
    GraphArrays arrays;
    GraphLaplacian::Matrix const& L = graph.laplacian;
    arrays.starts.assign(L.outerIndexPtr(), L.outerIndexPtr() + L.outerSize() + 1);
    arrays.rows.assign(L.innerIndexPtr(), L.innerIndexPtr() + L.nonZeros());
    arrays.values.assign(L.valuePtr(), L.valuePtr() + L.nonZeros());
    arrays.seeded = graph.seededNodes;
    arrays.unknown = graph.unknownNodes;
    arrays.seedValues = graph.seedValues;
    GraphLaplacianAlgorithm::System const system = GraphLaplacianAlgorithm::assembleSystem(graph);
    arrays.systemStarts.assign(system.A.outerIndexPtr(), system.A.outerIndexPtr() + system.A.outerSize() + 1);
    arrays.systemRows.assign(system.A.innerIndexPtr(), system.A.innerIndexPtr() + system.A.nonZeros());
    arrays.systemValues.assign(system.A.valuePtr(), system.A.valuePtr() + system.A.nonZeros());
    arrays.b.assign(system.b.data(), system.b.data() + system.b.size());
    return arrays;
}

/// Bitwise equality of the float arrays (NaN and signed zeros included).
bool sameBits(std::vector<float> const& a, std::vector<float> const& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void expectSameArrays(GraphArrays const& a, GraphArrays const& b) {
    EXPECT_EQ(a.starts, b.starts);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_TRUE(sameBits(a.values, b.values));
    EXPECT_EQ(a.seeded, b.seeded);
    EXPECT_EQ(a.unknown, b.unknown);
    EXPECT_TRUE(sameBits(a.seedValues, b.seedValues));
    EXPECT_EQ(a.systemStarts, b.systemStarts);
    EXPECT_EQ(a.systemRows, b.systemRows);
    EXPECT_TRUE(sameBits(a.systemValues, b.systemValues));
    EXPECT_TRUE(sameBits(a.b, b.b));
}

/// A volume of more nodes than one block of the parallel loops, with seeds inside and outside.
constexpr int kW = 37, kH = 29, kD = 17;

std::unique_ptr<TypedImage<unsigned char>> volumeSeeds() {
    auto labels = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(kW, kH, kD));
    for (int z = 0; z < kD; ++z)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                int const cell = (x * 7 + y * 11 + z * 13) % 97;
                labels->setValue(cell == 3 ? 1 : cell == 5 ? 2 : cell == 8 ? 9 : 0, x, y, z);
            }
    return labels;
}

}  // namespace

// Integer pixels weigh their edges exactly as the same values stored in single precision do: the
// whole Laplacian, the node lists and the assembled system agree bit for bit, with one channel and
// with several, with small differences and with differences too large for a table.
TEST(GraphLaplacian, IntegerImagesWeighLikeTheirSinglePrecisionValues) {
    auto compare = [](auto zero, int channels, int range) {
        using T = decltype(zero);
        auto value = [range](int x, int y, int z, int c) {
            return double((x * 31 + y * 17 + z * 7 + c * 5 + (x * y) % 13) % range) -
                   (std::is_signed_v<T> ? range / 2 : 0);
        };
        Eigen::Vector3i const size(kW, kH, kD);
        GraphLaplacianImage integral, single;
        auto a = buildGraph(integral, typedImage<T>(size, value, channels), volumeSeeds());
        auto b = buildGraph(single, typedImage<float>(size, value, channels), volumeSeeds());
        ASSERT_TRUE(integral.built());
        ASSERT_TRUE(single.built());
        expectSameArrays(arraysOf(integral), arraysOf(single));
    };
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        compare((unsigned char)0, channels, 256);
        compare(char(0), channels, 200);
        compare(short(0), channels, 30000);
        compare((unsigned short)0, channels, 65536);
        compare(int(0), channels, 1 << 20);
    }
}

// The graph, its node lists and its system do not depend on the number of threads: a volume of
// several node blocks with label seeds and the image faces as background, built on one thread and
// on four; the lists hold what the labels and the faces say.
TEST(GraphLaplacian, BuildsTheSameGraphOnAnyNumberOfThreads) {
    auto build = [](int threads) {
        Threading::ParallelTeam::Fixed const team(threads);
        GraphLaplacianImage graph;
        graph.imageEdgesAsBackground.setValue(true);
        auto built = buildGraph(
            graph,
            typedImage<float>({kW, kH, kD}, [](int x, int y, int z,
                                               int) { return std::sin(0.3 * x) * 40 + y * 0.7 - z * 1.3; }),
            volumeSeeds());
        return arraysOf(graph);
    };
    GraphArrays const one = build(1), four = build(4);
    expectSameArrays(one, four);

    auto const labels = volumeSeeds();
    std::vector<std::uint64_t> seeded, unknown;
    std::vector<float> values;
    std::uint64_t i = 0;
    for (int z = 0; z < kD; ++z)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x, ++i) {
                unsigned char const label = labels->value(x, y, z);
                bool const face = x == 0 || y == 0 || z == 0 || x == kW - 1 || y == kH - 1 || z == kD - 1;
                if (label == 1 || label == 2 || face) {
                    seeded.push_back(i);
                    values.push_back(label == 1 ? 1.0f : 0.0f);
                } else {
                    unknown.push_back(i);
                }
            }
    EXPECT_EQ(one.seeded, seeded);
    EXPECT_EQ(one.unknown, unknown);
    EXPECT_EQ(one.seedValues, values);
    // Every column of the system holds its diagonal and the unknown neighbours, rows ascending.
    EXPECT_EQ(one.systemStarts.back(), int(one.systemRows.size()));
    for (std::size_t k = 0; k + 1 < one.systemStarts.size(); ++k)
        EXPECT_TRUE(std::is_sorted(one.systemRows.begin() + one.systemStarts[k],
                                   one.systemRows.begin() + one.systemStarts[k + 1]));
}
