#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "labelmaps/LabelPropagationKernel.h"

using namespace Kalvenor;

namespace {

/// Values that put positions and displacements on the edges the kernel decides on: whole pixels,
/// signed zeros, the last pixel and just past it, non-finite values and values far outside.
float edgeValue(std::mt19937& random, int size) {
    float const edges[] = {0.0f,
                           -0.0f,
                           1.0f,
                           float(size - 1),
                           float(size),
                           std::nextafter(float(size), 0.0f),
                           -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           3e38f,
                           -1e9f};
    return edges[std::uniform_int_distribution<std::size_t>(0, std::size(edges) - 1)(random)];
}

/// A value that is an edge value one time in `oneIn`, else uniform in [low, high).
float mixed(std::mt19937& random, float low, float high, int size, int oneIn = 8) {
    if (std::uniform_int_distribution<int>(0, oneIn - 1)(random) == 0) return edgeValue(random, size);
    return std::uniform_real_distribution<float>(low, high)(random);
}

struct Case {
    int width, height;
    std::size_t channels;
    bool accumulate;
};

/// Both kernels on the same random step; positions (bit patterns) and labels must agree exactly.
void expectKernelsAgree(Case const& c, unsigned seed) {
    std::mt19937 random(seed);
    std::size_t const pixels = std::size_t(c.width) * std::size_t(c.height);
    std::vector<float> field(pixels * c.channels);
    // Even seeds give fields that are mostly exactly zero, so that positions on the frame's edges stay there.
    bool const sparse = seed % 2 == 0;
    for (float& v : field)
        v = sparse && std::uniform_int_distribution<int>(0, 3)(random) != 0
                ? 0.0f
                : mixed(random, -3.0f, 3.0f, c.width, 16);
    std::vector<float> positions(2 * pixels);
    for (std::size_t p = 0; p < pixels; ++p) {
        positions[2 * p] = mixed(random, -2.0f, float(c.width) + 2.0f, c.width);
        positions[2 * p + 1] = mixed(random, -2.0f, float(c.height) + 2.0f, c.height);
    }
    std::vector<unsigned char> labels(pixels);
    for (std::size_t p = 0; p < pixels; ++p) labels[p] = static_cast<unsigned char>(1 + p % 251);

    LabelPropagation::Step step;
    step.field = field.data();
    step.channels = c.channels;
    step.toPixelX = 1.0 / 0.7;
    step.toPixelY = 1.0 / 0.3;
    step.width = c.width;
    step.height = c.height;
    step.labels = labels.data();
    step.accumulate = c.accumulate;

    std::vector<float> portablePositions = positions, automaticPositions = positions;
    std::vector<unsigned char> portableOut(pixels, 77), automaticOut(pixels, 99);
    step.positions = portablePositions.data();
    step.out = portableOut.data();
    LabelPropagation::run(step, LabelPropagation::Kernel::Portable);
    step.positions = automaticPositions.data();
    step.out = automaticOut.data();
    LabelPropagation::run(step, LabelPropagation::Kernel::Automatic);

    int labelDifferences = 0, positionDifferences = 0;
    for (std::size_t p = 0; p < pixels; ++p) labelDifferences += portableOut[p] != automaticOut[p];
    // Bit patterns, so that signed zeros count; any two NaNs agree (which payload an operation on
    // two NaNs passes on depends on the operand order the compiler chose).
    for (std::size_t i = 0; i < 2 * pixels; ++i) {
        bool const bothNaN = std::isnan(portablePositions[i]) && std::isnan(automaticPositions[i]);
        if (!bothNaN && std::memcmp(&portablePositions[i], &automaticPositions[i], sizeof(float)) != 0) {
            ++positionDifferences;
            ADD_FAILURE() << "position " << i << ": " << portablePositions[i] << " against "
                          << automaticPositions[i];
        }
    }
    EXPECT_EQ(labelDifferences, 0) << c.width << "x" << c.height << " seed " << seed;
    EXPECT_EQ(positionDifferences, 0) << c.width << "x" << c.height << " seed " << seed;
}

}  // namespace

TEST(LabelPropagationKernel, VectorAndPortableKernelsGiveBitIdenticalSteps) {
    if (!LabelPropagation::vectorKernelAvailable())
        GTEST_SKIP() << "this processor has no vector kernel; every step runs the portable loop";
    // Widths below, at and across the four-pixel vectors and the 32-pixel tiles; fields of two
    // channels and of three (the stride known only at run time); both ways of composing.
    Case const cases[] = {{1, 1, 2, true},   {3, 2, 2, true},    {4, 4, 2, false},  {5, 3, 3, true},
                          {37, 23, 2, true}, {70, 37, 2, false}, {70, 37, 3, true}, {129, 65, 2, true}};
    for (Case const& c : cases)
        for (unsigned seed = 1; seed <= 6; ++seed) expectKernelsAgree(c, seed);
}

TEST(LabelPropagationKernel, StepsWithoutAccumulationLeaveThePositions) {
    for (auto kernel : {LabelPropagation::Kernel::Portable, LabelPropagation::Kernel::Automatic}) {
        int const width = 9, height = 5;
        std::vector<float> field(2 * width * height, 0.5f);
        std::vector<float> positions;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) positions.insert(positions.end(), {float(x), float(y)});
        std::vector<float> const before = positions;
        std::vector<unsigned char> labels(width * height), out(width * height);
        for (int p = 0; p < width * height; ++p) labels[std::size_t(p)] = static_cast<unsigned char>(p + 1);
        LabelPropagation::Step step;
        step.field = field.data();
        step.toPixelX = step.toPixelY = 2.0;  // half a millimetre is one pixel
        step.width = width;
        step.height = height;
        step.labels = labels.data();
        step.out = out.data();
        step.positions = positions.data();
        step.accumulate = false;
        LabelPropagation::run(step, kernel);
        EXPECT_EQ(positions, before);
        // Every pixel reads its neighbour one down and one right; the last row and column fall outside.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(int(out[std::size_t(y * width + x)]),
                          x + 1 < width && y + 1 < height ? (y + 1) * width + x + 2 : 0)
                    << x << "," << y;
    }
}
