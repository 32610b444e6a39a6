#pragma once

// Inner workings of `IntensityClusteringAlgorithm`: one round of the Gaussian clustering over the
// stored values of an image. Only the algorithm, its tests and its benchmark include this header.

#include <cstdint>
#include <vector>

#include "clustering/IntensityClusteringAlgorithm.h"

namespace Kalvenor::GaussianClustering {

/// How a pixel's value v in original units follows from its stored value s:
/// v = (float(s) * range + low) / scale - shift, the division skipped for a scale of 1. Range 1 and
/// low 0 read the stored values; a filtered copy in [0, 1] over the stored range [low, low + range]
/// is read with that range and low.
struct ValueMap {
    double range = 1.0;
    double low = 0.0;
    double scale = 1.0;
    double shift = 0.0;
};

/// Which pixels take part and the value of the first cluster's label.
struct Restriction {
    unsigned char const* labels = nullptr;  ///< null: every pixel
    unsigned char selected = 0;             ///< the label of the pixels that take part
    int base = 0;
};

/// Which build of the pixel loops runs: the fastest the processor has, AVX2 at most, or the one for
/// every x86-64 processor. All give the same labels and the same clusters, to the last bit.
enum class Build { Fastest, Avx2, Baseline };

/// One round over `pixels` stored values: every taking-part pixel gets the label of its nearest
/// cluster (base + index, the smallest e = (v - mean)² / std² in single precision, the first of
/// equal values; 0 when no e is below the largest float), pixels that do not take part get 0. Then
/// each cluster with pixels gets their mean and deviation; a pixel counts for cluster label - base
/// when that is a cluster and its value is finite (a non-finite value, which no cluster takes, keeps
/// label 0 and counts for none). Sums are in double, over fixed chunks of pixels added up in chunk order:
/// the result does not depend on the number of threads. Runs OpenMP loops over all threads. Built for
/// the eight pixel memory types.
template <typename T>
void clusterRound(T const* stored, ValueMap const& map, Restriction const& restriction, std::int64_t pixels,
                  std::vector<IntensityClusteringAlgorithm::GaussianCluster>& clusters, unsigned char* labels,
                  Build build = Build::Fastest);

}  // namespace Kalvenor::GaussianClustering
