#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/SparseCore>
#include <cmath>
#include <random>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "host/solvers/AggregationMultigrid.h"
#include "host/solvers/KrylovMethods.h"

using namespace Kalvenor;

namespace {

/// The 7-point graph Laplacian of an n^3 grid with edge weights from `weight`, restricted to the
/// inner nodes (the outer faces are seeds): symmetric positive definite.
template <typename Weight>
Eigen::SparseMatrix<float> gridSystem(int n, Weight&& weight) {
    auto index = [n](int x, int y, int z) { return (z * n + y) * n + x; };
    std::vector<Eigen::Triplet<float>> entries;
    std::vector<float> diagonal(std::size_t(n) * n * n, 0.0f);
    auto inner = [n](int x, int y, int z) {
        return x > 0 && y > 0 && z > 0 && x < n - 1 && y < n - 1 && z < n - 1;
    };
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int const offsets[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
                for (auto const& o : offsets) {
                    int const x2 = x + o[0], y2 = y + o[1], z2 = z + o[2];
                    if (x2 >= n || y2 >= n || z2 >= n) continue;
                    float const w = weight();
                    int const i = index(x, y, z), j = index(x2, y2, z2);
                    diagonal[std::size_t(i)] += w;
                    diagonal[std::size_t(j)] += w;
                    if (inner(x, y, z) && inner(x2, y2, z2)) {
                        entries.emplace_back(i, j, -w);
                        entries.emplace_back(j, i, -w);
                    }
                }
            }
    std::vector<int> position(diagonal.size(), -1);
    int unknowns = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (inner(x, y, z)) position[std::size_t(index(x, y, z))] = unknowns++;
    std::vector<Eigen::Triplet<float>> reduced;
    for (auto const& e : entries) reduced.emplace_back(position[e.row()], position[e.col()], e.value());
    for (std::size_t i = 0; i < diagonal.size(); ++i)
        if (position[i] >= 0) reduced.emplace_back(position[i], position[i], diagonal[i]);
    Eigen::SparseMatrix<float> A(unknowns, unknowns);
    A.setFromTriplets(reduced.begin(), reduced.end());
    A.makeCompressed();
    return A;
}

/// Solves A x = 1 from x = 0 with conjugate gradients preconditioned by `preconditioner`.
Krylov::Outcome solveOnes(Eigen::SparseMatrix<float> const& A, AggregationMultigrid const* preconditioner,
                          int iterations, Eigen::VectorXd& x) {
    Eigen::VectorXd const b = Eigen::VectorXd::Ones(A.rows());
    x = Eigen::VectorXd::Zero(A.rows());
    return Krylov::conjugateGradient<double>(SparseKernels::rowsOfSymmetric(A), b, x, preconditioner,
                                             iterations, 1e-8);
}

/// Edge weights 10^u with u uniform in [-5, 0]: the contrast of random-walker weights on a noisy image.
auto randomWeights(unsigned seed) {
    return [random = std::mt19937(seed)]() mutable {
        return std::pow(10.0f, std::uniform_real_distribution<float>(-5.0f, 0.0f)(random));
    };
}

/// The grid system with the weights of an n^3 image of Gaussian noise (standard deviation 18),
/// exp(-0.03 (I_i - I_j)^2), at least 1e-5.
Eigen::SparseMatrix<float> noiseSystem(int n, std::mt19937& random) {
    std::normal_distribution<double> noise(0.0, 18.0);
    std::vector<double> intensity(std::size_t(n) * n * n);
    for (double& value : intensity) value = noise(random);
    int edge = 0;
    return gridSystem(n, [&] {
        // The grid asks for the x, y and z edges of each node in turn.
        int const node = edge / 3, direction = edge % 3;
        ++edge;
        int const neighbour = std::min(node + (direction == 0   ? 1
                                               : direction == 1 ? n
                                                                : n * n),
                                       n * n * n - 1);
        double const difference = intensity[std::size_t(node)] - intensity[std::size_t(neighbour)];
        return float(std::max(std::exp(-0.03 * difference * difference), 1e-5));
    });
}

/// The preconditioner of A gives the same vector on one thread as on several, and it is symmetric
/// (u . B v = v . B u), as conjugate gradients need.
void checkSymmetricAndIndependentOfTheThreadCount(Eigen::SparseMatrix<float> const& A) {
    AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Eigen::VectorXf u(A.rows()), v(A.rows());
    for (long i = 0; i < A.rows(); ++i) u[i] = value(random), v[i] = value(random);
    Eigen::VectorXf Bu(A.rows()), Bv(A.rows()), single(A.rows());
    {
        Threading::ParallelTeam::Fixed const team(std::max(omp_get_max_threads(), 4));
        multigrid.apply(u.data(), Bu.data());
        multigrid.apply(v.data(), Bv.data());
    }
    Threading::ParallelTeam::Fixed const alone(1);
    multigrid.apply(u.data(), single.data());
    // Built on one thread, the levels are the same too.
    AggregationMultigrid const serial(SparseKernels::rowsOfSymmetric(A));
    Eigen::VectorXf serialBu(A.rows());
    serial.apply(u.data(), serialBu.data());
    EXPECT_EQ(single, Bu);
    EXPECT_EQ(serial.levelSizes(), multigrid.levelSizes());
    EXPECT_EQ(serialBu, Bu);
    double const uBv = u.cast<double>().dot(Bv.cast<double>()), vBu = v.cast<double>().dot(Bu.cast<double>());
    EXPECT_NEAR(uBv, vBu, 1e-4 * std::abs(uBv));
    EXPECT_GT(u.cast<double>().dot(Bu.cast<double>()), 0.0);
}

}  // namespace

// On the Poisson problem the iterations do not grow with the grid: the levels do their work.
TEST(AggregationMultigrid, PoissonIterationsDoNotGrowWithTheGrid) {
    for (int n : {12, 24, 40}) {
        Eigen::SparseMatrix<float> const A = gridSystem(n, [] { return 1.0f; });
        AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
        Eigen::VectorXd x;
        Krylov::Outcome const outcome = solveOnes(A, &multigrid, 100, x);
        EXPECT_TRUE(outcome.converged) << n;
        EXPECT_LE(outcome.iterations, 25) << n;
        if (n == 40) {
            EXPECT_GE(multigrid.levelCount(), 4);
        }
    }
}

// Weights over five orders of magnitude: far fewer iterations than without preconditioning, and the
// same solution. On 20^3 nodes, plain conjugate gradients need over 800 iterations, the multigrid
// about 20 (on 30^3 about 1,000 against 21, at four times the cost of the plain solve).
TEST(AggregationMultigrid, RandomWeightsConvergeFast) {
    Eigen::SparseMatrix<float> const A = gridSystem(20, randomWeights(5));
    AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
    Eigen::VectorXd x, plainX;
    Krylov::Outcome const outcome = solveOnes(A, &multigrid, 1000, x);
    Krylov::Outcome const plain = solveOnes(A, nullptr, 20000, plainX);
    ASSERT_TRUE(outcome.converged);
    ASSERT_TRUE(plain.converged);
    EXPECT_LT(outcome.iterations * 5, plain.iterations);
    EXPECT_LT((x - plainX).cwiseAbs().maxCoeff(), 1e-5 * plainX.cwiseAbs().maxCoeff());
}

// Both systems are above the parallel size; on the larger one, the rows that the smoother sweeps
// again run on the threads too.
TEST(AggregationMultigrid, SymmetricAndIndependentOfTheThreadCount) {
    std::mt19937 noise(4);
    for (Eigen::SparseMatrix<float> const& A : {gridSystem(42, randomWeights(9)), noiseSystem(66, noise)}) {
        SCOPED_TRACE(A.rows());
        checkSymmetricAndIndependentOfTheThreadCount(A);
    }
}

// Weights over five orders of magnitude leave many nodes whose strongest coupling goes to a node
// already paired: coarsening still goes on down to a level small enough to be solved directly, and
// the iterations stay few.
TEST(AggregationMultigrid, CoarseningDoesNotStallOnRandomWeights) {
    Eigen::SparseMatrix<float> const A = gridSystem(30, randomWeights(11));
    AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
    EXPECT_LE(multigrid.levelSizes().back(), 4000);
    Eigen::VectorXd x;
    Krylov::Outcome const outcome = solveOnes(A, &multigrid, 200, x);
    EXPECT_TRUE(outcome.converged);
    // Good aggregates: pairs of quality close to 1, and a level made again only where it keeps more
    // than 60 % of the finer one's unknowns (with looser bounds, 67 iterations).
    EXPECT_LE(outcome.iterations, 55);
}

// The weights of a noisy image, exp(-beta (I_i - I_j)^2) with Gaussian intensities, join many
// nodes to one neighbour by a strong coupling and to the rest by weak ones; in a volume several of
// the smoother's blocks of rows long, many of these couplings run between blocks. The smoother
// relaxes them like the couplings inside a block: relaxed against the neighbour's old value only,
// such a pair keeps the difference of its two errors, and conjugate gradients need about twice the
// iterations (over 400 here).
TEST(AggregationMultigrid, StrongCouplingsAcrossBlocksAreSmoothed) {
    std::mt19937 random(21);
    Eigen::SparseMatrix<float> const A = noiseSystem(42, random);
    AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
    std::uniform_real_distribution<double> value(0.0, 1.0);
    Eigen::VectorXd expected(A.rows());
    for (long i = 0; i < A.rows(); ++i) expected[i] = value(random);
    SparseKernels::RowsView const rows = SparseKernels::rowsOfSymmetric(A);
    Eigen::VectorXd b(A.rows()), x = Eigen::VectorXd::Zero(A.rows());
    SparseKernels::multiply(rows, expected.data(), b.data());
    Krylov::Outcome const outcome = Krylov::conjugateGradient<double>(rows, b, x, &multigrid, 500, 1e-8);
    EXPECT_TRUE(outcome.converged);
    EXPECT_LE(outcome.iterations, 300);
}

// The weights of a noisy image leave many pairs of nodes joined strongly to each other and weakly to
// the rest, often with one of those couplings ahead of the others: the pair's common mode costs
// little, and the smoother hardly reduces it (each node's diagonal is large). The second pairing
// pass must judge such a pair by those diagonals: judged by the pair's own small one, the pair
// seemed to hang on its neighbour and was joined to it, and conjugate gradients took several times
// the iterations (236 here).
TEST(AggregationMultigrid, PairsOfPairsAreJudgedByTheSmoothersDiagonals) {
    std::mt19937 random(5);
    Eigen::SparseMatrix<float> const A = noiseSystem(34, random);
    AggregationMultigrid const multigrid(SparseKernels::rowsOfSymmetric(A));
    Eigen::VectorXd x;
    Krylov::Outcome const outcome = solveOnes(A, &multigrid, 500, x);
    EXPECT_TRUE(outcome.converged);
    EXPECT_LE(outcome.iterations, 40);
}
