#pragma once

#include <algorithm>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"

namespace Kalvenor::NodeBlocks {

/// Node ranges are cut into blocks of this many nodes: counts and lists built block by block and
/// joined in block order come out the same on any number of threads.
constexpr long kBlock = 16384;

inline long count(long n) {
    return (n + kBlock - 1) / kBlock;
}

/// Calls op(block, begin, end) for every block [begin, end) of [0, n), on a team for n nodes (see
/// `Threading::ParallelTeam`). The threads take one block at a time as they ask for it.
template <typename Op>
void forEach(long n, Op&& op) {
    long const blocks = count(n);
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(Threading::ParallelTeam::size(n))
    for (long block = 0; block < blocks; ++block)
        failure.run([&] { op(block, block * kBlock, std::min(n, (block + 1) * kBlock)); });
    failure.rethrow();
}

/// Turns per-block counts, stored at [1 .. blocks], into the offsets where each block starts
/// (entry 0 must be 0); the last entry becomes the total.
template <typename T>
void offsets(std::vector<T>& before) {
    for (std::size_t b = 1; b < before.size(); ++b) before[b] += before[b - 1];
}

}  // namespace Kalvenor::NodeBlocks
