#include "host/solvers/AggregationMultigrid.h"

#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>
#include <functional>

#include "host/core/threading/RegionFailure.h"
#include "host/core/util/LargePages.h"

namespace Kalvenor {

using SparseKernels::forEach;
using SparseKernels::RowsMatrix;
using SparseKernels::RowsView;

namespace {

/// A coupling counts when it is at least this share of the node's strongest one.
constexpr float kStrength = 0.25f;
/// Nodes whose diagonal exceeds their couplings this many times stay out of the coarse levels.
constexpr float kDominance = 5.0f;
/// Levels of at most this many unknowns are solved directly.
constexpr long kCoarsestSize = 400;
/// A level that keeps more than this share of the finer level's unknowns is made again with nodes
/// joining and a relaxed quality bound; if it still does, coarsening stops.
constexpr double kStall = 0.6;
/// A first pass that keeps more than this share of the nodes apart counts as a stall without a
/// second pass: where the first pass keeps many, the second keeps a share of its pairs at least as
/// large (0.80 after 0.69, 0.87 after 0.77 on the levels of a noisy volume), so the level would keep
/// more than kStall of the nodes.
constexpr double kFirstPassStall = 0.75;
constexpr int kMaxLevels = 30;
/// Rows per block of the parallel Gauss-Seidel sweeps, at least; a level prefers blocks four times
/// its bandwidth long when that makes at least kSmootherBlocks blocks.
constexpr long kSmootherRows = 8192;
constexpr long kSmootherBlocks = 16;
/// Rows whose couplings to other blocks are at least this share of their diagonal are swept again.
constexpr double kCrossing = 0.5;
/// The coarsest level is factorised when it has at most this many unknowns (coarsening can stall
/// above kCoarsestSize on graphs whose couplings are all weak relative to the nodes' diagonals).
constexpr long kDirectSize = 4000;
/// Pairs whose quality (see `pairNodes`) is worse than this stay apart: close to 1, so that the
/// aggregates of two passes, up to four nodes, stay good (the bound holds pair by pair).
constexpr double kQuality = 1.3;
/// Rows per block of the parallel pairing.
constexpr long kPairRows = 4096;
/// Where pairing stalls, the quality bound grows by this factor, at most kAttempts - 1 times per
/// level.
constexpr double kRelax = 4.0;
constexpr int kAttempts = 3;
/// A node left alone joins its strongest neighbour's aggregate only within this share of the
/// quality bound.
constexpr double kJoin = 0.5;

/// The largest distance between a row and the column of one of its entries.
long bandwidthOf(RowsView const& A) {
    return long(std::llround(SparseKernels::blockReduce(
        A.size, 0.0,
        [&](long row) {
            long distance = 0;
            for (int k = A.starts[row]; k < A.starts[row + 1]; ++k)
                distance = std::max(distance, std::abs(long(A.columns[k]) - row));
            return double(distance);
        },
        [](double a, double b) { return std::max(a, b); })));
}

/// One pass of pairing: every node with the free neighbour that makes the best pair (or alone).
struct Pairing {
    std::vector<int> aggregate;  ///< per node: its pair's index, -1 for nodes left out
    long count = 0;
};

/// Pairs every node, in order within its block of rows, with the free neighbour among its strong
/// couplings that gives the pair of best quality, or leaves it alone when none is good enough; with
/// `join`, a node left alone then joins its strongest neighbour's aggregate where that pair's
/// quality is within kJoin times the bound. The quality of a pair {i, j}
/// joined by the coupling w bounds how much worse the two-level method treats a mode that differs
/// between i and j than the smoother alone would: with diagonals d and row sums (couplings to the
/// seeds) e, it is d_i d_j / (d_i + d_j) * (e_i + e_j) / (e_i e_j + w (e_i + e_j)), or
/// d_i d_j / ((d_i + d_j) w) when both row sums are 0; 1 is best. A weakly coupled node thus joins
/// the neighbour that dominates its couplings, and two nodes of one strongly coupled cluster pair
/// up, but a coupling that is weak for either node does not make a pair.
///
/// d is what the smoother sees of a mode constant on a node: A's diagonal, or, when A is the
/// matrix of the first pass's pairs, `smootherDiagonals`, the sums of their members' diagonals in
/// the finer matrix. A pair's own diagonal says nothing of that: two nodes joined strongly to each
/// other and weakly to the rest make a pair with a tiny diagonal, which would then look as if it
/// hung on any neighbour; joined to one, their common mode is neither on the coarse level nor
/// reduced by the smoother, which sees each node's large diagonal. For the same reason a node is
/// left out of the coarse levels only when its own diagonal is not much smaller than d.
Pairing pairNodes(RowsView const& A, std::vector<double> const& rowSums,
                  std::vector<double> const* smootherDiagonals, double qualityBound, bool join) {
    long const n = A.size;
    std::vector<float> strongest = largePageVector(std::size_t(n), 0.0f);
    std::vector<float> diagonals = largePageVector(std::size_t(n), 0.0f);
    std::vector<char> leftOut = largePageVector(std::size_t(n), char(0));
    forEach(n, [&](long row) {
        float diagonal = 0.0f, largest = 0.0f, sum = 0.0f;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
            float const value = A.values[k];
            if (A.columns[k] == row) {
                diagonal += value;
            } else if (value < 0.0f) {
                largest = std::max(largest, -value);
                sum -= value;
            }
        }
        float const seen = smootherDiagonals ? float((*smootherDiagonals)[std::size_t(row)]) : diagonal;
        strongest[std::size_t(row)] = largest;
        diagonals[std::size_t(row)] = seen;
        leftOut[std::size_t(row)] = diagonal > kDominance * sum && kDominance * diagonal >= seen ? 1 : 0;
    });
    // The quality of the pair {i, j} joined by the coupling w: how much worse than the smoother's
    // diagonals the pair's local matrix lets a mode differing between i and j be (1 is best).
    auto quality = [&](long i, long j, float w) {
        double const di = diagonals[std::size_t(i)], dj = diagonals[std::size_t(j)];
        double const ei = std::max(rowSums[std::size_t(i)], 0.0), ej = std::max(rowSums[std::size_t(j)], 0.0);
        double const harmonic = di * dj / (di + dj);
        double const sum = ei + ej;
        if (sum <= 0.0) return harmonic / double(w);
        return harmonic * sum / (ei * ej + double(w) * sum);
    };
    // Each block of rows is paired on its own, in row order, with pairs inside the block only, and
    // numbers its aggregates from 0; the blocks' counts then give each block its offset. The result
    // does not depend on which thread paired which block.
    // A block spans a few times the matrix's bandwidth, so that couplings between the slices of a
    // volume lie mostly inside blocks.
    long const blockRows = std::max(kPairRows, 4 * bandwidthOf(A));
    long const blocks = (n + blockRows - 1) / blockRows;
    std::vector<int> local = largePageVector(std::size_t(n), -1);
    std::vector<long> counts(std::size_t(blocks) + 1, 0);
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(SparseKernels::teamFor(A))
    for (long block = 0; block < blocks; ++block) {
        failure.run([&] {
            long const begin = block * blockRows, end = std::min(n, begin + blockRows);
            int count = 0;
            for (long row = begin; row < end; ++row) {
                if (local[std::size_t(row)] >= 0 || leftOut[std::size_t(row)]) continue;
                float const threshold = kStrength * strongest[std::size_t(row)];
                int partner = -1;
                double best = qualityBound;
                for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
                    int const column = A.columns[k];
                    float const strength = -A.values[k];
                    if (column == row || column < begin || column >= end || strength <= 0.0f ||
                        strength < threshold || local[std::size_t(column)] >= 0 ||
                        leftOut[std::size_t(column)])
                        continue;
                    double const mu = quality(row, column, strength);
                    if (mu < best) partner = column, best = mu;
                }
                local[std::size_t(row)] = count;
                if (partner >= 0) local[std::size_t(partner)] = count;
                ++count;
            }
            // A node left alone, typically one of several whose strongest coupling goes to the same
            // node, joins the aggregate of its strongest neighbour within the quality bound: without
            // this, pairing stalls on graphs where many nodes hang on one.
            std::vector<int> sizes(std::size_t(count), 0);
            for (long row = begin; row < end; ++row)
                if (local[std::size_t(row)] >= 0) ++sizes[std::size_t(local[std::size_t(row)])];
            for (long row = begin; row < end && join; ++row) {
                int const own = local[std::size_t(row)];
                if (own < 0 || sizes[std::size_t(own)] != 1) continue;
                int target = -1;
                float strongestJoin = 0.0f;
                for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
                    int const column = A.columns[k];
                    float const strength = -A.values[k];
                    if (column == row || column < begin || column >= end || strength <= strongestJoin ||
                        local[std::size_t(column)] < 0 ||
                        quality(row, column, strength) >= kJoin * qualityBound)
                        continue;
                    target = column;
                    strongestJoin = strength;
                }
                if (target < 0) continue;
                --sizes[std::size_t(own)];
                local[std::size_t(row)] = local[std::size_t(target)];
                ++sizes[std::size_t(local[std::size_t(row)])];
            }
            // Aggregates renumbered in the order of their first node.
            std::vector<int> renumbered(std::size_t(count), -1);
            count = 0;
            for (long row = begin; row < end; ++row) {
                int& a = local[std::size_t(row)];
                if (a < 0) continue;
                if (renumbered[std::size_t(a)] < 0) renumbered[std::size_t(a)] = count++;
                a = renumbered[std::size_t(a)];
            }
            counts[std::size_t(block) + 1] = count;
        });
    }
    failure.rethrow();
    for (std::size_t block = 0; block < std::size_t(blocks); ++block) counts[block + 1] += counts[block];
    Pairing pairing;
    pairing.count = counts.back();
    pairing.aggregate = largePageVector(std::size_t(n), -1);
    forEach(n, [&](long node) {
        int const a = local[std::size_t(node)];
        if (a >= 0) pairing.aggregate[std::size_t(node)] = int(counts[std::size_t(node / blockRows)] + a);
    });
    return pairing;
}

/// The nodes of each aggregate, ascending: members[starts[a] .. starts[a + 1]).
struct Members {
    std::vector<int> starts;
    std::vector<int> nodes;
};

Members membersOf(std::vector<int> const& aggregate, long count) {
    Members members;
    members.starts = largePageVector(std::size_t(count) + 1, 0);
    for (int a : aggregate)
        if (a >= 0) ++members.starts[std::size_t(a) + 1];
    for (std::size_t a = 0; a < std::size_t(count); ++a) members.starts[a + 1] += members.starts[a];
    members.nodes = largePageVector(std::size_t(members.starts.back()), 0);
    std::vector<int> next = largePageVector(std::size_t(count), 0);
    std::copy(members.starts.begin(), members.starts.end() - 1, next.begin());
    for (std::size_t node = 0; node < aggregate.size(); ++node)
        if (aggregate[node] >= 0)
            members.nodes[std::size_t(next[std::size_t(aggregate[node])]++)] = int(node);
    return members;
}

/// Per aggregate, the sum of its members' diagonal entries: what the smoother of A sees of a mode
/// constant on the aggregate.
std::vector<double> diagonalSums(RowsView const& A, Members const& members, long count) {
    std::vector<double> sums = largePageVector(std::size_t(count), 0.0);
    forEach(count, [&](long a) {
        double sum = 0.0;
        for (int m = members.starts[std::size_t(a)]; m < members.starts[std::size_t(a) + 1]; ++m) {
            int const node = members.nodes[std::size_t(m)];
            for (int k = A.starts[node]; k < A.starts[node + 1]; ++k)
                if (A.columns[k] == node) sum += double(A.values[k]);
        }
        sums[std::size_t(a)] = sum;
    });
    return sums;
}

/// The row sums of A in double precision: for a graph Laplacian restricted to its unknown nodes, the
/// coupling of each node to the seeds.
std::vector<double> rowSumsOf(RowsView const& A) {
    std::vector<double> sums = largePageVector(std::size_t(A.size), 0.0);
    forEach(A.size, [&](long row) {
        double sum = 0.0;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) sum += double(A.values[k]);
        sums[std::size_t(row)] = sum;
    });
    return sums;
}

/// A coarse level's matrix and its row sums.
struct CoarseSystem {
    RowsMatrix matrix;
    std::vector<double> rowSums;
};

/// P^T A P for the piecewise constant P of `aggregate`: entry (I, J) sums the entries of A between
/// the members of I and those of J. The diagonal is not summed the same way: for an aggregate of
/// strongly coupled nodes with weak couplings outside it, the sum of its members' large diagonals
/// and internal couplings cancels to a small number, and in single precision the rounding of
/// those terms would swamp it. It is the coarse row sum (the members' row sums plus their
/// couplings to nodes left out of the coarse level) minus the coarse off-diagonal entries, sums
/// of terms of one sign in a graph Laplacian, kept in double precision from level to level.
///
/// The matrix is made in two passes, the entries of each row counted, then summed; `between`, when
/// given, is called between them on the calling thread, and when it returns false the second pass
/// is left out and the system returned is of no use.
CoarseSystem galerkin(RowsView const& A, std::vector<double> const& rowSums,
                      std::vector<int> const& aggregate, Members const& members, long count,
                      std::function<bool()> const& between = {}) {
    CoarseSystem coarse;
    RowsMatrix& C = coarse.matrix;
    C.starts = largePageVector(std::size_t(count) + 1, 0);
    coarse.rowSums = largePageVector(std::size_t(count), 0.0);
    int const team = SparseKernels::teamFor(A);
    // Each coarse row is collected with a marker per coarse column: the row that last met it. The
    // diagonal is always there. A thread whose markers cannot be had still takes part in sharing out
    // the rows, and skips them, as every thread does once a share has failed.
    Threading::RegionFailure failure;
#pragma omp parallel num_threads(team)
    {
        // Markers as long as the coarse level, one set per thread: asked for on large pages, whose
        // first touch costs far less than that of as many small ones.
        std::vector<int> seen;
        failure.run([&] { seen = largePageVector(std::size_t(count), -1); });
#pragma omp for schedule(dynamic, 1024)
        for (long row = 0; row < count; ++row) {
            failure.run([&] {
                seen[std::size_t(row)] = int(row);
                int entries = 1;
                for (int m = members.starts[std::size_t(row)]; m < members.starts[std::size_t(row) + 1];
                     ++m) {
                    int const node = members.nodes[std::size_t(m)];
                    for (int k = A.starts[node]; k < A.starts[node + 1]; ++k) {
                        int const column = aggregate[std::size_t(A.columns[k])];
                        if (column < 0 || seen[std::size_t(column)] == int(row)) continue;
                        seen[std::size_t(column)] = int(row);
                        ++entries;
                    }
                }
                C.starts[std::size_t(row) + 1] = entries;
            });
        }
    }
    failure.rethrow();
    if (between && !between()) return coarse;
    for (std::size_t row = 0; row < std::size_t(count); ++row) C.starts[row + 1] += C.starts[row];
    reserveOnLargePages(C.columns, std::size_t(C.starts.back()));
    reserveOnLargePages(C.values, std::size_t(C.starts.back()));
    C.columns.resize(std::size_t(C.starts.back()));
    C.values.assign(std::size_t(C.starts.back()), 0.0f);
#pragma omp parallel num_threads(team)
    {
        std::vector<int> seen, position;
        std::vector<double> sums;
        failure.run([&] {
            seen = largePageVector(std::size_t(count), -1);
            position = largePageVector(std::size_t(count), 0);
        });
#pragma omp for schedule(dynamic, 1024)
        for (long row = 0; row < count; ++row) {
            failure.run([&] {
                int const first = C.starts[std::size_t(row)];
                int next = first;
                sums.assign(std::size_t(C.starts[std::size_t(row) + 1] - first), 0.0);
                seen[std::size_t(row)] = int(row);
                position[std::size_t(row)] = next;
                C.columns[std::size_t(next++)] = int(row);
                double rowSum = 0.0;
                for (int m = members.starts[std::size_t(row)]; m < members.starts[std::size_t(row) + 1];
                     ++m) {
                    int const node = members.nodes[std::size_t(m)];
                    rowSum += rowSums[std::size_t(node)];
                    for (int k = A.starts[node]; k < A.starts[node + 1]; ++k) {
                        int const fineColumn = A.columns[k];
                        int const column = aggregate[std::size_t(fineColumn)];
                        if (column < 0) {
                            // A coupling to a node left out acts on the coarse level like one to a seed.
                            if (fineColumn != node) rowSum -= double(A.values[k]);
                            continue;
                        }
                        if (seen[std::size_t(column)] != int(row)) {
                            seen[std::size_t(column)] = int(row);
                            position[std::size_t(column)] = next;
                            C.columns[std::size_t(next++)] = column;
                        }
                        if (column != int(row))
                            sums[std::size_t(position[std::size_t(column)] - first)] += A.values[k];
                    }
                }
                double offDiagonal = 0.0;
                for (int at = first + 1; at < next; ++at) {
                    C.values[std::size_t(at)] = float(sums[std::size_t(at - first)]);
                    offDiagonal += sums[std::size_t(at - first)];
                }
                C.values[std::size_t(first)] = float(rowSum - offDiagonal);
                coarse.rowSums[std::size_t(row)] = rowSum;
            });
        }
    }
    failure.rethrow();
    return coarse;
}

/// The Gauss-Seidel smoother of one level. The rows are swept in fixed blocks on the threads, each
/// block taking the other blocks' values from before the sweep. A row that hangs mostly on rows of
/// other blocks would then be relaxed against old values only, which leaves the difference across
/// such a coupling as it was (a pair of nodes joined by a strong coupling across two blocks and by
/// weak ones to the rest swaps its difference's sign at every sweep); these rows are swept once
/// more, with the current values, after the blocks on the way down and before them on the way up.
/// They lie near the boundaries between blocks; the rows near one boundary are a group, swept in
/// order, and groups far enough apart that neither reads what the other writes run on the threads
/// at the same time.
struct Smoother {
    long blockRows = 0;
    std::vector<double> inverseDiagonal;
    std::vector<int> crossing;      ///< the rows swept again, ascending
    std::vector<long> groupStarts;  ///< crossing[groupStarts[g] .. groupStarts[g + 1]) is one group
    int phases = 1;                 ///< 1: all groups at once; 2: even groups, then odd ones
};

Smoother smootherOf(RowsView const& A) {
    Smoother smoother;
    long const n = A.size;
    long const bandwidth = bandwidthOf(A);
    // Blocks of four times the bandwidth where that leaves enough blocks for the threads, else of
    // twice the bandwidth (more rows near boundaries, swept in two phases).
    long const wide = 4 * bandwidth;
    smoother.blockRows = std::max(kSmootherRows, n >= kSmootherBlocks * wide ? wide : 2 * bandwidth);
    long const blockRows = smoother.blockRows;
    smoother.inverseDiagonal = largePageVector(std::size_t(n), 0.0);
    std::vector<char> crosses = largePageVector(std::size_t(n), char(0));
    forEach(n, [&](long row) {
        double diagonal = 0.0, across = 0.0;
        long const begin = row / blockRows * blockRows, end = begin + blockRows;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
            long const column = A.columns[k];
            if (column == row)
                diagonal += double(A.values[k]);
            else if (column < begin || column >= end)
                across -= double(A.values[k]);
        }
        // A row without a positive diagonal (a node without any coupling) keeps its value.
        bool const valid = diagonal > 0.0 && std::isfinite(diagonal);
        smoother.inverseDiagonal[std::size_t(row)] = valid ? 1.0 / diagonal : 0.0;
        crosses[std::size_t(row)] = valid && across >= kCrossing * diagonal ? 1 : 0;
    });
    // Groups by nearest block boundary, every boundary with its group (maybe empty). A row with a
    // coupling to another block lies within the bandwidth of a boundary, the nearest one, and reads
    // rows within twice the bandwidth of it: with blocks at least four times the bandwidth long no
    // two groups read what another writes, with blocks at least twice as long no two groups of even
    // (odd) boundaries do.
    long const groups = (n + blockRows - 1) / blockRows + 1;
    smoother.phases = blockRows >= 4 * bandwidth ? 1 : 2;
    smoother.groupStarts.assign(std::size_t(groups) + 1, 0);
    for (long row = 0; row < n; ++row)
        if (crosses[std::size_t(row)])
            ++smoother.groupStarts[std::size_t((row + blockRows / 2) / blockRows) + 1];
    for (std::size_t g = 0; g < std::size_t(groups); ++g)
        smoother.groupStarts[g + 1] += smoother.groupStarts[g];
    for (long row = 0; row < n; ++row)
        if (crosses[std::size_t(row)]) smoother.crossing.push_back(int(row));
    return smoother;
}

}  // namespace

struct AggregationMultigrid::Level {
    RowsMatrix owned;  ///< empty on the finest level, whose matrix is borrowed
    RowsView A;
    std::vector<double> rowSums;  ///< kept in double precision for the next level's diagonal
    Smoother smoother;
    // Transfer to the next coarser level (empty on the coarsest).
    std::vector<int> aggregate;
    Members members;
    long coarseSize = 0;
    // Work vectors of the cycle on this level and of its coarse correction.
    mutable std::vector<double> before, residual;
    mutable std::vector<double> coarseRhs, coarseX;
};

struct AggregationMultigrid::Coarsest {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor;
    bool factored = false;
    mutable Eigen::VectorXd rhs, x;
};

namespace {

/// One Gauss-Seidel sweep over A x = b (see `Smoother`), forward or backward. Values of the other
/// blocks come from `before`, x as it was before the sweep (the backward sweep brings the rows it
/// sweeps again first up to date there); with `fromZero` the sweep starts from x = 0 and neither
/// reads x nor `before`.
void gaussSeidel(RowsView const& A, Smoother const& smoother, double const* b, double* x, double* before,
                 bool forward, bool fromZero) {
    long const n = A.size;
    long const blockRows = smoother.blockRows;
    double const* inverseDiagonal = smoother.inverseDiagonal.data();
    auto sweepBlocks = [&] {
        long const blocks = (n + blockRows - 1) / blockRows;
// Blocks go to the threads as they ask (see `SparseKernels::kChunk`).
#pragma omp parallel for schedule(dynamic, 1) num_threads(SparseKernels::teamFor(A))
        for (long block = 0; block < blocks; ++block) {
            long const begin = block * blockRows, end = std::min(n, begin + blockRows);
            if (fromZero) std::fill(x + begin, x + end, 0.0);
            for (long step = 0; step < end - begin; ++step) {
                long const row = forward ? begin + step : end - 1 - step;
                double sum = b[row];
                for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
                    long const column = A.columns[k];
                    if (column == row) continue;
                    bool const inside = column >= begin && column < end;
                    if (!inside && fromZero) continue;
                    sum -= double(A.values[k]) * (inside ? x[column] : before[column]);
                }
                x[row] = sum * inverseDiagonal[row];
            }
        }
    };
    auto sweepGroups = [&](long firstGroup, long step) {
        long const groups = long(smoother.groupStarts.size()) - 1;
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(SparseKernels::teamFor(A, long(smoother.crossing.size())))
        for (long group = firstGroup; group < groups; group += step) {
            long const first = smoother.groupStarts[std::size_t(group)];
            long const count = smoother.groupStarts[std::size_t(group) + 1] - first;
            for (long at = 0; at < count; ++at) {
                long const row =
                    smoother.crossing[std::size_t(forward ? first + at : first + count - 1 - at)];
                double sum = b[row];
                for (int k = A.starts[row]; k < A.starts[row + 1]; ++k)
                    if (A.columns[k] != row) sum -= double(A.values[k]) * x[A.columns[k]];
                x[row] = sum * inverseDiagonal[row];
                if (!forward) before[row] = x[row];
            }
        }
    };
    auto sweepCrossing = [&] {
        if (smoother.phases == 1) return sweepGroups(0, 1);
        sweepGroups(forward ? 0 : 1, 2);
        sweepGroups(forward ? 1 : 0, 2);
    };
    if (forward) {
        sweepBlocks();
        sweepCrossing();
    } else {
        sweepCrossing();
        sweepBlocks();
    }
}

/// The set-up's progress (`AggregationMultigrid::SetupProgress`). A step's work is counted as the rows
/// of the level it makes the next one of (or, for a smoother, of its own level) times its cost per
/// row, relative to the first pairing's; the costs were measured on the finest level of a noisy
/// volume, where coarse levels hold two or three times as many entries per row as the finest. The
/// set-up is expected to cost that of making the finest level's coarse level twice over (the
/// coarser levels together cost about as much), its smoother 1.5 times, and the coarsest level's
/// factor with the cycle's vectors at the end.
class SetupSteps {
public:
    // Costs per row of the level a step works on.
    static constexpr double kFirstPairing = 1.0;
    static constexpr double kPairsMatrix = 2.0;  ///< the pairs' members, matrix and diagonals
    static constexpr double kSecondPairing = 0.7;
    static constexpr double kCoarseMatrix = 1.4;
    static constexpr double kTransfer = 0.05;  ///< each node's aggregate and each aggregate's members
    static constexpr double kSmoother = 0.8;   ///< with the level's work vectors
    static constexpr double kEnd = 0.4;        ///< the coarsest level's factor, the cycle's vectors

    SetupSteps(AggregationMultigrid::SetupProgress const& progress, long rows)
        : m_progress(progress),
          m_expected(double(std::max(rows, 1L)) *
                     (2.0 * (kFirstPairing + kPairsMatrix + kSecondPairing + kCoarseMatrix + kTransfer) +
                      1.5 * kSmoother + kEnd)) {}

    /// Reports the start; false when the set-up is to be abandoned.
    bool start() { return report(0); }
    /// Reports a step done on a level of `rows` rows at `cost` per row; false when the set-up is to
    /// be abandoned.
    bool step(long rows, double cost) {
        m_work += double(rows) * cost;
        // The expectation is an estimate: the last step alone reports the end.
        return report(std::min(int(double(kSteps) * m_work / m_expected), kSteps - 1));
    }
    /// Reports the end.
    bool finish() { return report(kSteps); }

private:
    static constexpr int kSteps = AggregationMultigrid::kSetupSteps;

    bool report(int done) { return !m_progress || m_progress(done, kSteps); }

    AggregationMultigrid::SetupProgress const& m_progress;
    double const m_expected;
    double m_work = 0.0;
};

}  // namespace

AggregationMultigrid::AggregationMultigrid(RowsView const& A, SetupProgress const& progress) {
    SetupSteps steps(progress, A.size);
    // Whether the set-up goes on after a report; when it is abandoned, the levels made so far go
    // with the object, which is no preconditioner.
    auto goesOn = [this](bool reported) {
        m_abandoned = !reported;
        return reported;
    };
    if (!goesOn(steps.start())) return;
    auto finest = std::make_unique<Level>();
    finest->A = A;
    finest->rowSums = rowSumsOf(A);
    m_levels.push_back(std::move(finest));
    double qualityBound = kQuality;
    bool joining = false;
    while (int(m_levels.size()) < kMaxLevels) {
        Level& fine = *m_levels.back();
        long const n = fine.A.size;
        if (n <= kCoarsestSize) break;
        // Two pairing passes. Where they keep most nodes apart, the nodes left alone join their
        // strongest neighbours, and then the quality bound is relaxed, for this level and the
        // coarser ones: a coarse level that keeps most unknowns costs nearly as much as the fine
        // one and leaves its smooth modes to the smoother.
        Pairing first, second;
        CoarseSystem pairs;
        for (int attempt = 0;; ++attempt) {
            bool const last = attempt + 1 >= kAttempts;
            auto relax = [&] {
                if (joining) qualityBound *= kRelax;
                joining = true;
            };
            first = pairNodes(fine.A, fine.rowSums, nullptr, qualityBound, joining);
            if (!goesOn(steps.step(n, SetupSteps::kFirstPairing))) return;
            if (double(first.count) > kFirstPassStall * double(n) && !last) {
                relax();
                continue;
            }
            Members const pairMembers = membersOf(first.aggregate, first.count);
            pairs = galerkin(fine.A, fine.rowSums, first.aggregate, pairMembers, first.count,
                             [&] { return goesOn(steps.step(n, SetupSteps::kPairsMatrix / 2)); });
            if (m_abandoned) return;
            std::vector<double> const pairDiagonals = diagonalSums(fine.A, pairMembers, first.count);
            if (!goesOn(steps.step(n, SetupSteps::kPairsMatrix / 2))) return;
            second = pairNodes(pairs.matrix.view(), pairs.rowSums, &pairDiagonals, qualityBound, joining);
            if (!goesOn(steps.step(n, SetupSteps::kSecondPairing))) return;
            if (double(second.count) <= kStall * double(n) || last) break;
            relax();
        }
        long const coarseSize = second.count;
        if (coarseSize == 0 || double(coarseSize) > kStall * double(n)) break;
        std::vector<int> aggregate = largePageVector(std::size_t(n), -1);
        forEach(n, [&](long node) {
            int const pair = first.aggregate[std::size_t(node)];
            aggregate[std::size_t(node)] = pair >= 0 ? second.aggregate[std::size_t(pair)] : -1;
        });
        CoarseSystem coarseSystem = galerkin(
            pairs.matrix.view(), pairs.rowSums, second.aggregate, membersOf(second.aggregate, second.count),
            coarseSize, [&] { return goesOn(steps.step(n, SetupSteps::kCoarseMatrix / 2)); });
        if (m_abandoned || !goesOn(steps.step(n, SetupSteps::kCoarseMatrix / 2))) return;

        auto coarse = std::make_unique<Level>();
        coarse->owned = std::move(coarseSystem.matrix);
        coarse->rowSums = std::move(coarseSystem.rowSums);
        coarse->A = coarse->owned.view();
        fine.members = membersOf(aggregate, coarseSize);
        fine.aggregate = std::move(aggregate);
        fine.coarseSize = coarseSize;
        m_levels.push_back(std::move(coarse));
        if (!goesOn(steps.step(n, SetupSteps::kTransfer))) return;
    }
    for (std::size_t index = 0; index < m_levels.size(); ++index) {
        Level& level = *m_levels[index];
        std::size_t const n = std::size_t(level.A.size), nc = std::size_t(level.coarseSize);
        level.smoother = smootherOf(level.A);
        level.before = largePageVector(n, 0.0);
        level.residual = largePageVector(nc > 0 ? n : 0, 0.0);
        level.coarseRhs = largePageVector(nc, 0.0);
        level.coarseX = largePageVector(nc, 0.0);
        if (!goesOn(steps.step(level.A.size, SetupSteps::kSmoother))) return;
    }

    // The coarsest level is solved directly when it is small and its factorisation succeeds;
    // otherwise its cycle is a few smoothing sweeps.
    m_coarsest = std::make_unique<Coarsest>();
    RowsView const& last = m_levels.back()->A;
    if (last.size <= kDirectSize) {
        Eigen::SparseMatrix<double> matrix(last.size, last.size);
        std::vector<Eigen::Triplet<double>> entries;
        entries.reserve(std::size_t(last.starts[last.size]));
        for (long row = 0; row < last.size; ++row)
            for (int k = last.starts[row]; k < last.starts[row + 1]; ++k)
                entries.emplace_back(int(row), last.columns[k], double(last.values[k]));
        matrix.setFromTriplets(entries.begin(), entries.end());
        m_coarsest->factor.compute(matrix);
        m_coarsest->factored = m_coarsest->factor.info() == Eigen::Success;
        m_coarsest->rhs.resize(last.size);
    }
    m_r = largePageVector(std::size_t(A.size), 0.0);
    m_z = largePageVector(std::size_t(A.size), 0.0);
    goesOn(steps.finish());
}

AggregationMultigrid::~AggregationMultigrid() = default;

AggregationMultigrid::Need AggregationMultigrid::memoryNeed(std::int64_t unknowns, std::int64_t entries,
                                                            int threads) {
    std::int64_t const n = std::max<std::int64_t>(unknowns, 0), e = std::max<std::int64_t>(entries, 0);
    std::int64_t const teams = std::max(threads, 1);
    // The coarse levels together (see the declaration): their rows, and their entries at 1.2 times
    // the finest level's.
    std::int64_t const coarseRows = n;
    std::int64_t const coarseEntries = e + e / 5;
    Need need;
    // The finest level: row sums, inverse diagonal, the rows swept again (at most all), the sweeps'
    // copy, the residual, the aggregate of every node and the members of every aggregate; the cycle's
    // vectors of the finest level's size.
    need.built.add({n}, 8 + 8 + 4 + 8 + 8 + 4 + 4).add({2, n}, sizeof(double));
    // Each coarse level: row starts, row sums, the same smoother and cycle vectors, aggregates and
    // members; each is the coarse level of the one above, whose transfer keeps the starts of its
    // members and the coarse right-hand side and correction.
    need.built.add({coarseRows}, 4 + 8 + 8 + 4 + 8 + 8 + 4 + 4 + 4 + 8 + 8).add({coarseEntries}, 4 + 4);
    // Made level by level; the finest costs most: its row sums, its first pairing and the members of
    // its pairs; the matrix of the pairs (at most three quarters of the rows, at most the entries:
    // the first pass keeps no more apart) with its row sums and the markers of every thread that sums
    // it, then the pairs' diagonals and the second pairing's marks.
    std::int64_t const pairs = 3 * n / 4;
    need.building.add({n}, 8 + 4 + 4)
        .add({pairs}, 4 + 4 + 4 + 8 + 8 + 4 + 4 + 4 + 1 + 4)
        .add({e}, 4 + 4)
        .add({teams, pairs}, 4 + 4);
    return need;
}

std::vector<long> AggregationMultigrid::levelSizes() const {
    std::vector<long> sizes;
    for (auto const& level : m_levels) sizes.push_back(level->A.size);
    return sizes;
}

void AggregationMultigrid::apply(float const* r, float* z) const {
    long const n = m_levels.front()->A.size;
    forEach(n, [&](long i) { m_r[std::size_t(i)] = double(r[i]); });
    cycle(0, m_r.data(), m_z.data());
    forEach(n, [&](long i) { z[i] = float(m_z[std::size_t(i)]); });
}

void AggregationMultigrid::apply(double const* r, double* z) const {
    cycle(0, r, z);
}

void AggregationMultigrid::cycle(int index, double const* b, double* x) const {
    Level const& level = *m_levels[std::size_t(index)];
    long const n = level.A.size;
    bool const coarsest = index + 1 == int(m_levels.size());
    if (coarsest && m_coarsest->factored) {
        for (long i = 0; i < n; ++i) m_coarsest->rhs[i] = b[i];
        m_coarsest->x = m_coarsest->factor.solve(m_coarsest->rhs);
        for (long i = 0; i < n; ++i) x[i] = m_coarsest->x[i];
        return;
    }
    double* before = level.before.data();
    gaussSeidel(level.A, level.smoother, b, x, before, true, true);
    if (coarsest) {
        // No direct solve: two more symmetric sweeps instead of a coarse correction.
        for (bool forward : {false, true}) {
            std::copy(x, x + n, before);
            gaussSeidel(level.A, level.smoother, b, x, before, forward, false);
        }
    } else {
        // The residual row by row, in the order the matrix is stored, then summed over each
        // aggregate: the members of an aggregate lie apart in the matrix, and reading their rows in
        // aggregate order would cost far more than reading the residual back.
        double* residual = level.residual.data();
        SparseKernels::residual(level.A, b, x, residual);
        forEach(level.coarseSize, [&](long a) {
            double sum = 0.0;
            for (int m = level.members.starts[std::size_t(a)]; m < level.members.starts[std::size_t(a) + 1];
                 ++m)
                sum += residual[level.members.nodes[std::size_t(m)]];
            level.coarseRhs[std::size_t(a)] = sum;
        });
        cycle(index + 1, level.coarseRhs.data(), level.coarseX.data());
        forEach(n, [&](long node) {
            int const a = level.aggregate[std::size_t(node)];
            if (a >= 0) x[node] += level.coarseX[std::size_t(a)];
            before[node] = x[node];
        });
    }
    gaussSeidel(level.A, level.smoother, b, x, before, false, false);
}

}  // namespace Kalvenor
