#include "host/solvers/AggregationMultigrid.h"

#include <Eigen/SparseCholesky>
#include <algorithm>
#include <cmath>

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
/// Coarsening stops when a level keeps more than this share of the finer level's unknowns.
constexpr double kStall = 0.75;
constexpr int kMaxLevels = 30;
/// Rows per block of the parallel Gauss-Seidel sweeps.
constexpr long kSmootherRows = 8192;
/// The coarsest level is factorised when it has at most this many unknowns (coarsening can stall
/// above kCoarsestSize on graphs whose couplings are all weak relative to the nodes' diagonals).
constexpr long kDirectSize = 4000;
/// Pairs whose quality (see `pairNodes`) is worse than this stay apart.
constexpr double kQuality = 10.0;

/// One pass of pairing: every node with the free neighbour that makes the best pair (or alone).
struct Pairing {
    std::vector<int> aggregate;  ///< per node: its pair's index, -1 for nodes left out
    long count = 0;
};

/// Pairs every node, in order, with the free neighbour among its strong couplings that gives the
/// pair of best quality, or leaves it alone when none is good enough. The quality of a pair {i, j}
/// joined by the coupling w bounds how much worse the two-level method treats a mode that differs
/// between i and j than the smoother alone would: with diagonals d and row sums (couplings to the
/// seeds) e, it is d_i d_j / (d_i + d_j) * (e_i + e_j) / (e_i e_j + w (e_i + e_j)), or
/// d_i d_j / ((d_i + d_j) w) when both row sums are 0; 1 is best. A weakly coupled node thus joins
/// the neighbour that dominates its couplings, and two nodes of one strongly coupled cluster pair
/// up, but a coupling that is weak for either node does not make a pair.
Pairing pairNodes(RowsView const& A, std::vector<double> const& rowSums) {
    long const n = A.size;
    std::vector<float> strongest(std::size_t(n), 0.0f), diagonals(std::size_t(n), 0.0f);
    std::vector<char> leftOut(std::size_t(n), 0);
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
        strongest[std::size_t(row)] = largest;
        diagonals[std::size_t(row)] = diagonal;
        leftOut[std::size_t(row)] = diagonal > kDominance * sum ? 1 : 0;
    });
    // The quality of the pair {i, j} joined by the coupling w: how much worse than the smoother's
    // diagonal the pair's local matrix lets a mode differing between i and j be (1 is best).
    auto quality = [&](long i, long j, float w) {
        double const di = diagonals[std::size_t(i)], dj = diagonals[std::size_t(j)];
        double const ei = std::max(rowSums[std::size_t(i)], 0.0), ej = std::max(rowSums[std::size_t(j)], 0.0);
        double const harmonic = di * dj / (di + dj);
        double const sum = ei + ej;
        if (sum <= 0.0) return harmonic / double(w);
        return harmonic * sum / (ei * ej + double(w) * sum);
    };
    Pairing pairing;
    pairing.aggregate.assign(std::size_t(n), -1);
    for (long row = 0; row < n; ++row) {
        if (pairing.aggregate[std::size_t(row)] >= 0 || leftOut[std::size_t(row)]) continue;
        float const threshold = kStrength * strongest[std::size_t(row)];
        int partner = -1;
        double best = kQuality;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
            int const column = A.columns[k];
            float const strength = -A.values[k];
            if (column == row || strength <= 0.0f || strength < threshold ||
                pairing.aggregate[std::size_t(column)] >= 0 || leftOut[std::size_t(column)])
                continue;
            double const mu = quality(row, column, strength);
            if (mu < best) partner = column, best = mu;
        }
        pairing.aggregate[std::size_t(row)] = int(pairing.count);
        if (partner >= 0) pairing.aggregate[std::size_t(partner)] = int(pairing.count);
        ++pairing.count;
    }
    return pairing;
}

/// The nodes of each aggregate, ascending: members[starts[a] .. starts[a + 1]).
struct Members {
    std::vector<int> starts;
    std::vector<int> nodes;
};

Members membersOf(std::vector<int> const& aggregate, long count) {
    Members members;
    members.starts.assign(std::size_t(count) + 1, 0);
    for (int a : aggregate)
        if (a >= 0) ++members.starts[std::size_t(a) + 1];
    for (std::size_t a = 0; a < std::size_t(count); ++a) members.starts[a + 1] += members.starts[a];
    members.nodes.resize(std::size_t(members.starts.back()));
    std::vector<int> next(members.starts.begin(), members.starts.end() - 1);
    for (std::size_t node = 0; node < aggregate.size(); ++node)
        if (aggregate[node] >= 0)
            members.nodes[std::size_t(next[std::size_t(aggregate[node])]++)] = int(node);
    return members;
}

/// The row sums of A in double precision: for a graph Laplacian restricted to its unknown nodes, the
/// coupling of each node to the seeds.
std::vector<double> rowSumsOf(RowsView const& A) {
    std::vector<double> sums(std::size_t(A.size), 0.0);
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
CoarseSystem galerkin(RowsView const& A, std::vector<double> const& rowSums,
                      std::vector<int> const& aggregate, Members const& members, long count) {
    CoarseSystem coarse;
    RowsMatrix& C = coarse.matrix;
    C.starts.assign(std::size_t(count) + 1, 0);
    coarse.rowSums.assign(std::size_t(count), 0.0);
    bool const parallel = A.size > SparseKernels::kParallelEntries;
    // Each coarse row is collected with a marker per coarse column: the row that last met it. The
    // diagonal is always there.
#pragma omp parallel if (parallel)
    {
        std::vector<int> seen(std::size_t(count), -1);
#pragma omp for schedule(dynamic, 1024)
        for (long row = 0; row < count; ++row) {
            seen[std::size_t(row)] = int(row);
            int entries = 1;
            for (int m = members.starts[std::size_t(row)]; m < members.starts[std::size_t(row) + 1]; ++m) {
                int const node = members.nodes[std::size_t(m)];
                for (int k = A.starts[node]; k < A.starts[node + 1]; ++k) {
                    int const column = aggregate[std::size_t(A.columns[k])];
                    if (column < 0 || seen[std::size_t(column)] == int(row)) continue;
                    seen[std::size_t(column)] = int(row);
                    ++entries;
                }
            }
            C.starts[std::size_t(row) + 1] = entries;
        }
    }
    for (std::size_t row = 0; row < std::size_t(count); ++row) C.starts[row + 1] += C.starts[row];
    C.columns.resize(std::size_t(C.starts.back()));
    C.values.assign(std::size_t(C.starts.back()), 0.0f);
#pragma omp parallel if (parallel)
    {
        std::vector<int> seen(std::size_t(count), -1), position(std::size_t(count), 0);
        std::vector<double> sums;
#pragma omp for schedule(dynamic, 1024)
        for (long row = 0; row < count; ++row) {
            int const first = C.starts[std::size_t(row)];
            int next = first;
            sums.assign(std::size_t(C.starts[std::size_t(row) + 1] - first), 0.0);
            seen[std::size_t(row)] = int(row);
            position[std::size_t(row)] = next;
            C.columns[std::size_t(next++)] = int(row);
            double rowSum = 0.0;
            for (int m = members.starts[std::size_t(row)]; m < members.starts[std::size_t(row) + 1]; ++m) {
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
        }
    }
    return coarse;
}

std::vector<float> inverseDiagonal(RowsView const& A) {
    std::vector<float> inverse(std::size_t(A.size), 0.0f);
    forEach(A.size, [&](long row) {
        float diagonal = 0.0f;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k)
            if (A.columns[k] == row) diagonal += A.values[k];
        // A row without a positive diagonal (a node without any coupling) keeps its value.
        inverse[std::size_t(row)] = diagonal > 0.0f && std::isfinite(diagonal) ? 1.0f / diagonal : 0.0f;
    });
    return inverse;
}

}  // namespace

struct AggregationMultigrid::Level {
    RowsMatrix owned;  ///< empty on the finest level, whose matrix is borrowed
    RowsView A;
    std::vector<double> rowSums;  ///< kept in double precision for the next level's diagonal
    std::vector<float> inverseDiagonal;
    // Transfer to the next coarser level (empty on the coarsest).
    std::vector<int> aggregate;
    Members members;
    long coarseSize = 0;
    // Work vectors of the cycle on this level and of its coarse correction.
    mutable std::vector<float> residual, before;
    mutable std::vector<float> coarseRhs, coarseX;
};

struct AggregationMultigrid::Coarsest {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> factor;
    bool factored = false;
    mutable Eigen::VectorXd rhs, x;
};

namespace {

/// One Gauss-Seidel sweep over A x = b in fixed blocks of rows (see the class comment), forward or
/// backward; `before` receives x as it was.
void gaussSeidel(RowsView const& A, std::vector<float> const& inverseDiagonal, float const* b, float* x,
                 std::vector<float>& before, bool forward) {
    long const n = A.size;
    forEach(n, [&](long i) { before[std::size_t(i)] = x[i]; });
    long const blocks = (n + kSmootherRows - 1) / kSmootherRows;
// Blocks go to the threads as they ask (see `SparseKernels::kChunk`).
#pragma omp parallel for schedule(dynamic, 1) if (n > SparseKernels::kParallelEntries)
    for (long block = 0; block < blocks; ++block) {
        long const begin = block * kSmootherRows, end = std::min(n, begin + kSmootherRows);
        for (long step = 0; step < end - begin; ++step) {
            long const row = forward ? begin + step : end - 1 - step;
            float sum = b[row];
            for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) {
                long const column = A.columns[k];
                if (column == row) continue;
                sum -=
                    A.values[k] * (column >= begin && column < end ? x[column] : before[std::size_t(column)]);
            }
            x[row] = sum * inverseDiagonal[std::size_t(row)];
        }
    }
}

}  // namespace

AggregationMultigrid::AggregationMultigrid(RowsView const& A) {
    auto finest = std::make_unique<Level>();
    finest->A = A;
    finest->rowSums = rowSumsOf(A);
    m_levels.push_back(std::move(finest));
    while (int(m_levels.size()) < kMaxLevels) {
        Level& fine = *m_levels.back();
        long const n = fine.A.size;
        if (n <= kCoarsestSize) break;
        // Two pairing passes: aggregates of up to four nodes.
        Pairing const first = pairNodes(fine.A, fine.rowSums);
        CoarseSystem const pairs = galerkin(fine.A, fine.rowSums, first.aggregate,
                                            membersOf(first.aggregate, first.count), first.count);
        Pairing const second = pairNodes(pairs.matrix.view(), pairs.rowSums);
        long const coarseSize = second.count;
        if (coarseSize == 0 || double(coarseSize) > kStall * double(n)) break;
        std::vector<int> aggregate(std::size_t(n), -1);
        forEach(n, [&](long node) {
            int const pair = first.aggregate[std::size_t(node)];
            aggregate[std::size_t(node)] = pair >= 0 ? second.aggregate[std::size_t(pair)] : -1;
        });
        CoarseSystem coarseSystem = galerkin(pairs.matrix.view(), pairs.rowSums, second.aggregate,
                                             membersOf(second.aggregate, second.count), coarseSize);

        auto coarse = std::make_unique<Level>();
        coarse->owned = std::move(coarseSystem.matrix);
        coarse->rowSums = std::move(coarseSystem.rowSums);
        coarse->A = coarse->owned.view();
        fine.members = membersOf(aggregate, coarseSize);
        fine.aggregate = std::move(aggregate);
        fine.coarseSize = coarseSize;
        m_levels.push_back(std::move(coarse));
    }
    for (auto& level : m_levels) {
        std::size_t const n = std::size_t(level->A.size), nc = std::size_t(level->coarseSize);
        level->inverseDiagonal = inverseDiagonal(level->A);
        level->residual.resize(n);
        level->before.resize(n);
        level->coarseRhs.resize(nc);
        level->coarseX.resize(nc);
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
}

AggregationMultigrid::~AggregationMultigrid() = default;

std::vector<long> AggregationMultigrid::levelSizes() const {
    std::vector<long> sizes;
    for (auto const& level : m_levels) sizes.push_back(level->A.size);
    return sizes;
}

void AggregationMultigrid::apply(float const* r, float* z) const {
    cycle(0, r, z);
}

void AggregationMultigrid::cycle(int index, float const* b, float* x) const {
    Level const& level = *m_levels[std::size_t(index)];
    long const n = level.A.size;
    bool const coarsest = index + 1 == int(m_levels.size());
    if (coarsest && m_coarsest->factored) {
        for (long i = 0; i < n; ++i) m_coarsest->rhs[i] = double(b[i]);
        m_coarsest->x = m_coarsest->factor.solve(m_coarsest->rhs);
        for (long i = 0; i < n; ++i) x[i] = float(m_coarsest->x[i]);
        return;
    }
    std::fill(x, x + n, 0.0f);
    gaussSeidel(level.A, level.inverseDiagonal, b, x, level.before, true);
    if (coarsest) {
        // No direct solve: two more symmetric sweeps instead of a coarse correction.
        gaussSeidel(level.A, level.inverseDiagonal, b, x, level.before, false);
        gaussSeidel(level.A, level.inverseDiagonal, b, x, level.before, true);
    } else {
        SparseKernels::residual(level.A, b, x, level.residual.data());
        forEach(level.coarseSize, [&](long a) {
            float sum = 0.0f;
            for (int m = level.members.starts[std::size_t(a)]; m < level.members.starts[std::size_t(a) + 1];
                 ++m)
                sum += level.residual[std::size_t(level.members.nodes[std::size_t(m)])];
            level.coarseRhs[std::size_t(a)] = sum;
        });
        cycle(index + 1, level.coarseRhs.data(), level.coarseX.data());
        forEach(n, [&](long node) {
            int const a = level.aggregate[std::size_t(node)];
            if (a >= 0) x[node] += level.coarseX[std::size_t(a)];
        });
    }
    gaussSeidel(level.A, level.inverseDiagonal, b, x, level.before, false);
}

}  // namespace Kalvenor
