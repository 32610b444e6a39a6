#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Core>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "host/testing/AllocationProbe.h"
#include "labeling/Morpho.h"

using namespace Kalvenor;

namespace {

/// The plain per-pixel filter the tiled one must equal: every kernel offset whose pixel lies in the
/// frame (offsets beyond the frame could not change the result, so they are not visited).
std::vector<float> plainFilter(std::vector<float> const& in, int width, int height, int radius, bool diamond,
                               bool erode) {
    std::int64_t const r = std::max(radius, 0);
    std::vector<float> out(in.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float value = erode ? FLT_MAX : -FLT_MAX;
            for (int qy = int(std::max<std::int64_t>(0, y - r));
                 qy < std::min<std::int64_t>(height, y + r + 1); ++qy)
                for (int qx = int(std::max<std::int64_t>(0, x - r));
                     qx < std::min<std::int64_t>(width, x + r + 1); ++qx) {
                    std::int64_t const dx = std::abs(qx - x), dy = std::abs(qy - y);
                    if (diamond ? dx + dy > r : dx * dx + dy * dy > r * r) continue;
                    float const v = in[std::size_t(qy * width + qx)];
                    value = erode ? std::min(value, v) : std::max(value, v);
                }
            out[std::size_t(y * width + x)] = value;
        }
    return out;
}

std::vector<float> filtered(std::vector<float> const& in, int width, int height, int radius, bool diamond,
                            bool erode) {
    std::vector<float> out(in.size(), 42.0f);
    bool const done =
        erode ? Morpho<float>::apply<ErodeByBlock2D>(in.data(), out.data(), width, height, radius, diamond)
              : Morpho<float>::apply<DilateByBlock2D>(in.data(), out.data(), width, height, radius, diamond);
    EXPECT_TRUE(done);
    return out;
}

}  // namespace

TEST(Morpho, TiledFiltersEqualThePlainLoop) {
    // Frames that are not whole multiples of the tile, one that is, thin frames; radii around the
    // tile side (32 up to radius 15, 2 r + 1 beyond), beyond the frame, and the largest int.
    struct Input {
        Eigen::Vector2i size;
        bool binary;  ///< values 0 and 1 only, as the contour seeds have them (ties everywhere)
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f);
    std::bernoulli_distribution bit(0.3);
    for (Input input : {Input{{53, 47}, false}, Input{{64, 64}, true}, Input{{61, 30}, true},
                        Input{{1, 9}, false}, Input{{12, 1}, false}, Input{{30, 61}, false}}) {
        int const width = input.size.x(), height = input.size.y();
        std::vector<float> in(std::size_t(width * height));
        for (float& v : in) v = input.binary ? float(bit(random)) : value(random);
        for (int radius : {-2, 0, 1, 5, 15, 16, 33, INT_MAX})
            for (bool diamond : {true, false})
                for (bool erode : {true, false})
                    ASSERT_EQ(filtered(in, width, height, radius, diamond, erode),
                              plainFilter(in, width, height, radius, diamond, erode))
                        << width << " x " << height << ", radius " << radius
                        << (diamond ? " diamond" : " disc") << (erode ? " erosion" : " dilation");
    }
}

TEST(Morpho, WorkingMemoryDoesNotGrowWithTheRadius) {
    // Each thread holds one tile row of values and the kernel's row table is one int per frame
    // row: on a 300 x 200 frame that is a few kilobytes whatever the radius.
    int const width = 300, height = 200;
    std::vector<float> in(std::size_t(width * height));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (float& v : in) v = value(random);
    std::vector<float> out(in.size());
    std::size_t const bound = std::size_t(omp_get_max_threads()) * width * sizeof(float) +
                              std::size_t(height + 1) * sizeof(int) + 4096;
    for (int radius : {5, 40, 120, 1000})
        for (bool diamond : {true, false}) {
            Testing::AllocationProbe probe;
            ASSERT_TRUE(
                Morpho<float>::apply<ErodeByBlock2D>(in.data(), out.data(), width, height, radius, diamond));
            EXPECT_LE(probe.peakBytes(), bound) << "radius " << radius;
        }
}

TEST(Morpho, NoMemoryIsAFailedRunThatLeavesTheOutput) {
    std::vector<float> const in(64 * 48, 1.0f);
    std::vector<float> out(in.size(), 7.0f);
    {
        Testing::AllocationProbe refuseAll(0);
        EXPECT_FALSE(Morpho<float>::apply<DilateByBlock2D>(in.data(), out.data(), 64, 48, 9, true));
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), 7.0f), std::ptrdiff_t(out.size()));
    EXPECT_FALSE(Morpho<float>::apply<DilateByBlock2D>(nullptr, out.data(), 64, 48, 9, true));
    EXPECT_FALSE(Morpho<float>::apply<DilateByBlock2D>(in.data(), out.data(), 0, 48, 9, true));
    EXPECT_EQ(std::count(out.begin(), out.end(), 7.0f), std::ptrdiff_t(out.size()));
}
