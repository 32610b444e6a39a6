#pragma once

#include <Eigen/SparseCore>
#include <cstdint>

#include "host/core/util/MemoryBudget.h"

namespace Kalvenor {

/// How large the factor of a sparse Cholesky factorisation becomes, found before it is made. The
/// direct solvers factorise with Eigen's simplicial Cholesky (AMD ordering, lower triangle), whose
/// factor holds the matrix's entries and the fill they cause, which depends on where the entries
/// lie: a pixel graph of a slice fills in little, one of a volume fills in many times its entries.
/// The count follows the factorisation's own symbolic steps: the same ordering of the same pattern,
/// then the elimination tree, without computing a value.
class CholeskyFill {
public:
    /// The entries of the factor L of the lower triangle of the symmetric `A`, its diagonal included
    /// (`A` must be square).
    static std::int64_t factorEntries(Eigen::SparseMatrix<float> const& A);

    /// The most a direct solve holds at once beside the system it is given, for `unknowns` unknowns,
    /// `entries` stored entries (both triangles) and a factor of `factorEntries` entries with values
    /// of `scalarBytes` bytes: the ordering's copy of the pattern and its workspace, then the
    /// permuted triangle, the factor and the elimination tree, then the solution. `widened`: the
    /// solve works on a double-precision copy of the matrix, kept throughout.
    static MemoryBudget::Need solveNeed(std::int64_t unknowns, std::int64_t entries,
                                        std::int64_t factorEntries, int scalarBytes, bool widened);
};

}  // namespace Kalvenor
