// Pins the complete results of the label-map and morphological interpolations on a table of
// fixtures: the digests were taken from the straightforward implementation (every axis sliced and
// recombined, every step on whole frames), so any faster path must reproduce it to the bit. A
// digest covers the output sets' names, frame counts, sizes, spacings, poses and every pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "host/core/log/Log.h"
#include "labelmaps/LabelMapInterpolationAlgorithm.h"
#include "labelmaps/MorphologicalInterpolationAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;
using Testing::bytesOf;
using Testing::labelMap;

namespace {

/// FNV-1a over raw bytes.
struct Digest {
    std::uint64_t value = 1469598103934665603ull;
    void add(void const* data, std::size_t size) {
        auto const* bytes = static_cast<unsigned char const*>(data);
        for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
    template <typename T>
    void add(T const& plain) {
        add(&plain, sizeof plain);
    }
};

void addSet(Digest& digest, SharedImageSet const& set) {
    digest.add(set.name().data(), set.name().size());
    digest.add(set.size());
    digest.add(set.modality());
    for (int f = 0; f < set.size(); ++f) {
        auto const& image = bytesOf(set, f);
        digest.add(image.dimensions().eval());
        digest.add(image.spacing().eval());
        Eigen::Matrix4d const matrix = set.get(f)->matrix();
        digest.add(matrix.data(), sizeof(double) * 16);
        digest.add(image.pointer(), std::size_t(image.elementCount()));
    }
}

/// Paints `value` where `inside(x, y, z)` holds, in frame `frame` of `set`.
void paint(SharedImageSet& set, int frame, unsigned char value,
           std::function<bool(int, int, int)> const& inside,
           std::function<bool(int, int, int)> const& drawn) {
    auto& image = bytesOf(set, frame);
    for (int z = 0; z < image.slices(); ++z)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (drawn(x, y, z) && inside(x, y, z)) image.setValue(value, x, y, z);
    set.get(frame)->setDirtyMem();
}

/// An ellipse in x and y whose centre and radii change with z.
std::function<bool(int, int, int)> ellipse(double cx, double cy, double rx, double ry, double shiftPerSlice,
                                           double growPerSlice) {
    return [=](int x, int y, int z) {
        double const ex = (x - (cx + shiftPerSlice * z)) / (rx + growPerSlice * z);
        double const ey = (y - (cy - 0.5 * shiftPerSlice * z)) / (ry + growPerSlice * z);
        return ex * ex + ey * ey <= 1.0;
    };
}

std::function<bool(int, int, int)> every(int step, int axis, int offset = 0) {
    return [=](int x, int y, int z) {
        int const at = axis == 0 ? x : axis == 1 ? y : z;
        return at % step == offset;
    };
}

struct VolumeCase {
    char const* name;
    std::function<std::unique_ptr<SharedImageSet>()> make;
    int perStep;
    int kernel;
    std::uint64_t digest;
};

std::unique_ptr<SharedImageSet> twoLabelsAlongZ() {
    auto set = labelMap({40, 34, 25});
    paint(*set, 0, 1, ellipse(16, 17, 10, 7, 0.4, 0.1), every(6, 2));
    paint(*set, 0, 2, ellipse(28, 12, 5, 5, -0.3, 0.15), every(6, 2));
    return set;
}

std::unique_ptr<SharedImageSet> gapsAlongZAndX() {
    auto set = labelMap({30, 26, 28});
    paint(*set, 0, 1, ellipse(14, 13, 8, 6, 0.2, 0.05), every(5, 2, 1));
    paint(
        *set, 0, 3, [](int, int y, int z) { return y > 4 && y < 20 && z > 3 && z < 22; }, every(7, 0, 2));
    return set;
}

std::unique_ptr<SharedImageSet> gapsAlongEveryAxis() {
    auto set = labelMap({22, 24, 20});
    paint(*set, 0, 1, ellipse(10, 11, 7, 6, 0.25, 0.1), every(6, 2, 2));
    paint(
        *set, 0, 2, [](int x, int, int z) { return x > 2 && x < 18 && z > 2 && z < 16 - x / 4; },
        every(8, 1, 3));
    paint(
        *set, 0, 5, [](int, int y, int z) { return y > 5 && y < 21 && z > 4 + y / 5 && z < 18; },
        every(7, 0, 1));
    return set;
}

std::unique_ptr<SharedImageSet> shapesAtTheBorders() {
    // Shapes cut by the volume's faces, a label present on one end of a gap only, and a shape that
    // splits into two components between two drawn slices.
    auto set = labelMap({24, 20, 19});
    paint(*set, 0, 1, ellipse(2, 3, 8, 9, 0.5, 0.0), every(6, 2));
    paint(
        *set, 0, 2,
        [](int x, int y, int z) { return x >= 14 && y >= 12 - z / 3 && (z != 12 || x < 18 || x > 20); },
        every(6, 2));
    paint(
        *set, 0, 4, [](int x, int y, int z) { return z == 6 && x > 8 && x < 12 && y > 14; }, every(6, 2));
    return set;
}

std::unique_ptr<SharedImageSet> noGaps() {
    auto set = labelMap({12, 10, 6});
    paint(*set, 0, 3, ellipse(6, 5, 4, 3, 0.2, 0.0), [](int, int, int z) { return z >= 2 && z <= 4; });
    return set;
}

std::unique_ptr<SharedImageSet> sequenceOfFrames() {
    auto set = labelMap({28, 22, 1}, 11);
    for (int f : {0, 4, 5, 10}) {
        paint(
            *set, f, 1, [f](int x, int y, int) { return std::abs(x - 8 - f) + std::abs(y - 10) < 5 + f / 2; },
            [](int, int, int) { return true; });
        paint(
            *set, f, 2, [f](int x, int y, int) { return x > 18 - f / 3 && y > 3 && y < 9 + (f % 3); },
            [](int, int, int) { return true; });
    }
    return set;
}

std::uint64_t digestOf(SharedImageSet& input, int perStep, int kernel, int& status) {
    LabelMapInterpolationAlgorithm algorithm(&input);
    algorithm.numInterpolationsPerStep.setValue(perStep);
    algorithm.morphoKernelSize.setValue(kernel);
    algorithm.compute();
    status = algorithm.status();
    Digest digest;
    for (auto& set : algorithm.takeOutput().extractAllImages()) addSet(digest, *set);
    return digest.value;
}

}  // namespace

TEST(InterpolationFixtures, LabelMapInterpolationReproducesTheWholeFramePath) {
    VolumeCase const cases[] = {
        {"two labels along z", twoLabelsAlongZ, 1, 3, 0x6448ab8efff0d292ull},
        {"two labels along z, three per step", twoLabelsAlongZ, 3, 3, 0xf1f0ff98eb003007ull},
        {"gaps along z and x", gapsAlongZAndX, 1, 3, 0x970ff77cbaace66eull},
        {"gaps along z and x, kernel 5", gapsAlongZAndX, 2, 5, 0xd4f76a000a425d45ull},
        {"gaps along every axis", gapsAlongEveryAxis, 1, 3, 0x8c05ab36fb9a6223ull},
        {"shapes at the borders", shapesAtTheBorders, 1, 1, 0xdaa3d7b0362d79abull},
        {"shapes at the borders, four per step", shapesAtTheBorders, 4, 3, 0x6af59b1e8331845cull},
        {"no gaps", noGaps, 1, 3, 0xbbc2d1825a52dec8ull},
        {"sequence", sequenceOfFrames, 1, 3, 0x768b9355f8ce73b3ull},
        {"sequence, two per step", sequenceOfFrames, 2, 2, 0x16cd9b902ab6a438ull},
    };
    // With debug messages the gaps are filled round by round, so that the messages list them in
    // that order; without, each gap's sub-gaps follow it directly. Both give the same result.
    for (bool debug : {false, true})
        for (VolumeCase const& c : cases) {
            auto input = c.make();
            Digest before;
            addSet(before, *input);
            int const level = Log::globalLevel();
            Log::ScopedCapture capture;
            if (debug) Log::setGlobalLevel(Log::Debug);
            int status = -1;
            std::uint64_t const digest = digestOf(*input, c.perStep, c.kernel, status);
            Log::setGlobalLevel(level);
            EXPECT_EQ(status, 0) << c.name << " debug " << debug;
            EXPECT_EQ(digest, c.digest) << c.name << " debug " << debug;
            Digest after;
            addSet(after, *input);
            EXPECT_EQ(after.value, before.value) << c.name << ": the input is not changed";
        }
}

TEST(InterpolationFixtures, MorphologicalInterpolationReproducesTheWholeFramePath) {
    struct Case {
        char const* name;
        std::function<bool(int, int, int)> first, second;
        int count;
        int kernel;
        std::uint64_t digest;
    };
    auto disc = [](double cx, double cy, double r) {
        return [=](int x, int y, int) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
    };
    auto either = [](std::function<bool(int, int, int)> a, std::function<bool(int, int, int)> b) {
        return [=](int x, int y, int z) { return a(x, y, z) || b(x, y, z); };
    };
    Case const cases[] = {
        // Shapes apart whose aligned placement overlaps more: every sampled frame is moved back.
        {"moved, one", disc(8, 9, 4), disc(20, 14, 5), 1, 3, 0x0dedc1fcd168687dull},
        {"moved, two", disc(8, 9, 4), disc(20, 14, 5), 2, 3, 0xc718092e7eff61f7ull},
        {"moved, odd shift, three", disc(7, 9, 4), disc(20, 14, 5.5), 3, 3, 0x9a705648cf45532dull},
        {"moved, four", disc(6, 8, 3), disc(23, 17, 6), 4, 2, 0x9cb0d1367a2828c9ull},
        // A component without partner gets a seed; shapes cut by the frame's edges.
        {"seeded", either(disc(6, 6, 3), disc(22, 18, 3)), disc(7, 7, 4), 3, 3, 0x20839913c1db042bull},
        {"at the edges", disc(0, 0, 7), either(disc(27, 22, 6), disc(0, 2, 5)), 2, 1, 0xafe1c13c77d4d9f2ull},
        // Centres that coincide: the unmoved placement, seeds for parts without partner.
        {"same centre, seeded, three", disc(14, 11, 3), either(disc(6, 11, 2), disc(22, 11, 2)), 3, 3,
         0x826b4366374669fdull},
        {"same centre, two", disc(14, 11, 6), disc(14, 11, 2), 2, 2, 0x03047b9a432ddde4ull},
        {"whole frame", [](int, int, int) { return true; }, disc(14, 11, 9), 3, 3, 0xb48201a2f328e7a8ull},
    };
    for (Case const& c : cases) {
        auto first = labelMap({28, 23, 1});
        auto second = labelMap({28, 23, 1});
        paint(*first, 0, 1, c.first, [](int, int, int) { return true; });
        paint(*second, 0, 1, c.second, [](int, int, int) { return true; });
        MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
        algorithm.numInterpolations.setValue(c.count);
        algorithm.morphoKernelSize.setValue(c.kernel);
        algorithm.outputDebug.setValue(true);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 0) << c.name;
        Digest digest;
        for (auto& set : algorithm.takeOutput().extractAllImages()) addSet(digest, *set);
        EXPECT_EQ(digest.value, c.digest) << c.name;
    }
}

// A run that fails after the placement (too many components to tell apart) replaces neither the
// intermediate sets nor the window they were cut to: the debug output still holds the last good
// run's whole frames.
TEST(InterpolationFixtures, AFailedRunKeepsTheLastIntermediateSetsWhole) {
    auto first = labelMap({28, 23, 1});
    auto second = labelMap({28, 23, 1});
    auto disc = [](double cx, double cy, double r) {
        return [=](int x, int y, int) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
    };
    paint(*first, 0, 1, disc(8, 9, 4), [](int, int, int) { return true; });
    paint(*second, 0, 1, disc(20, 14, 5), [](int, int, int) { return true; });
    MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);

    // 1024 single pixels, none touching another even diagonally, on a larger frame.
    auto specks = labelMap({64, 64, 1});
    paint(
        *specks, 0, 1, [](int x, int y, int) { return x % 2 == 0 && y % 2 == 0; },
        [](int, int, int) { return true; });
    first->replace(0, specks->getShared(0));
    second->replace(0, specks->getShared(0));
    algorithm.outputDebug.setValue(true);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    auto sets = algorithm.takeOutput().extractAllImages();
    ASSERT_EQ(sets.size(), 5u);
    for (std::size_t i = 0; i + 1 < sets.size(); ++i)
        for (int f = 0; f < sets[i]->size(); ++f)
            EXPECT_EQ(bytesOf(*sets[i], f).dimensions(), Eigen::Vector3i(28, 23, 1))
                << sets[i]->name() << " " << f;
}
