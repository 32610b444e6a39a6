#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/imageproc/ImageGradients.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::fillPixels;

namespace {

using Floats = TypedImage<float>;

/// A smooth step from 0 to 1 across the plane or sphere where `signedDistance` is 0, one pixel wide.
double smoothStep(double signedDistance) {
    return 0.5 * (1.0 + std::tanh(signedDistance));
}

struct Gradient3 {
    explicit Gradient3(Eigen::Vector3i const& size) : x(size), y(size), z(size) {}
    Floats x, y, z;
};

}  // namespace

TEST(ImageGradients, Gradient2DIsTheCentralDifferencePerPixelOfEverySlice) {
    // Slice 0 holds 3x + 5y, slice 1 holds 7x - 2y: the slices do not mix.
    TypedImage<unsigned short> ramp(Eigen::Vector3i(6, 5, 2));
    ramp.setSpacing({0.5, 2.0, 3.0}, true);  // spacing plays no part
    fillPixels(ramp, [](int x, int y, int z) { return z == 0 ? 3 * x + 5 * y : 100 + 7 * x - 2 * y; });
    Floats gx(ramp.dimensions()), gy(ramp.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient2D(&ramp, &gx, &gy));
    EXPECT_FLOAT_EQ(gx.value(2, 2, 0), 3.0f);
    EXPECT_FLOAT_EQ(gy.value(2, 2, 0), 5.0f);
    EXPECT_FLOAT_EQ(gx.value(3, 1, 1), 7.0f);
    EXPECT_FLOAT_EQ(gy.value(3, 1, 1), -2.0f);
    // At the border the pixel itself stands in for its missing neighbour.
    EXPECT_FLOAT_EQ(gx.value(0, 2, 0), 1.5f);
    EXPECT_FLOAT_EQ(gx.value(5, 2, 0), 1.5f);
    EXPECT_FLOAT_EQ(gy.value(2, 4, 1), -1.0f);
}

TEST(ImageGradients, Gradient3DOfALinearVolume) {
    Eigen::Vector3i const size(5, 6, 7);
    Floats volume(size);
    fillPixels(volume, [](int x, int y, int z) { return 2.0 * x - y + 4.0 * z; });
    Gradient3 g(size);
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&volume, &g.x, &g.y, &g.z));
    for (int z = 1; z < 6; ++z)
        for (int y = 1; y < 5; ++y)
            for (int x = 1; x < 4; ++x) {
                ASSERT_FLOAT_EQ(g.x.value(x, y, z), 2.0f);
                ASSERT_FLOAT_EQ(g.y.value(x, y, z), -1.0f);
                ASSERT_FLOAT_EQ(g.z.value(x, y, z), 4.0f);
            }
    EXPECT_FLOAT_EQ(g.z.value(2, 2, 0), 2.0f);

    // A single slice has no z derivative.
    Floats flat(Eigen::Vector3i(4, 4, 1));
    fillPixels(flat, [](int x, int y, int) { return x + y; });
    Gradient3 h(flat.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&flat, &h.x, &h.y, &h.z));
    EXPECT_FLOAT_EQ(h.x.value(1, 1), 1.0f);
    EXPECT_FLOAT_EQ(h.z.value(1, 1), 0.0f);
}

TEST(ImageGradients, MismatchedImagesAreRefusedWithoutWriting) {
    Log::ScopedCapture capture;
    Floats image(Eigen::Vector3i(4, 4, 2));
    Floats right(image.dimensions()), smaller(Eigen::Vector3i(4, 3, 2)), twoChannels(image.dimensions(), 2);
    right.fill(-9.0f);
    EXPECT_FALSE(ImageProcessing::computeGradient2D(&image, &right, &smaller));
    EXPECT_FALSE(ImageProcessing::computeGradient2D(&image, &right, &twoChannels));
    EXPECT_FALSE(ImageProcessing::computeGradient2D<float>(nullptr, &right, &right));
    EXPECT_FALSE(ImageProcessing::computeGradient3D(&image, &right, &right, nullptr));
    EXPECT_EQ(right.value(1, 1, 1), -9.0f);
    std::vector<ImageProcessing::Edge2D> edges;
    EXPECT_FALSE(
        ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(&image, &right, &right, 0.1f, edges))
        << "two slices";
    std::vector<ImageProcessing::Edge3D> edges3;
    EXPECT_FALSE(ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(&image, &right, &smaller,
                                                                              &right, 0.1f, edges3));
    EXPECT_TRUE(edges.empty());
    EXPECT_TRUE(edges3.empty());
    EXPECT_EQ(capture.count("", Log::Error), 6);
}

TEST(ImageGradients, SubpixelEdgesOfAStepBetweenPixels) {
    // A vertical step at x = 10.3: one edge per row, moved between the pixels to the step.
    Eigen::Vector3i const size(24, 7, 1);
    Floats image(size);
    fillPixels(image, [](int x, int, int) { return smoothStep(x - 10.3); });
    Floats gx(size), gy(size), magnitude(size);
    ASSERT_TRUE(ImageProcessing::computeGradient2D(&image, &gx, &gy));
    for (std::size_t i = 0; i < magnitude.elementCount(); ++i)
        magnitude.pointer()[i] = std::hypot(gx.pointer()[i], gy.pointer()[i]);

    std::vector<ImageProcessing::Edge2D> edges = {{{-1, -1}, {0, 0}}};  // appended to
    ASSERT_TRUE(
        ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(&magnitude, &gx, &gy, 0.1f, edges));
    ASSERT_EQ(edges.size(), 1u + 7u);
    for (std::size_t row = 0; row < 7; ++row) {
        auto const& [location, orientation] = edges[row + 1];
        EXPECT_NEAR(location.x(), 10.3, 0.05);
        EXPECT_EQ(location.y(), double(row)) << "rows in memory order";
        EXPECT_TRUE(orientation.isApprox(Eigen::Vector2d(1, 0)));
    }

    // The contrast is a threshold on the magnitude; NaN finds nothing.
    float const strongest =
        *std::max_element(magnitude.pointer(), magnitude.pointer() + magnitude.elementCount());
    for (float contrast : {std::nextafter(strongest, 2.0f), std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<ImageProcessing::Edge2D> none;
        ASSERT_TRUE(ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(&magnitude, &gx, &gy,
                                                                                 contrast, none));
        EXPECT_TRUE(none.empty());
    }
    std::vector<ImageProcessing::Edge2D> atTheTop;
    ASSERT_TRUE(ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(&magnitude, &gx, &gy, strongest,
                                                                             atTheTop));
    EXPECT_EQ(atTheTop.size(), 7u);
}

TEST(ImageGradients, SubpixelEdgesOfABallLieOnItsSurfaceAndPointInwards) {
    Eigen::Vector3i const size(32, 30, 28);
    Eigen::Vector3d const centre(15.2, 14.7, 13.6);
    double const radius = 6.0;
    Floats ball(size);
    fillPixels(ball, [&](int x, int y, int z) {
        return 100.0 * smoothStep(radius - (Eigen::Vector3d(x, y, z) - centre).norm());
    });
    Gradient3 g(size);
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&ball, &g.x, &g.y, &g.z));
    Floats magnitude(size);
    for (std::size_t i = 0; i < magnitude.elementCount(); ++i)
        magnitude.pointer()[i] =
            std::sqrt(g.x.pointer()[i] * g.x.pointer()[i] + g.y.pointer()[i] * g.y.pointer()[i] +
                      g.z.pointer()[i] * g.z.pointer()[i]);
    std::vector<ImageProcessing::Edge3D> edges;
    ASSERT_TRUE(ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(&magnitude, &g.x, &g.y, &g.z,
                                                                             10.0f, edges));
    // Roughly one edge per surface voxel.
    EXPECT_GT(edges.size(), 300u);
    // Off the grid axes the interpolated neighbours blur the peak a little; on average the edges sit
    // on the sphere.
    double meanDistance = 0.0;
    for (auto const& [location, orientation] : edges) {
        Eigen::Vector3d const offset = location - centre;
        meanDistance += offset.norm() / double(edges.size());
        ASSERT_NEAR(offset.norm(), radius, 0.3) << location.transpose();
        ASSERT_NEAR(orientation.norm(), 1.0, 1e-9);
        ASSERT_LT(orientation.dot(offset.normalized()), -0.95) << "towards the brighter inside";
    }
    EXPECT_NEAR(meanDistance, radius, 0.08);
}
