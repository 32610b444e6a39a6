#include <gtest/gtest.h>

#include <Eigen/SparseCholesky>
#include <array>
#include <vector>

#include "host/solvers/CholeskyFill.h"

using namespace Kalvenor;

namespace {

/// The graph Laplacian of a W x H x D grid of unit weights plus `shift` on the diagonal (symmetric
/// positive definite), with `extra` edges between node 0 and the nodes `extra` apart as well.
Eigen::SparseMatrix<float> grid(int w, int h, int d, int extra = 0) {
    int const n = w * h * d;
    std::vector<Eigen::Triplet<float>> entries;
    std::vector<float> diagonal(std::size_t(n), 0.1f);
    auto join = [&](int i, int j) {
        entries.emplace_back(i, j, -1.0f);
        entries.emplace_back(j, i, -1.0f);
        diagonal[std::size_t(i)] += 1.0f;
        diagonal[std::size_t(j)] += 1.0f;
    };
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int const i = (z * h + y) * w + x;
                if (x + 1 < w) join(i, i + 1);
                if (y + 1 < h) join(i, i + w);
                if (z + 1 < d) join(i, i + w * h);
            }
    for (int j = extra; extra > 0 && j < n; j += extra) join(0, j);
    for (int i = 0; i < n; ++i) entries.emplace_back(i, i, diagonal[std::size_t(i)]);
    Eigen::SparseMatrix<float> A(n, n);
    A.setFromTriplets(entries.begin(), entries.end());
    return A;
}

}  // namespace

// The factor's size is found before the factor is made, and it is the size of the factor that the
// direct solvers' factorisation then makes: on slices, which fill in little, on volumes, which fill
// in many times their entries, and with a node joined to many others.
TEST(CholeskyFill, CountsTheFactorThatTheFactorisationMakes) {
    struct Case {
        char const* name;
        Eigen::SparseMatrix<float> A;
    };
    Case const cases[] = {
        {"slice", grid(40, 30, 1)},
        {"volume", grid(16, 14, 12)},
        {"a hub", grid(12, 12, 6, 7)},
        {"one node", grid(1, 1, 1)},
    };
    for (Case const& c : cases) {
        Eigen::SimplicialLLT<Eigen::SparseMatrix<float>> factorisation(c.A);
        ASSERT_EQ(factorisation.info(), Eigen::Success) << c.name;
        Eigen::SparseMatrix<float> const L = factorisation.matrixL();
        EXPECT_EQ(CholeskyFill::factorEntries(c.A), L.nonZeros()) << c.name;
    }
    Eigen::SparseMatrix<float> const volume = grid(16, 14, 12);
    EXPECT_GT(CholeskyFill::factorEntries(volume), 5 * volume.nonZeros()) << "a volume fills in";
}
