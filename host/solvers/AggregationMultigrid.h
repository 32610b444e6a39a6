#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/util/MemoryBudget.h"
#include "host/solvers/SparseKernels.h"

namespace Kalvenor {

/// An algebraic multigrid preconditioner for symmetric positive definite M-matrices such as a graph
/// Laplacian restricted to its unknown nodes, whose edge weights may differ by many orders of
/// magnitude.
///
/// Setup: each coarser level joins the nodes of the finer one into aggregates by two passes of
/// pairing nodes whose coupling dominates both of them (see `pairNodes` in the source); the second
/// pass, which pairs the first one's pairs, judges them by the diagonals the finer level's smoother
/// sees. Each pass pairs within fixed blocks of rows, a few times the matrix's bandwidth long, one
/// block per task, so that the aggregates do not depend on the number of threads. Where a level
/// would keep more than 60 % of its unknowns (many nodes hanging on one strong neighbour, couplings
/// weak against the diagonals), nodes left alone join their strongest neighbour's aggregate, and then
/// the bound on the pairs' quality is relaxed, for this level and the coarser ones. Nodes whose
/// diagonal outweighs their couplings fivefold stay out of the coarse levels, the smoother alone
/// treats them. A coarse matrix is the sum of the fine entries between two aggregates (Galerkin
/// product with piecewise constant interpolation); its diagonal comes from the row sums, kept in
/// double precision, so that strongly coupled aggregates with weak outside couplings do not lose it
/// to rounding. Coarsening stops at a few hundred unknowns or when it no longer shrinks a level to
/// 60 %; a coarsest level of up to a few thousand unknowns is solved directly (sparse LDL^T in
/// double precision), a larger one by Gauss-Seidel sweeps.
///
/// Application (`apply`): one V-cycle, z = B r from z = 0, with the vectors in double precision (a
/// smooth error's residual on these weights is a small difference of large terms): on each level a
/// forward Gauss-Seidel sweep, the residual summed over the aggregates, the coarser level's cycle
/// and a backward sweep, so that B is symmetric positive definite and fit for conjugate gradients.
/// Gauss-Seidel runs in fixed blocks of rows, two to four times the level's bandwidth long, on the
/// threads, taking the neighbouring blocks' values from before the sweep; the rows that hang mostly
/// on other blocks are then swept again with the current values (before the blocks on the way up),
/// so that a strong coupling across two blocks is relaxed like one inside a block. The result does
/// not depend on the number of threads.
///
/// The matrix given to the constructor is borrowed and must outlive the object. `apply` uses work
/// vectors of the object: one thread at a time.
class AggregationMultigrid {
public:
    /// The set-up's steps, each reported after it: called on the constructing thread as the set-up
    /// starts (0 steps done) and after each step with the steps done and their number,
    /// `kSetupSteps`; the last call has them equal. The steps are shares of the work expected of a
    /// matrix of this size (an estimate: a set-up that takes more stays just short of the end until
    /// it ends). Returning false abandons the set-up.
    using SetupProgress = std::function<bool(int done, int steps)>;
    static constexpr int kSetupSteps = 100;

    explicit AggregationMultigrid(SparseKernels::RowsView const& A, SetupProgress const& progress = {});
    ~AggregationMultigrid();
    AggregationMultigrid(AggregationMultigrid const&) = delete;
    AggregationMultigrid& operator=(AggregationMultigrid const&) = delete;

    /// z = B r; both of the matrix's size, not aliased. The cycle works in double precision.
    void apply(float const* r, float* z) const;
    void apply(double const* r, double* z) const;

    /// Whether the set-up was abandoned at the request of its progress callback: the object is then
    /// no preconditioner and may only be destroyed.
    bool abandoned() const { return m_abandoned; }

    /// Number of levels including the finest; 1 when the matrix was too small to coarsen.
    int levelCount() const { return int(m_levels.size()); }
    /// Unknowns of each level, finest first.
    std::vector<long> levelSizes() const;

    /// The memory of a multigrid of a matrix of `unknowns` rows and `entries` entries made on up to
    /// `threads` threads: `built`, what it holds once made (every level's matrix, transfer and
    /// smoother, and the cycle's work vectors), and `building`, the most it holds at once while it is
    /// made (the finest level's pairings, the matrix of its pairs and two marker arrays a thread).
    /// The coarse levels are only known once they are made: they are counted as holding together as
    /// many rows as the finest level and 1.2 times its entries, more than the levels of pixel graphs
    /// hold (from a third to nine tenths of the rows and about the entries on noisy volumes and
    /// slices), though less than the most the coarsening allows (each level at 60 % of the one
    /// before, one and a half times the rows).
    struct Need {
        MemoryBudget::Need built;
        MemoryBudget::Need building;
    };
    static Need memoryNeed(std::int64_t unknowns, std::int64_t entries, int threads);

private:
    struct Level;
    struct Coarsest;

    void cycle(int level, double const* b, double* x) const;

    std::vector<std::unique_ptr<Level>> m_levels;
    std::unique_ptr<Coarsest> m_coarsest;
    mutable std::vector<double> m_r, m_z;
    bool m_abandoned = false;
};

}  // namespace Kalvenor
