#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/imageproc/SuperpixelsAlgorithm.h"
#include "segmentation/randomwalker/GraphLaplacianSuperpixels.h"
#include "segmentation/randomwalker/GraphLaplacianSuperpixelsAttenuation.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

constexpr float kStrong = 1.0f + 1e-5f;

/// Superpixels given by `label(x, y, z)` instead of SLIC for as long as it lives.
class KnownSuperpixels {
public:
    explicit KnownSuperpixels(std::function<std::uint32_t(int, int, int)> label) {
        SuperpixelsAlgorithm::setClustering([label](std::vector<float> const&, int,
                                                    Eigen::Vector3i const& size, Eigen::Vector3i const&, int,
                                                    std::vector<std::uint32_t>& labels) {
            labels.clear();
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x) labels.push_back(label(x, y, z));
            return true;
        });
    }
    ~KnownSuperpixels() { SuperpixelsAlgorithm::setClustering({}); }
};

float entry(GraphLaplacian const& graph, int row, int column) {
    return graph.laplacian.coeff(row, column);
}

}  // namespace

// Two superpixels side by side with means 10 and 30: one edge, cut to exp(-100) + 1e-5.
TEST(GraphLaplacianSuperpixels, NeighboursAndWeights) {
    KnownSuperpixels known([](int x, int, int) { return x < 2 ? 0u : 1u; });
    GraphLaplacianSuperpixels graph;
    auto built =
        buildGraph(graph, typedImage<float>({4, 3, 1}, [](int x, int, int, int) { return x < 2 ? 10 : 30; }));
    ASSERT_TRUE(graph.built());
    ASSERT_EQ(graph.laplacian.rows(), 2);
    EXPECT_FLOAT_EQ(entry(graph, 0, 1), -1e-5f);
    EXPECT_FLOAT_EQ(entry(graph, 1, 1), 1e-5f);
    EXPECT_EQ(graph.superpixels().size(), 2u);

    // Equal superpixels everywhere: every edge weighs 1 + 1e-5 instead of an undefined value.
    GraphLaplacianSuperpixels equal;
    auto equalBuilt = buildGraph(equal, typedImage<float>({4, 3, 1}, [](int, int, int, int) { return 5; }));
    EXPECT_FLOAT_EQ(entry(equal, 0, 1), -kStrong);
}

// Superpixels that meet only at a corner are not neighbours.
TEST(GraphLaplacianSuperpixels, CornersDoNotJoin) {
    // 0 1
    // 2 3   with 1 and 2 touching only diagonally through the centre of a 2 x 2 image.
    KnownSuperpixels known([](int x, int y, int) { return std::uint32_t(x + 2 * y); });
    GraphLaplacianSuperpixels graph;
    auto built =
        buildGraph(graph, typedImage<float>({2, 2, 1}, [](int x, int y, int, int) { return x + 2 * y; }));
    ASSERT_EQ(graph.laplacian.rows(), 4);
    EXPECT_EQ(entry(graph, 1, 2), 0.0f);
    EXPECT_EQ(entry(graph, 0, 3), 0.0f);
    EXPECT_NE(entry(graph, 0, 1), 0.0f);
    EXPECT_NE(entry(graph, 1, 3), 0.0f);
}

// A superpixel is seeded by the largest label 1 .. 254 of its pixels, read through the scale.
TEST(GraphLaplacianSuperpixels, SeedsPerSuperpixel) {
    KnownSuperpixels known([](int x, int, int) { return std::uint32_t(x); });  // one superpixel per column
    GraphLaplacianSuperpixels graph;
    auto labels = seeds({4, 2, 1}, {{{0, 0, 0}, 1},
                                    {{0, 1, 0}, 2},      // labels 1 and 2: outside
                                    {{1, 0, 0}, 1},      // label 1: inside
                                    {{2, 1, 0}, 255}});  // the marker: free
    auto built = buildGraph(graph, typedImage<float>({4, 2, 1}, [](int x, int, int, int) { return x; }),
                            std::move(labels));
    EXPECT_EQ(graph.seededNodes, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(graph.seedValues, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(graph.unknownNodes, (std::vector<std::uint64_t>{2, 3}));

    GraphLaplacianSuperpixels scaled;
    auto stored = seeds({4, 2, 1}, {{{3, 0, 0}, 2}});
    stored->setScale(2.0);
    auto scaledBuilt = buildGraph(
        scaled, typedImage<float>({4, 2, 1}, [](int x, int, int, int) { return x; }), std::move(stored));
    EXPECT_EQ(scaled.seededNodes, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(scaled.seedValues, (std::vector<float>{1.0f}));
}

// The largest label of a superpixel holding both seed labels decides, in whichever order its
// pixels hold them: with "Active Label" L, labels L and L + 1 make an outside seed.
TEST(GraphLaplacianSuperpixels, LargestLabelWinsInAMixedSuperpixel) {
    KnownSuperpixels known([](int x, int, int) { return std::uint32_t(x); });  // one superpixel per column
    struct Case {
        unsigned char first, second;  // labels of rows 0 and 1 of column 0
        unsigned short active;
    };
    for (Case const c : {Case{1, 2, 1}, Case{2, 1, 1}, Case{3, 2, 2}, Case{2, 3, 2}}) {
        GraphLaplacianSuperpixels graph;
        Properties const settings{{"Active Label", int(c.active)}};
        graph.configure(&settings);
        auto labels = seeds(
            {3, 2, 1}, {{{0, 0, 0}, c.first}, {{0, 1, 0}, c.second}, {{2, 0, 0}, (unsigned char)c.active}});
        auto built = buildGraph(graph, typedImage<float>({3, 2, 1}, [](int x, int, int, int) { return x; }),
                                std::move(labels));
        EXPECT_EQ(graph.seededNodes, (std::vector<std::uint64_t>{0, 2}))
            << int(c.first) << " " << int(c.second);
        EXPECT_EQ(graph.seedValues, (std::vector<float>{0.0f, 1.0f})) << int(c.first) << " " << int(c.second);
        EXPECT_EQ(graph.unknownNodes, (std::vector<std::uint64_t>{1}));
    }
}

// Node values spread over the superpixels' pixels; initial guesses take each superpixel's last
// pixel; a vector of the wrong length changes nothing.
TEST(GraphLaplacianSuperpixels, VectorsAndImages) {
    KnownSuperpixels known([](int x, int, int) { return std::uint32_t(x / 2); });
    GraphLaplacianSuperpixels graph;
    graph.activeLabel.setValue(3);
    auto built = buildGraph(graph, typedImage<float>({6, 1, 1}, [](int x, int, int, int) { return x / 2; }),
                            seeds({6, 1, 1}, {{{0, 0, 0}, 3}}));
    ASSERT_EQ(graph.unknownNodes, (std::vector<std::uint64_t>{1, 2}));
    auto guess =
        frameOf(typedImage<float>({6, 1, 1}, [](int x, int, int, int) { return x == 2 ? 0.2 : 0.9; }));
    EXPECT_TRUE(graph.generateVectorFromImage(*guess).isApprox(Eigen::Vector2f(0.9f, 0.9f)));

    auto labels = frameOf(std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(6, 1, 1)));
    graph.generateImageFromVector(Eigen::Vector2f(0.7f, 0.5f), *labels);
    auto const& labelled = static_cast<TypedImage<unsigned char> const&>(*labels->mem());
    EXPECT_EQ(labelled.value(1, 0), 3);
    EXPECT_EQ(labelled.value(2, 0), 3);
    EXPECT_EQ(labelled.value(4, 0), 4);

    Log::ScopedCapture log;
    graph.generateImageFromVector(Eigen::VectorXf::Constant(1, 0.9f), *labels);
    EXPECT_TRUE(log.contains("Problem in vector size", Log::Warning));
    EXPECT_EQ(labelled.value(4, 0), 4);
}

// A computation that gives nothing keeps the previous build's graph but marks it unusable.
TEST(GraphLaplacianSuperpixels, FailedComputationKeepsThePreviousGraph) {
    GraphLaplacianSuperpixels graph;
    {
        KnownSuperpixels known([](int x, int, int) { return x < 2 ? 0u : 1u; });
        auto built = buildGraph(graph, typedImage<float>({4, 1, 1}, [](int x, int, int, int) { return x; }));
        ASSERT_TRUE(graph.built());
    }
    SuperpixelsAlgorithm::setClustering(
        [](auto const&, int, auto const&, auto const&, int, auto&) { return false; });
    Log::ScopedCapture log;
    auto built = buildGraph(graph, typedImage<float>({2, 1, 1}, [](int x, int, int, int) { return x; }));
    SuperpixelsAlgorithm::setClustering({});
    EXPECT_TRUE(log.contains("Error in superpixels algorithm", Log::Error));
    EXPECT_FALSE(graph.built());
    EXPECT_EQ(graph.laplacian.rows(), 2);
    EXPECT_EQ(graph.indexMap()->width(), 4);
}

// The attenuation variant: side-by-side superpixels of a uniform image differ by the horizontal
// penalty alone and keep full weight; the centres become pixel positions.
TEST(GraphLaplacianSuperpixelsAttenuation, HorizontalShareAndAttenuation) {
    KnownSuperpixels known([](int x, int, int) { return x < 2 ? 0u : 1u; });
    GraphLaplacianSuperpixelsAttenuation graph;
    auto built = buildGraph(graph, typedImage<float>({4, 3, 1}, [](int, int, int, int) { return 7; }));
    ASSERT_TRUE(graph.built());
    EXPECT_FLOAT_EQ(entry(graph, 0, 1), -kStrong);
    EXPECT_TRUE(graph.superpixels()[0].center.isApprox(Eigen::Vector3d(0.5, 1.0, 0.0)));
    EXPECT_TRUE(graph.superpixels()[1].center.isApprox(Eigen::Vector3d(2.5, 1.0, 0.0)));

    // One above the other: no horizontal share; the lower one's values are attenuated to 0.
    KnownSuperpixels stacked([](int, int y, int) { return y < 2 ? 0u : 1u; });
    GraphLaplacianSuperpixelsAttenuation rows;
    auto rowsBuilt =
        buildGraph(rows, typedImage<float>({2, 4, 1}, [](int, int y, int, int) { return y < 2 ? 0 : 100; }));
    ASSERT_TRUE(rows.built());
    EXPECT_FLOAT_EQ(rows.superpixels()[1].intensity[0],
                    (1.0f * 1.0f) * (1.0f - float(std::exp(((4.0 - 1.0) - 2.5) / 4.0 * -2.0))));
    EXPECT_FLOAT_EQ(rows.superpixels()[0].intensity[0], 0.0f);
}
