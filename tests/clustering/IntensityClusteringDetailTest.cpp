#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "clustering/IntensityClusteringDetail.h"
#include "host/core/threading/ParallelTeam.h"

using namespace Kalvenor;
using GaussianClustering::Build;
using GaussianClustering::clusterRound;
using GaussianClustering::Restriction;
using GaussianClustering::ValueMap;
using Clusters = std::vector<IntensityClusteringAlgorithm::GaussianCluster>;

namespace {

/// One round written plainly, pixel after pixel, with the arithmetic the algorithm promises: v from
/// the float of the stored value, e = float(v - mean)² / float(std)² in single precision, the first
/// strictly smallest e below the largest float, sums in double over the pixels whose v is finite.
/// `magnitudes` receives each cluster's mean of |v|: the scale of the rounding of its sums.
template <typename T>
void referenceRound(std::vector<T> const& stored, ValueMap const& map, Restriction const& restriction,
                    Clusters& clusters, std::vector<unsigned char>& labels, std::vector<double>& magnitudes) {
    std::size_t const count = clusters.size();
    auto const valueOf = [&](std::size_t i) {
        float const f = std::is_same_v<T, float> ? float(stored[i]) : float(double(stored[i]));
        double v = double(f) * map.range + map.low;
        if (map.scale != 1.0) v /= map.scale;
        return v - map.shift;
    };
    labels.assign(stored.size(), 0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (restriction.labels && restriction.labels[i] != restriction.selected) continue;
        float best = std::numeric_limits<float>::max();
        int chosen = -1;
        for (std::size_t c = 0; c < count; ++c) {
            float const deviation = float(clusters[c].std);
            float const difference = float(valueOf(i) - clusters[c].mean);
            float const e = difference * difference / (deviation * deviation);
            if (e < best) {
                best = e;
                chosen = int(c);
            }
        }
        labels[i] = (unsigned char)(chosen >= 0 ? restriction.base + chosen : 0);
    }
    std::vector<double> sums(count, 0.0), squares(count, 0.0);
    std::vector<std::uint64_t> counts(count, 0);
    magnitudes.assign(count, 0.0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        int const c = int(labels[i]) - restriction.base;
        if (c < 0 || c >= int(count) || !std::isfinite(valueOf(i))) continue;
        sums[c] += valueOf(i);
        magnitudes[c] += std::abs(valueOf(i));
        ++counts[c];
    }
    for (std::size_t c = 0; c < count; ++c)
        if (counts[c] > 0) {
            clusters[c].mean = sums[c] / double(counts[c]);
            magnitudes[c] /= double(counts[c]);
        }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        int const c = int(labels[i]) - restriction.base;
        if (c < 0 || c >= int(count) || !std::isfinite(valueOf(i))) continue;
        double const difference = valueOf(i) - clusters[c].mean;
        squares[c] += difference * difference;
    }
    for (std::size_t c = 0; c < count; ++c)
        if (counts[c] > 0) clusters[c].std = std::sqrt(squares[c] / double(counts[c]));
}

/// The same number, or both not a number; finite sums in another order agree to a few units of the
/// last place of the largest of `expected` and `magnitude` (the mean size of the summands: values of
/// opposite signs near the largest float cancel differently in another order).
void expectClose(double expected, double actual, std::string const& what, double magnitude = 0.0) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
    } else if (std::isinf(expected)) {
        EXPECT_EQ(expected, actual) << what;
    } else {
        EXPECT_NEAR(expected, actual, 1e-12 * std::max({1.0, std::abs(expected), magnitude})) << what;
    }
}

/// The same bits, or both not a number.
bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

/// A deterministic spread of values over [low, low + width).
std::vector<float> spread(std::size_t count, float low, float width) {
    std::vector<float> values(count);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (float& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        value = low + width * float(double(state >> 40) / double(1 << 24));
    }
    return values;
}

struct RoundResult {
    std::vector<unsigned char> labels;
    Clusters clusters;
};

template <typename T>
RoundResult roundOf(std::vector<T> const& stored, ValueMap const& map, Restriction const& restriction,
                    Clusters clusters, int rounds = 1, Build build = Build::Fastest) {
    RoundResult result{std::vector<unsigned char>(stored.size(), 7), std::move(clusters)};
    for (int r = 0; r < rounds; ++r)
        clusterRound(stored.data(), map, restriction, std::int64_t(stored.size()), result.clusters,
                     result.labels.data(), build);
    return result;
}

}  // namespace

// Values on and next to the boundaries between clusters, where a reordered or reciprocal form of
// e would round the other way, and the values no cluster takes.
TEST(GaussianClusteringRound, AssignsAsThePlainArithmeticDoesAtEveryRoundingEdge) {
    float const inf = std::numeric_limits<float>::infinity();
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // The last two sit where a product with the reciprocal of std² would pick the other cluster of
    // the last two cases.
    std::vector<float> values = {-0.0f,   0.0f,     inf,    -inf,        nan,
                                 3.4e38f, -3.4e38f, 1e-45f, 52.7819557f, 7.69000912f};
    // Around the midpoint 50 of means 0 and 100 (equal e at 50), the balance point of deviations 10
    // and 30 (25) and a point where e is about 1 for deviation 3 (49 and 55 to 52).
    for (float centre : {50.0f, 25.0f, 52.0f, 49.0f, 55.0f, 1.0f / 3.0f})
        for (int step = -40; step <= 40; ++step) {
            float value = centre;
            for (int k = 0; k < std::abs(step); ++k) value = std::nextafter(value, step < 0 ? -inf : inf);
            values.push_back(value);
        }
    struct Case {
        char const* name;
        Clusters clusters;
        ValueMap map;
    } const cases[] = {
        {"equal deviations", {{0, 10}, {100, 10}}, {}},
        {"unequal deviations", {{0, 10}, {100, 30}}, {}},
        {"deviations that round in float", {{0, 0.1}, {100, 0.3}, {52, 3}}, {}},
        {"a deviation of 0 and a negative one", {{0, 0}, {100, -10}, {50, 1e-30}}, {}},
        {"a deviation whose square is infinite", {{0, 1e20}, {100, 10}}, {}},
        {"means between pixels", {{49.999996185302734375, 7}, {55.00000000000001, 3}}, {}},
        {"scale and shift", {{-1000, 20}, {-975, 20}}, {1.0, 0.0, 2.0, 1024.0}},
        {"filtered range", {{0, 10}, {100, 10}, {3.0, 0.5}}, {100.0, -0.5, 1.0, 0.0}},
        {"the reciprocal would favour the second", {{0, 120}, {117, 146}}, {}},
        {"the reciprocal would break the tie", {{0, 7.1}, {116, 100}}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Clusters expected = c.clusters;
        std::vector<unsigned char> expectedLabels;
        std::vector<double> magnitudes;
        referenceRound(values, c.map, Restriction{}, expected, expectedLabels, magnitudes);
        RoundResult const result = roundOf(values, c.map, Restriction{}, c.clusters);
        EXPECT_EQ(result.labels, expectedLabels);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expectClose(expected[k].mean, result.clusters[k].mean, "mean " + std::to_string(k),
                        magnitudes[k]);
            expectClose(expected[k].std, result.clusters[k].std, "std " + std::to_string(k));
        }
    }
}

TEST(GaussianClusteringRound, ReadsEveryStoredTypeAsItsFloatAndHonoursTheLabelMap) {
    std::vector<std::int64_t> raw;
    for (std::int64_t i = 0; i < 3000; ++i) raw.push_back((i * 7919) % 4001 - 2000);
    std::vector<unsigned char> mask;
    for (std::size_t i = 0; i < raw.size(); ++i) mask.push_back((unsigned char)(i % 3 == 0 ? 5 : i % 3));
    Restriction masked;
    masked.labels = mask.data();
    masked.selected = 5;
    masked.base = 1;
    Clusters const clusters = {{-1500, 300}, {0, 400}, {1500, 300}};
    ValueMap shifted;
    shifted.shift = 300;
    shifted.scale = 0.5;

    auto check = [&](auto const& stored, Restriction const& restriction, ValueMap const& map) {
        Clusters expected = clusters;
        std::vector<unsigned char> expectedLabels;
        std::vector<double> magnitudes;
        referenceRound(stored, map, restriction, expected, expectedLabels, magnitudes);
        RoundResult const result = roundOf(stored, map, restriction, clusters);
        EXPECT_EQ(result.labels, expectedLabels);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            expectClose(expected[k].mean, result.clusters[k].mean, "mean " + std::to_string(k));
            expectClose(expected[k].std, result.clusters[k].std, "std " + std::to_string(k));
        }
    };
    for (Restriction const& restriction : {Restriction{}, masked}) {
        SCOPED_TRACE(restriction.labels ? "label map" : "every pixel");
        check(std::vector<short>(raw.begin(), raw.end()), restriction, shifted);
        check(std::vector<int>(raw.begin(), raw.end()), restriction, ValueMap{});
        std::vector<double> doubles;
        for (std::int64_t r : raw) doubles.push_back(double(r) + 1.0 / 3.0);  // rounds to float first
        check(doubles, restriction, ValueMap{});
        std::vector<unsigned int> large;
        for (std::int64_t r : raw) large.push_back((unsigned int)(r + 2000) * 1000003u);  // beyond 2^24
        check(large, restriction, ValueMap{});
    }
    // Pixels outside the label map's largest value get 0, every other one 1..K.
    RoundResult const result = roundOf(std::vector<short>(raw.begin(), raw.end()), shifted, masked, clusters);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (mask[i] != 5) {
            ASSERT_EQ(result.labels[i], 0) << i;
        } else {
            ASSERT_GE(result.labels[i], 1) << i;
            ASSERT_LE(result.labels[i], 3) << i;
        }
    }
}

// Several chunks of pixels, a last block that fills neither a block nor a vector, ten rounds: the
// labels and the clusters are the same to the last bit with one thread, with several and in every
// processor build.
TEST(GaussianClusteringRound, GivesTheSameBitsForAnyThreadCountAndEveryBuild) {
    std::vector<float> values = spread(16384 * 5 + 1237, -1000.0f, 3000.0f);
    values[17] = std::numeric_limits<float>::quiet_NaN();  // label 0, but counts for no cluster
    Clusters const clusters = {{-900, 100}, {-100, 300}, {300, 50}, {1200, 400}, {1900, 10}};
    std::vector<RoundResult> results;
    for (int count : {1, std::max(omp_get_max_threads(), 3)}) {
        Threading::ParallelTeam::Fixed const team(count);
        for (Build build : {Build::Fastest, Build::Avx2, Build::Baseline})
            results.push_back(roundOf(values, ValueMap{}, Restriction{}, clusters, 10, build));
    }
    values[17] = 0.0f;
    results.push_back(roundOf(values, ValueMap{}, Restriction{}, clusters, 10));
    RoundResult const& first = results.front();
    EXPECT_EQ(first.labels[17], 0);
    for (std::size_t k = 0; k < clusters.size(); ++k) EXPECT_TRUE(std::isfinite(first.clusters[k].mean)) << k;
    for (std::size_t r = 1; r + 1 < results.size(); ++r) {
        SCOPED_TRACE("result " + std::to_string(r));
        EXPECT_EQ(results[r].labels, first.labels);
        for (std::size_t k = 0; k < clusters.size(); ++k) {
            EXPECT_TRUE(sameBits(results[r].clusters[k].mean, first.clusters[k].mean)) << k;
            EXPECT_TRUE(sameBits(results[r].clusters[k].std, first.clusters[k].std)) << k;
        }
    }
    // With a 0 instead of the NaN, again the same in every build and thread count.
    RoundResult const& plain = results.back();
    for (std::size_t k = 0; k < clusters.size(); ++k) EXPECT_TRUE(std::isfinite(plain.clusters[k].mean)) << k;
    RoundResult const single = [&] {
        Threading::ParallelTeam::Fixed const team(1);
        return roundOf(values, ValueMap{}, Restriction{}, clusters, 10, Build::Baseline);
    }();
    EXPECT_EQ(single.labels, plain.labels);
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        EXPECT_TRUE(sameBits(single.clusters[k].mean, plain.clusters[k].mean)) << k;
        EXPECT_TRUE(sameBits(single.clusters[k].std, plain.clusters[k].std)) << k;
    }
}
