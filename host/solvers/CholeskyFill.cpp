#include "host/solvers/CholeskyFill.h"

#include <Eigen/OrderingMethods>
#include <vector>

namespace Kalvenor {

std::int64_t CholeskyFill::factorEntries(Eigen::SparseMatrix<float> const& A) {
    using Pattern = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
    using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;
    int const n = int(A.rows());
    if (n == 0) return 0;
    // The ordering as the factorisation makes it: of the whole symmetric pattern, giving the inverse
    // permutation; the factorisation then works on the upper triangle of the permuted matrix.
    Permutation inverse;
    {
        Pattern whole;
        whole = A.selfadjointView<Eigen::Lower>();
        Eigen::AMDOrdering<int> ordering;
        ordering(whole, inverse);
    }
    Permutation permutation;
    if (inverse.size() > 0) permutation = inverse.inverse();
    Pattern upper(n, n);
    upper.selfadjointView<Eigen::Upper>() = A.selfadjointView<Eigen::Lower>().twistedBy(permutation);

    // Row k of L holds the nodes reachable in the elimination tree from the entries above the
    // diagonal in column k of the permuted matrix; the tree grows as the rows are visited.
    std::vector<int> parent(std::size_t(n), -1), mark(std::size_t(n), 0);
    std::int64_t entries = n;  // the diagonal
    for (int k = 0; k < n; ++k) {
        mark[std::size_t(k)] = k;
        for (Pattern::InnerIterator it(upper, k); it; ++it) {
            int i = int(it.index());
            if (i >= k) continue;
            for (; mark[std::size_t(i)] != k; i = parent[std::size_t(i)]) {
                if (parent[std::size_t(i)] == -1) parent[std::size_t(i)] = k;
                ++entries;
                mark[std::size_t(i)] = k;
            }
        }
    }
    return entries;
}

MemoryBudget::Need CholeskyFill::solveNeed(std::int64_t unknowns, std::int64_t entries,
                                           std::int64_t factorEntries, int scalarBytes, bool widened) {
    std::int64_t const n = unknowns, e = entries;
    std::uint64_t const index = sizeof(int), scalar = std::uint64_t(scalarBytes);
    MemoryBudget::Need copy;
    if (widened) copy.add({n + 1}, index).add({e}, index + sizeof(double));
    // The ordering: the whole pattern, the minimum-degree workspace (the pattern with a fifth more
    // room and two more entries a row, eight integers a row) and the permutation.
    MemoryBudget::Need ordering;
    ordering.add({n + 1}, index).add({e}, index + scalar);
    ordering.add({e + e / 5 + 2 * n}, index).add({8, n + 1}, index).add({n}, index);
    // The factorisation: the permuted upper triangle, both permutations, the tree and the column
    // counts, the factor, its three work rows; then the solution and its right-hand side.
    MemoryBudget::Need factoring;
    factoring.add({n + 1}, index).add({(e + n) / 2 + 1}, index + scalar);
    factoring.add({4, n}, index);
    factoring.add({n + 1}, index).add({factorEntries}, index + scalar);
    factoring.add({n}, scalar).add({2, n}, index);
    factoring.add({3, n}, widened ? sizeof(double) : scalar);
    return copy.add(MemoryBudget::Need::larger(ordering, factoring));
}

}  // namespace Kalvenor
