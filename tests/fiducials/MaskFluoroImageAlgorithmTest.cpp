/*
 * Runs the mask algorithm on small synthetic images and checks the mask it leaves on the image,
 * its status and its log lines. In the default mode it searches for a bright circle and sets a
 * cropping mask, reduced by a margin; in mode 1 it keeps the largest exposed region as an explicit
 * mask. Refused settings give status 1, while finding nothing gives status 0 and a warning. The
 * helpers build an image, run the algorithm once and measure the resulting mask by its pixels, so
 * the checks depend little on how the mask is stored.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fiducials/MaskFluoroImageAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/util/WorkBound.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/CroppingMask.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A one-frame 2D set of pixel type T whose channel c at (x, y) is `value(x, y, c)`.
template <typename T>
std::unique_ptr<SharedImageSet> image2D(int width, int height, int channels,
                                        std::function<double(int, int, int)> const& value) {
    // The callback returns double for any pixel type and the value is cast to T, so it must stay
    // within the range of T.
    auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(width, height, 1), channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) image->setValue(T(value(x, y, c)), x, y, 0, c);
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    // With a matrix other than the identity, pixel and world coordinates differ, so a mix-up of
    // the two can show in the results.
    set->setMatrix(Testing::nonIdentityMatrix());
    return set;
}

/// A bright disc of this radius about (cx, cy) on black.
std::unique_ptr<SharedImageSet> disc(int size, double cx, double cy, double radius) {
    // The edge is inclusive: with a whole-numbered centre, radius 75 covers the pixels from cx -
    // 75 to cx + 75 along the middle row.
    return image2D<unsigned short>(size, size, 1, [=](int x, int y, int) {
        return std::hypot(x - cx, y - cy) <= radius ? 1200.0 : 0.0;
    });
}

/// Centre and radius of the mask's inside pixels, from their centroid and their area.
struct MaskedDisc {
    Eigen::Vector2d centre = Eigen::Vector2d::Zero();
    double radius = 0.0;
};

// The frame must have a mask, since it is used without a check; tests for a missing mask look at
// the pointer first. Turning the mask into an explicit one lets a cropping mask be counted pixel
// by pixel.
MaskedDisc measured(SharedImage const& frame) {
    std::unique_ptr<TypedImage<unsigned char>> inside = frame.mask()->createExplicitMask(frame);
    MaskedDisc disc;
    double count = 0.0;
    for (int y = 0; y < inside->height(); ++y)
        for (int x = 0; x < inside->width(); ++x)
            if (inside->value(x, y)) {
                disc.centre += Eigen::Vector2d(x, y);
                count += 1.0;
            }
    // An empty mask keeps centre (0, 0) and radius 0 instead of dividing by zero.
    if (count > 0.0) disc.centre /= count;
    // Solves area = pi * r * r for r: 16286 inside pixels give a radius of 72.0. This holds only
    // for a full disc; a mask cut off by the image border measures smaller.
    disc.radius = std::sqrt(count / 3.14159265358979323846);
    return disc;
}

/// Runs the algorithm on the set's image with `settings`; keeps the status and the log.
struct FluoroRun {
    int status = -1;
    std::vector<Log::Entry> entries;

    // Settings are applied after construction, which already derives a radius range from the
    // image, so keys absent from the settings keep their starting values. The capture begins after
    // configure, so only messages of compute are kept, and they are copied out before the capture
    // ends.
    FluoroRun(SharedImageSet& set, Properties const& settings) {
        MaskFluoroImageAlgorithm algorithm(*set.get(0));
        algorithm.configure(&settings);
        Log::ScopedCapture capture;
        algorithm.compute();
        status = algorithm.status();
        entries = capture.entries();
        // The result is the mask set on the input image; there is no output data to take.
        EXPECT_EQ(algorithm.takeOutput().size(), 0);
    }

    // Level and category must match exactly, while the text only has to contain the part, so
    // wording around it may change.
    bool logged(int level, std::string const& category, std::string const& part) const {
        for (auto const& entry : entries)
            if (entry.level == level && entry.category == category &&
                entry.text.find(part) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace

TEST(MaskFluoroImage, RadiusRangeStartsFromTheImageAndKeepsItsDefault) {
    auto set = image2D<unsigned char>(512, 400, 1, [](int, int, int) { return 0.0; });
    MaskFluoroImageAlgorithm algorithm(*set->get(0));
    // The shorter side sets the lower radius: 400 / 3 gives 133, where 512 would give 170. The
    // upper one, 210, lies beyond half of that side.
    EXPECT_EQ(algorithm.radiusRange.value(), Eigen::Vector2i(133, 210));
    // The declared default must not follow the image, or the same settings would carry a different
    // default for another image size.
    EXPECT_EQ(algorithm.radiusRange.defaultValue(), Eigen::Vector2i(-1, -1));

    Properties written;
    algorithm.configuration(&written);
    Eigen::Vector2i value, defaultValue;
    ASSERT_TRUE(written.param("radiusRange", value));
    ASSERT_TRUE(written.paramDefault("radiusRange", defaultValue));
    EXPECT_EQ(value, Eigen::Vector2i(133, 210));
    EXPECT_EQ(defaultValue, Eigen::Vector2i(-1, -1));
    int mode = -1, factor = -1, margin = -1;
    double threshold = 0.0;
    EXPECT_TRUE(written.param("mode", mode));
    EXPECT_TRUE(written.param("downsampleFactor", factor));
    EXPECT_TRUE(written.param("margin", margin));
    EXPECT_TRUE(written.param("colorThreshold", threshold));
    // Values that do not depend on the image, in the order mode, downsampleFactor, margin,
    // colorThreshold. Other tests rely on the margin of 3 when they expect a smaller radius than
    // the disc drawn.
    EXPECT_EQ(std::make_tuple(mode, factor, margin, threshold), std::make_tuple(0, 1, 3, 0.1));
    EXPECT_EQ(algorithm.mode.attributes().at("values"), "ImageIntensifier,FlatField");
    EXPECT_EQ(algorithm.margin.attributes().at("min"), "0");
    // The declared maximum is the largest int because it knows nothing of the image; the bound
    // that follows from the image size is checked when the algorithm runs.
    EXPECT_EQ(algorithm.downsampleFactor.attributes().at("max"), "2147483647");
}

TEST(MaskFluoroImage, CompatibleWithOneTwoDimensionalImage) {
    auto image = image2D<unsigned char>(8, 6, 1, [](int, int, int) { return 0.0; });
    auto other = image2D<unsigned char>(8, 6, 1, [](int, int, int) { return 0.0; });
    auto volume = Testing::makeImageSet(UnsignedByte, {8, 6, 3});
    auto sequence = Testing::makeImageSet(UnsignedByte, {8, 6, 1}, 2);
    // A null second argument asks only whether the data fit, without creating an algorithm.
    EXPECT_TRUE(MaskFluoroImageAlgorithm::createCompatible(DataList({image.get()}), nullptr));
    // Two images, a volume of three slices and a sequence of two frames each break one condition:
    // exactly one set, one slice, one frame.
    EXPECT_FALSE(MaskFluoroImageAlgorithm::createCompatible(DataList({image.get(), other.get()}), nullptr));
    EXPECT_FALSE(MaskFluoroImageAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    EXPECT_FALSE(MaskFluoroImageAlgorithm::createCompatible(DataList({sequence.get()}), nullptr));
    Algorithm* created = nullptr;
    ASSERT_TRUE(MaskFluoroImageAlgorithm::createCompatible(DataList({image.get()}), &created));
    // The caller owns the created algorithm. The temporary unique_ptr lives to the end of the full
    // statement, so the cast still sees a live object, which is deleted afterwards.
    EXPECT_NE(dynamic_cast<MaskFluoroImageAlgorithm*>(std::unique_ptr<Algorithm>(created).get()), nullptr);
}

TEST(MaskFluoroImage, InvalidSettingsFailWithoutTouchingTheMask) {
    auto set = disc(64, 32, 32, 20);
    // Compared by pointer below, so replacing the mask with an equal one would fail as well.
    auto const previous = std::make_shared<CroppingMask>(Eigen::Vector3i(64, 64, 1));
    set->get(0)->setMask(previous);
    struct Case {
        char const* what;
        Properties settings;
        char const* namedKey;  ///< the setting the error line names, if any
    } const cases[] = {
        {"reversed radii", Properties{{"radiusRange", Eigen::Vector2i(40, 30)}}, "radiusRange (40, 30)"},
        {"negative radius", Properties{{"radiusRange", Eigen::Vector2i(-1, 30)}}, "radiusRange (-1, 30)"},
        {"negative margin", Properties{{"margin", -1}}, "margin -1 is below its bound 0"},
        {"negative factor", Properties{{"downsampleFactor", -1}}, "downsampleFactor -1 is below its bound 0"},
        {"unknown mode", Properties{{"mode", 2}}, nullptr},
        {"radii leaving no centre", Properties{{"radiusRange", Eigen::Vector2i(32, 40)}}, "radiusRange"},
        {"radii past any image", Properties{{"radiusRange", Eigen::Vector2i(INT_MAX, INT_MAX)}},
         "leaves no centre"},
    };
    // One set serves the whole table, because a refused run leaves it as it was. In a 64 pixel
    // image a radius of 32 already takes up the full side, and INT_MAX cannot be doubled within an
    // int, so such radii need care in the arithmetic of the check.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        FluoroRun const run(*set, c.settings);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(set->get(0)->mask(), previous);
        // The unknown mode has no key to look for; its status and the untouched mask are checked
        // alone.
        if (c.namedKey) {
            EXPECT_TRUE(run.logged(Log::Error, "MaskFluoroImage", c.namedKey));
        }
    }
}

// Refused with the status of every other refusal, 1, and counted as refusals for their work, so that
// a host tells them from failures.
TEST(MaskFluoroImage, SettingsBeyondTheImageAreRefusedWithTheirBound) {
    auto small = disc(64, 32, 32, 20);
    // The counter runs on across runs, so the test compares against its value at the start rather
    // than against fixed numbers.
    std::uint64_t const before = WorkBound::refusals();
    // One more than the side of 64 pixels, the smallest factor beyond the bound.
    FluoroRun const factor(*small, Properties{{"downsampleFactor", 65}});
    EXPECT_EQ(factor.status, 1);
    EXPECT_EQ(WorkBound::refusals(), before + 1);
    EXPECT_TRUE(factor.logged(Log::Error, "MaskFluoroImage", "downsampleFactor 65 exceeds its bound 64"));
    FluoroRun const largest(*small, Properties{{"downsampleFactor", INT_MAX}});
    EXPECT_EQ(largest.status, 1);
    EXPECT_EQ(WorkBound::refusals(), before + 2);

    auto large = image2D<unsigned char>(1024, 1024, 1, [](int, int, int) { return 0.0; });
    // The lower radius 0 leaves room for centres, so this range is refused for the amount of work
    // it asks for and not for leaving no centre.
    FluoroRun const radii(*large, Properties{{"radiusRange", Eigen::Vector2i(0, 2000000000)}});
    EXPECT_EQ(radii.status, 1);
    EXPECT_EQ(WorkBound::refusals(), before + 3);
    EXPECT_TRUE(radii.logged(Log::Error, "MaskFluoroImage", "more than the bound 268435456"));
    EXPECT_EQ(large->get(0)->mask(), nullptr);
}

// The factor's declared range starts at 0: 0 searches the image at full size, as 1 does.
TEST(MaskFluoroImage, AFactorOfZeroFindsTheCircleAsOneDoes) {
    // Two equal sets, since a run stores its mask in the image it was given.
    auto one = disc(128, 60.0, 66.0, 40.0);
    auto zero = disc(128, 60.0, 66.0, 40.0);
    Eigen::Vector2i const range(30, 50);
    FluoroRun const full(*one, Properties{{"radiusRange", range}, {"downsampleFactor", 1}});
    FluoroRun const run(*zero, Properties{{"radiusRange", range}, {"downsampleFactor", 0}});
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(run.status, 0);
    auto const* expected = dynamic_cast<CroppingMask*>(one->get(0)->mask().get());
    auto const* found = dynamic_cast<CroppingMask*>(zero->get(0)->mask().get());
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(found, nullptr);
    // Equal borders show that both runs found the very same circle; the measured radius then shows
    // it is the right one, 40 less the default margin of 3.
    EXPECT_EQ(found->lowerBorder(), expected->lowerBorder());
    EXPECT_EQ(found->upperBorder(), expected->upperBorder());
    EXPECT_NEAR(measured(*zero->get(0)).radius, 37.0, 1.5);
}

TEST(MaskFluoroImage, ABrightDiscGetsTheMaskOfItsCircleLessTheMargin) {
    auto set = disc(256, 125.0, 131.0, 75.0);
    FluoroRun const run(*set, Properties{{"radiusRange", Eigen::Vector2i(60, 100)}});
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(dynamic_cast<CroppingMask*>(set->get(0)->mask().get()), nullptr);
    MaskedDisc const found = measured(*set->get(0));
    EXPECT_NEAR(found.centre.x(), 125.0, 1.5);
    EXPECT_NEAR(found.centre.y(), 131.0, 1.5);
    // The disc of 75 less the default margin of 3. The tolerance covers the pixel steps of both
    // the drawn disc and the mask.
    EXPECT_NEAR(found.radius, 72.0, 1.5);

    // A shrunk copy finds the same circle, to within the factor.
    auto shrunk = disc(256, 125.0, 131.0, 75.0);
    // At factor 2 one step of the search spans two pixels of the full image, which is why the
    // tolerances below grow from 1.5 to 2.5.
    FluoroRun const fast(*shrunk,
                         Properties{{"radiusRange", Eigen::Vector2i(60, 100)}, {"downsampleFactor", 2}});
    EXPECT_EQ(fast.status, 0);
    MaskedDisc const coarse = measured(*shrunk->get(0));
    EXPECT_NEAR(coarse.centre.x(), 125.0, 2.5);
    EXPECT_NEAR(coarse.centre.y(), 131.0, 2.5);
    EXPECT_NEAR(coarse.radius, 72.0, 2.5);

    // The default range, from 85 pixels on (a third of the side), cannot find it.
    auto missed = disc(256, 125.0, 131.0, 75.0);
    FluoroRun const defaults(*missed, Properties());
    EXPECT_EQ(defaults.status, 0);
    // Either outcome is accepted, as the search may settle on some other circle. A mask then has
    // to come from a radius of at least 85, which leaves 82 after the margin, so it cannot be the
    // disc's own 72.
    if (missed->get(0)->mask()) {
        EXPECT_GT(measured(*missed->get(0)).radius, 80.0);
    }
}

TEST(MaskFluoroImage, OfEqualCirclesTheFirstInScanOrderIsTaken) {
    // Two equal discs, the second moved 48 pixels along x: their circles score exactly alike, and
    // the first in scan order (radius, then row, then column) wins, the left one.
    auto twins = image2D<unsigned short>(96, 48, 1, [](int x, int y, int) {
        return std::hypot(x - 24.0, y - 24.0) <= 10.0 || std::hypot(x - 72.0, y - 24.0) <= 10.0 ? 1200.0
                                                                                                : 0.0;
    });
    // The range lies around the discs' radius of 10, and margin 0 keeps the mask at the size of
    // the circle found.
    FluoroRun const run(*twins, Properties{{"radiusRange", Eigen::Vector2i(8, 12)}, {"margin", 0}});
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(twins->get(0)->mask(), nullptr);
    MaskedDisc const found = measured(*twins->get(0));
    // A mask covering both discs would have its centroid at x = 48, and the right disc alone would
    // give 72.
    EXPECT_NEAR(found.centre.x(), 24.0, 1.0);
    EXPECT_NEAR(found.centre.y(), 24.0, 1.0);
}

TEST(MaskFluoroImage, NoCircleOrNoRadiusLeftSetsNoMask) {
    auto black = image2D<unsigned short>(128, 128, 1, [](int, int, int) { return 0.0; });
    FluoroRun const none(*black, Properties());
    // Finding nothing is a valid result: status 0 with a warning, unlike the status 1 of refused
    // settings.
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(black->get(0)->mask(), nullptr);
    EXPECT_TRUE(none.logged(Log::Warning, "MaskFluoroImage", "No circle found"));

    auto small = disc(64, 32, 32, 10);
    // The largest radius allowed here is 14, so a margin of 30 leaves nothing whichever circle is
    // found.
    FluoroRun const margin(*small, Properties{{"radiusRange", Eigen::Vector2i(6, 14)}, {"margin", 30}});
    EXPECT_EQ(margin.status, 0);
    EXPECT_EQ(small->get(0)->mask(), nullptr);
    EXPECT_TRUE(margin.logged(Log::Warning, "MaskFluoroImage", "no radius left"));
}

TEST(MaskFluoroImage, FlatFieldKeepsTheLargestExposedRegionRightOfTheOverlay) {
    // Grey exposure over x 5..70, y 5..54, a smaller exposed patch apart from it, and red text in
    // columns 10 to 37 of the exposure.
    auto set = image2D<unsigned char>(80, 60, 3, [](int x, int y, int c) {
        // Pure red on rows 10 to 12 only, yet the cut it causes runs over the full height of the
        // image.
        bool const text = x >= 10 && x <= 37 && y >= 10 && y <= 12;
        if (text) return c == 0 ? 255.0 : 0.0;
        // The patch has 4 x 5 = 20 pixels. The exposure keeps 34 x 50 = 1700 after the cut, so it
        // stays the largest region. Columns 71 to 73 separate the two.
        bool const exposed = (x >= 5 && x <= 70 && y >= 5 && y <= 54) || (x >= 74 && x <= 77 && y >= 55);
        return exposed ? 120.0 : 0.0;
    });
    FluoroRun const run(*set, Properties{{"mode", 1}});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.logged(Log::Debug, "", "Upper bound is 37"));
    auto* mask = dynamic_cast<ExplicitMask*>(set->get(0)->mask().get());
    ASSERT_NE(mask, nullptr);
    TypedImage<unsigned char> const* inside = mask->maskImageTyped();
    ASSERT_NE(inside, nullptr);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            // The bound is the last text column and itself stays inside, so the mask starts at 37
            // and not at 38. The red pixels of that column, on rows 10 to 12, belong to the mask
            // too.
            bool const expected = x >= 37 && x <= 70 && y >= 5 && y <= 54;
            ASSERT_EQ(inside->value(x, y) != 0, expected) << x << ", " << y;
        }
}

TEST(MaskFluoroImage, FlatFieldWithoutColourCutsNoColumns) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        // Two exposed regions; a grey three-channel image has no overlay either.
        auto set = image2D<unsigned short>(40, 30, channels, [](int x, int y, int) {
            return (x >= 2 && x <= 30 && y >= 3 && y <= 25) || (x >= 34 && y <= 4) ? 900.0 : 0.0;
        });
        FluoroRun const run(*set, Properties{{"mode", 1}});
        EXPECT_EQ(run.status, 0);
        // A bound of 0 means the region search starts at the first column, so nothing is cut away.
        EXPECT_TRUE(run.logged(Log::Debug, "", "Upper bound is 0"));
        auto const* mask = dynamic_cast<ExplicitMask*>(set->get(0)->mask().get());
        ASSERT_NE(mask, nullptr);
        TypedImage<unsigned char> const* inside = mask->maskImageTyped();
        // Of the two regions the left one has 29 x 23 = 667 pixels and the corner one 6 x 5 = 30,
        // so only the left one may remain in the mask.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(inside->value(x, y) != 0, x >= 2 && x <= 30 && y >= 3 && y <= 25) << x << ", " << y;
    }
}
