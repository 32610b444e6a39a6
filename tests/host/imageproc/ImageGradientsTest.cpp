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

TEST(ImageGradients, Gradient2DKeepsTheSlopeOfARampInEverySlice) {
    // Slice 0 holds 3x + 5y, slice 1 holds 7x - 2y: the slices do not mix.
    TypedImage<unsigned short> ramp(Eigen::Vector3i(10, 9, 2));
    ramp.setSpacing({0.5, 2.0, 3.0}, true);  // spacing plays no part
    fillPixels(ramp, [](int x, int y, int z) { return z == 0 ? 3 * x + 5 * y : 100 + 7 * x - 2 * y; });
    Floats gx(ramp.dimensions()), gy(ramp.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient2D(&ramp, &gx, &gy));
    // Three pixels in, the smoothing and the difference stay inside the image.
    for (int y = 3; y <= 5; ++y)
        for (int x = 3; x <= 6; ++x) {
            EXPECT_NEAR(gx.value(x, y, 0), 3.0f, 1e-4);
            EXPECT_NEAR(gy.value(x, y, 0), 5.0f, 1e-4);
            EXPECT_NEAR(gx.value(x, y, 1), 7.0f, 1e-4);
            EXPECT_NEAR(gy.value(x, y, 1), -2.0f, 1e-4);
        }
    // At the border the image continues flat, which flattens the slope there.
    EXPECT_GT(gx.value(0, 4, 0), 0.4f * 3.0f);
    EXPECT_LT(gx.value(0, 4, 0), 3.0f);
}

TEST(ImageGradients, FramesOfChangingSizesOneAfterAnotherEachGetTheirOwnSlope) {
    // The pipeline of one size is kept for the next frame of that size: a frame of another size in
    // between, and a frame of the first size again, must each get their own values.
    struct Case {
        Eigen::Vector3i size;
        int sx, sy;
    };
    for (Case const& c : {Case{{10, 9, 1}, 3, 5}, Case{{8, 7, 1}, -4, 1}, Case{{10, 9, 1}, 2, -6},
                          Case{{10, 9, 3}, 1, 1}}) {
        TypedImage<float> ramp(c.size);
        fillPixels(ramp, [&](int x, int y, int z) { return 50 * z + c.sx * x + c.sy * y; });
        Floats gx(ramp.dimensions()), gy(ramp.dimensions());
        ASSERT_TRUE(ImageProcessing::computeGradient2D(&ramp, &gx, &gy));
        for (int z = 0; z < c.size.z(); ++z) {
            EXPECT_NEAR(gx.value(4, 3, z), float(c.sx), 1e-4) << c.size.transpose() << " slice " << z;
            EXPECT_NEAR(gy.value(4, 3, z), float(c.sy), 1e-4) << c.size.transpose() << " slice " << z;
        }
    }
}

TEST(ImageGradients, ABorderIsNoEdgeAndAStepSpreadsOverAFewPixels) {
    Floats constant(Eigen::Vector3i(7, 6, 5));
    constant.fill(42.0f);
    Gradient3 g(constant.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&constant, &g.x, &g.y, &g.z));
    for (Floats const* component : {&g.x, &g.y, &g.z})
        for (std::size_t i = 0; i < component->elementCount(); ++i) ASSERT_EQ(component->pointer()[i], 0.0f);

    // A step between x = 4 and x = 5: symmetric about it, strongest next to it, and felt by the two
    // pixels on either side, with the step's height in total.
    Floats step(Eigen::Vector3i(10, 3, 3));
    fillPixels(step, [](int x, int, int) { return x >= 5 ? 1.0 : 0.0; });
    Gradient3 h(step.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&step, &h.x, &h.y, &h.z));
    EXPECT_FLOAT_EQ(h.x.value(4, 1, 1), h.x.value(5, 1, 1));
    EXPECT_FLOAT_EQ(h.x.value(3, 1, 1), h.x.value(6, 1, 1));
    EXPECT_GT(h.x.value(4, 1, 1), h.x.value(3, 1, 1));
    EXPECT_GT(h.x.value(3, 1, 1), 0.05f);
    float sum = 0.0f;
    for (int x = 0; x < 10; ++x) sum += h.x.value(x, 1, 1);
    EXPECT_NEAR(sum, 1.0f, 1e-5);
    EXPECT_EQ(h.y.value(4, 1, 1), 0.0f);
}

TEST(ImageGradients, Gradient3DOfALinearVolume) {
    Eigen::Vector3i const size(9, 10, 11);
    Floats volume(size);
    fillPixels(volume, [](int x, int y, int z) { return 2.0 * x - y + 4.0 * z; });
    Gradient3 g(size);
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&volume, &g.x, &g.y, &g.z));
    for (int z = 3; z < 8; ++z)
        for (int y = 3; y < 7; ++y)
            for (int x = 3; x < 6; ++x) {
                ASSERT_NEAR(g.x.value(x, y, z), 2.0f, 1e-4);
                ASSERT_NEAR(g.y.value(x, y, z), -1.0f, 1e-4);
                ASSERT_NEAR(g.z.value(x, y, z), 4.0f, 1e-4);
            }

    // A single slice has no z derivative.
    Floats flat(Eigen::Vector3i(8, 8, 1));
    fillPixels(flat, [](int x, int y, int) { return x + y; });
    Gradient3 h(flat.dimensions());
    ASSERT_TRUE(ImageProcessing::computeGradient3D(&flat, &h.x, &h.y, &h.z));
    EXPECT_NEAR(h.x.value(4, 4), 1.0f, 1e-5);
    EXPECT_EQ(h.z.value(4, 4), 0.0f);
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
    // A vertical step at x = 10.3: every pixel of the band around it finds the step between the
    // pixels.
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
    ASSERT_GE(edges.size(), 1u + 2u * 7u) << "at least two pixels per row";
    EXPECT_EQ(edges.size() % 7, 1u) << "the same band in every row";
    for (std::size_t i = 1; i < edges.size(); ++i) {
        auto const& [location, orientation] = edges[i];
        EXPECT_NEAR(location.x(), 10.3, 0.05);
        EXPECT_EQ(location.y(), double((i - 1) / ((edges.size() - 1) / 7))) << "rows in memory order";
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
    // Several edges per surface voxel.
    EXPECT_GT(edges.size(), 1000u);
    // The smoothing draws the crest of a curved edge in by about a tenth of a pixel, and off the grid
    // axes the interpolated samples blur it a little more.
    double meanDistance = 0.0;
    for (auto const& [location, orientation] : edges) {
        Eigen::Vector3d const offset = location - centre;
        meanDistance += offset.norm() / double(edges.size());
        ASSERT_NEAR(offset.norm(), radius, 0.3) << location.transpose();
        ASSERT_NEAR(orientation.norm(), 1.0, 1e-9);
        ASSERT_LT(orientation.dot(offset.normalized()), -0.95) << "towards the brighter inside";
    }
    EXPECT_NEAR(meanDistance, radius - 0.1, 0.05);
}
