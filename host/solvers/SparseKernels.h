#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <algorithm>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"

namespace Kalvenor::SparseKernels {

/// A square sparse matrix in compressed rows, borrowed from its owner. The rows of a symmetric
/// matrix are its columns, so the compressed column-major storage of a symmetric system serves as
/// its rows without a copy (`rowsOfSymmetric`).
struct RowsView {
    long size = 0;
    int const* starts = nullptr;  ///< size + 1 offsets into columns and values
    int const* columns = nullptr;
    float const* values = nullptr;
};

/// A square sparse matrix in compressed rows that owns its arrays.
struct RowsMatrix {
    std::vector<int> starts{0};
    std::vector<int> columns;
    std::vector<float> values;

    long size() const { return long(starts.size()) - 1; }
    RowsView view() const { return {size(), starts.data(), columns.data(), values.data()}; }
};

/// The rows of a symmetric matrix: its columns. `symmetric` must be compressed and outlive the view.
inline RowsView rowsOfSymmetric(Eigen::SparseMatrix<float> const& symmetric) {
    return {long(symmetric.cols()), symmetric.outerIndexPtr(), symmetric.innerIndexPtr(),
            symmetric.valuePtr()};
}

/// The rows of a symmetric matrix: its own columns when it is compressed, else those of a compressed
/// copy kept in `storage`. The view lives as long as the matrix and `storage` do.
inline RowsView rowsOfSymmetric(Eigen::SparseMatrix<float> const& symmetric,
                                Eigen::SparseMatrix<float>& storage) {
    if (symmetric.isCompressed()) return rowsOfSymmetric(symmetric);
    storage = symmetric;
    storage.makeCompressed();
    return rowsOfSymmetric(storage);
}

/// Index ranges are cut into blocks of this many entries; reductions add their block sums in block
/// order, so results do not depend on the number of threads.
constexpr long kBlock = 16384;
/// Rows or entries a thread takes at a time. The loops hand out such chunks as the threads ask for
/// them rather than one fixed share each: a thread that the system holds back a moment then delays
/// only its current chunk, instead of the whole loop while the others wait at its end. No result
/// depends on which thread did a chunk.
constexpr long kChunk = 4096;

/// The team of a loop over all of A's entries (see `Threading::ParallelTeam`): counted in entries, not
/// rows, since the rows of a coarse multigrid level hold two or three times as many entries as a
/// grid's.
inline int teamFor(RowsView const& A) {
    return Threading::ParallelTeam::size(A.starts[A.size]);
}

/// The team of a loop over `rows` of A's rows, counted in their entries at A's mean row length.
inline int teamFor(RowsView const& A, long rows) {
    long const entries = A.size > 0 ? long(A.starts[A.size]) / A.size : 0;
    return Threading::ParallelTeam::size(std::int64_t(rows) * entries);
}

inline long blockCount(long n) {
    return (n + kBlock - 1) / kBlock;
}

/// y = A x (x and y must not alias); products in the vectors' scalar type.
template <typename S>
void multiply(RowsView const& A, S const* x, S* y) {
    long const n = A.size;
#pragma omp parallel for schedule(dynamic, kChunk) num_threads(teamFor(A))
    for (long row = 0; row < n; ++row) {
        S sum = 0;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) sum += S(A.values[k]) * x[A.columns[k]];
        y[row] = sum;
    }
}

/// r = b - A x (x and r must not alias).
template <typename S>
void residual(RowsView const& A, S const* b, S const* x, S* r) {
    long const n = A.size;
#pragma omp parallel for schedule(dynamic, kChunk) num_threads(teamFor(A))
    for (long row = 0; row < n; ++row) {
        S sum = 0;
        for (int k = A.starts[row]; k < A.starts[row + 1]; ++k) sum += S(A.values[k]) * x[A.columns[k]];
        r[row] = b[row] - sum;
    }
}

/// combine(...combine(combine(identity, term(0)), term(1))...) over i in [0, n), combined block by
/// block and the block results in block order (see `kBlock`).
template <typename Term, typename Combine>
double blockReduce(long n, double identity, Term&& term, Combine&& combine) {
    long const blocks = blockCount(n);
    std::vector<double> partial(std::size_t(std::max(blocks, 1L)), identity);
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(Threading::ParallelTeam::size(n))
    for (long block = 0; block < blocks; ++block) {
        failure.run([&] {
            double result = identity;
            long const end = std::min(n, (block + 1) * kBlock);
            for (long i = block * kBlock; i < end; ++i) result = combine(result, term(i));
            partial[std::size_t(block)] = result;
        });
    }
    failure.rethrow();
    double total = identity;
    for (double value : partial) total = combine(total, value);
    return total;
}

/// Sum over i of term(i), accumulated in double precision block by block (see `kBlock`).
template <typename Term>
double blockSum(long n, Term&& term) {
    return blockReduce(n, 0.0, term, [](double a, double b) { return a + b; });
}

template <typename S>
double dot(S const* a, S const* b, long n) {
    return blockSum(n, [&](long i) { return double(a[i]) * double(b[i]); });
}

/// Calls op(i) for every i in [0, n), on the threads when n is large enough to share. `op` must not
/// throw: it runs element by element inside the region, where catching per element would cost the
/// loop its vector code.
template <typename Op>
void forEach(long n, Op&& op) {
#pragma omp parallel for schedule(dynamic, kChunk) num_threads(Threading::ParallelTeam::size(n))
    for (long i = 0; i < n; ++i) op(i);
}

}  // namespace Kalvenor::SparseKernels
